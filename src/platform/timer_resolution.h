#pragma once

// Stands in for timeBeginPeriod / timeEndPeriod. Windows keeps the system timer at the finest
// period any process asked for until that request is withdrawn; here the requests cap the timer
// slack of the calling thread (and of the threads it starts afterwards), which is how long the
// kernel may defer a sleeping thread's wake-up. With the usual 50 us slack a 1 ms request
// changes nothing, but a process started with a coarse slack gets the wake-ups it asked for.
// Requests are counted per period, as Windows pairs each end with a begin of the same period.
// Any thread; the slack change applies to the caller.

#include <cstdint>

namespace platform {

inline constexpr uint32_t kTimerPeriodMinMs = 1;
inline constexpr uint32_t kTimerPeriodMaxMs = 1000;

// 0 on success; EINVAL for a period outside kTimerPeriodMinMs..kTimerPeriodMaxMs, else the errno
// of the failed slack change.
int beginTimerPeriod(uint32_t periodMs);

// 0 on success; EINVAL when no request of that period is outstanding.
int endTimerPeriod(uint32_t periodMs);

// Requests begun and not yet ended, over all periods.
int outstandingTimerPeriodRequests();

} // namespace platform
