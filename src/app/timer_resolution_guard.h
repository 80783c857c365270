#pragma once

// Raises the system timer resolution for the life of the object, so that the real-time workers'
// sleeps and Qt's 1 ms drain timer wake on time. Main thread; owned by start-up for the whole run.

#include <cstdint>

class TimerResolutionGuard
{
public:
    // A period outside 1..1000 ms is not requested at all.
    explicit TimerResolutionGuard(uint32_t periodMs);
    ~TimerResolutionGuard(); // withdraws the request only when it was granted

    TimerResolutionGuard(const TimerResolutionGuard&) = delete;
    TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;

    uint32_t period() const { return period_; }
    bool raised() const { return raised_; }

private:
    uint32_t period_ = 0;
    bool raised_ = false;
};
