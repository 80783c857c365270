#pragma once

// One-pole low-pass steps shared by every stage of the force pipeline. Times are in ms; a
// non-positive dt leaves the state alone and a non-positive time constant jumps to the target.

#include <cmath>
#include <limits>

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

// The coefficient of a step that runs on every frame, worked out again only when the period or
// the time constant has changed: both change with the rate or a setting, not per frame. The
// steps give exactly what the functions above give.
class OnePoleCoefficient
{
public:
    double alpha(double dt, double tau)
    {
        // A NaN never equals itself, so it is never taken from the cache.
        if (dt != dt_ || tau != tau_) {
            dt_ = dt;
            tau_ = tau;
            alpha_ = onePoleAlpha(dt, tau);
        }
        return alpha_;
    }

    double step(double x, double target, double dt, double tau) { return x + (target - x) * alpha(dt, tau); }

private:
    double dt_ = std::numeric_limits<double>::quiet_NaN();
    double tau_ = std::numeric_limits<double>::quiet_NaN();
    double alpha_ = 0.0;
};

// asymmetricOnePoleStep with a coefficient kept for each direction.
struct AsymmetricOnePole
{
    OnePoleCoefficient rise;
    OnePoleCoefficient fall;

    double step(double x, double target, double dt, double tauRise, double tauFall)
    {
        return x < target ? rise.step(x, target, dt, tauRise) : fall.step(x, target, dt, tauFall);
    }
};

} // namespace fp
