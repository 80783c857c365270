#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// The current steady-clock time in nanoseconds: the one time base of input receipts, runtime
// stamps and the wheel device's clock, so times taken by the game reader and by the engine compare.
inline int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace platform
