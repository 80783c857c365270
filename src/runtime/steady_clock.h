#pragma once

#include <chrono>
#include <cstdint>

namespace fp {

// The current steady-clock time in nanoseconds; the time base of every runtime time stamp.
inline int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace fp
