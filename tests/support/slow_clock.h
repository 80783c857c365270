#pragma once

// The steady clock at a hundredth of its speed, for a wait bounded in real time where a test only
// asks that an awaited thread comes: a 250 ms allowance lasts 25 s, which no loaded machine
// misses, and a wait for a thread that never comes still ends.

#include "platform/steady_time.h"

#include <cstdint>

namespace testsupport {

inline int64_t slowSteadyNowNs()
{
    return platform::steadyNowNs() / 100;
}

} // namespace testsupport
