#pragma once

// One-pole low-pass steps shared by every stage of the force pipeline. Times are in ms; a
// non-positive dt leaves the state alone and a non-positive time constant jumps to the target.

#include <cmath>

namespace fp {

inline double onePoleAlpha(double dt, double tau)
{
    if (dt <= 0.0)
        return 0.0;
    if (tau <= 0.0)
        return 1.0;
    return 1.0 - std::exp(-dt / tau);
}

inline double onePoleStep(double x, double target, double dt, double tau)
{
    return x + (target - x) * onePoleAlpha(dt, tau);
}

// Rises and falls at different speeds: tauRise while x is below the target.
inline double asymmetricOnePoleStep(double x, double target, double dt, double tauRise, double tauFall)
{
    return onePoleStep(x, target, dt, x < target ? tauRise : tauFall);
}

} // namespace fp
