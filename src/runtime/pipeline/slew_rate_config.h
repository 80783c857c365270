#pragma once

// The slew-rate limiter's settings, as the math processor holds them before the first parameter
// message. The limiter sanitises a configuration when it becomes its target.

namespace fp {

struct SlewRateConfig
{
    double risePercentPerMs = 2.5;   // fastest growth of the force magnitude, % of full force per ms
    double fallPercentPerMs = 3.0;   // fastest decline, % per ms
    double jerkPercentPerMs2 = 0.15; // fastest change of the rate, % per ms² (0: no jerk limit)
    double softKneePercent = 30.0;   // width of the soft knee, % of the limit
    double smoothingFactor = 0.1;    // how quickly a new configuration blends in (0: at once)
    bool enabled = true;

    bool operator==(const SlewRateConfig&) const = default;
};

} // namespace fp
