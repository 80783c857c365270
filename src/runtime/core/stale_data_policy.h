#pragma once

// How long telemetry stays usable. The runtime controller, the math processor and the
// game-input worker each clamp the time-out to the same range.

#include <algorithm>
#include <cstdint>

namespace fp {

inline constexpr int32_t kStaleTimeoutMinMs = 30;
inline constexpr int32_t kStaleTimeoutMaxMs = 2000;

inline constexpr int32_t clampStaleTimeoutMs(int32_t timeoutMs)
{
    return std::clamp(timeoutMs, kStaleTimeoutMinMs, kStaleTimeoutMaxMs);
}

struct StaleDataPolicy
{
    int32_t timeoutMs = 100;
    bool zeroOnStaleForce = true;     // let the force settle to zero when the game's force stops
    bool zeroOnStaleTelemetry = true; // the same when the telemetry stops

    bool operator==(const StaleDataPolicy&) const = default;
};

} // namespace fp
