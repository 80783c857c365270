#pragma once

// The clock of every input time: nanoseconds of the process's steady clock.

#include <chrono>
#include <cstdint>

namespace lmu {

inline int64_t monotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace lmu
