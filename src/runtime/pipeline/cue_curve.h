#pragma once

// The response curve of the under- and oversteer cues and the smoothstep they fade with.

#include <algorithm>
#include <cmath>

namespace fp {

// (3 - 2u)u² with u clamped to 0..1.
inline double smoothstep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return (3.0 - 2.0 * u) * u * u;
}

// tanh(a × shape) × strength. With smooth onset the balance first passes the 0.15 dead zone,
// so the cue grows from zero where the state changes.
inline double cueCurve(double a, double strength, double shape, bool smoothOnset)
{
    if (smoothOnset) {
        const double sign = a < 0.0 ? -1.0 : (a > 0.0 ? 1.0 : 0.0);
        a = sign * std::clamp((std::fabs(a) - 0.15) / 0.85, 0.0, 1.0);
    }
    return std::tanh(a * shape) * strength;
}

} // namespace fp
