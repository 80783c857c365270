/*
 * Holds a timer-period request for the object's lifetime; only a zero result counts as granted,
 * and the destructor ends that same period.
 */
#include "app/timer_resolution_guard.h"

#include "platform/timer_resolution.h"

TimerResolutionGuard::TimerResolutionGuard(uint32_t periodMs)
    : period_(periodMs)
{
    if (periodMs >= platform::kTimerPeriodMinMs && periodMs <= platform::kTimerPeriodMaxMs)
        raised_ = platform::beginTimerPeriod(periodMs) == 0;
}

TimerResolutionGuard::~TimerResolutionGuard()
{
    if (raised_)
        platform::endTimerPeriod(period_);
}
