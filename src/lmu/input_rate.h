#pragma once

// The game's three force-feedback rates: the "Plugin Mask" value that selects each in the game's
// settings, its update period and the equaliser's upper frequency at that rate. An observed
// update interval belongs to a rate when it lies within kInputRateToleranceNs of its period.

#include <array>
#include <cmath>
#include <cstdint>

namespace lmu {

struct InputRate
{
    int32_t rateIndex = 0;
    int32_t pluginMask = 0;
    int64_t periodNs = 0;
    double eqUpperHz = 0.0;
};

inline constexpr std::array<InputRate, 3> kInputRates{{
    {0, 4, 10'000'000, 48.0},
    {1, 2, 5'000'000, 96.0},
    {2, 1, 2'500'000, 192.0},
}};

inline constexpr double kInputRateToleranceNs = 1000.0;

// The rate whose period an interval (in ns) matches, or null.
inline const InputRate* findInputRate(double intervalNs)
{
    for (const InputRate& rate : kInputRates) {
        if (std::abs(intervalNs - static_cast<double>(rate.periodNs)) <= kInputRateToleranceNs)
            return &rate;
    }
    return nullptr;
}

} // namespace lmu
