#pragma once

// The game's three force-feedback rates: the "Plugin Mask" value that selects each in the game's
// settings, its update period and the equaliser's upper frequency at that rate (48 % of the
// rate). A Plugin Mask of 0 also reads as 400 Hz; writing 400 Hz always writes 1. An observed
// update interval belongs to a rate when it lies within kInputRateToleranceNs of its period.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace lmu {

enum class InputRate : int32_t { Rate100Hz = 0, Rate200Hz = 1, Rate400Hz = 2 };

struct InputRateSpec
{
    InputRate rate = InputRate::Rate100Hz;
    int32_t pluginMask = 0;
    int64_t periodNs = 0;
    int32_t alternateMask = 0;
    int32_t acceptsAlternateMask = 0; // a bool, held in 32 bits
    double eqUpperLimitHz = 0.0;

    double hz() const { return 1e9 / static_cast<double>(periodNs); }
    bool operator==(const InputRateSpec&) const = default;
};

// In the order the rate box lists them.
inline constexpr std::array<InputRateSpec, 3> kInputRateTable{{
    {InputRate::Rate100Hz, 4, 10'000'000, 0, false, 48.0},
    {InputRate::Rate200Hz, 2, 5'000'000, 0, false, 96.0},
    {InputRate::Rate400Hz, 1, 2'500'000, 0, true, 192.0},
}};

inline constexpr double kInputRateToleranceNs = 1000.0;

inline std::optional<InputRateSpec> inputRateSpec(InputRate rate)
{
    for (const InputRateSpec& spec : kInputRateTable) {
        if (spec.rate == rate)
            return spec;
    }
    return std::nullopt;
}

inline std::optional<InputRateSpec> inputRateSpecForPluginMask(int32_t pluginMask)
{
    for (const InputRateSpec& spec : kInputRateTable) {
        if (spec.pluginMask == pluginMask || (spec.acceptsAlternateMask && spec.alternateMask == pluginMask))
            return spec;
    }
    return std::nullopt;
}

inline std::optional<InputRateSpec> inputRateSpecForPeriod(int64_t periodNs)
{
    for (const InputRateSpec& spec : kInputRateTable) {
        if (spec.periodNs == periodNs)
            return spec;
    }
    return std::nullopt;
}

// The rate whose period an interval (in ns) matches, or null.
inline const InputRateSpec* findInputRate(double intervalNs)
{
    for (const InputRateSpec& spec : kInputRateTable) {
        if (std::abs(intervalNs - static_cast<double>(spec.periodNs)) <= kInputRateToleranceNs)
            return &spec;
    }
    return nullptr;
}

} // namespace lmu
