/*
 * Gives access to the machine's steady clock through one shared object, and moves the fake clock's
 * time forward where a real sleep would block.
 */
#include "platform/clock.h"

#include "platform/steady_time.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

class SteadyClock final : public Clock
{
public:
    int64_t nowNs() const override { return steadyNowNs(); }

    void sleepUntilNs(int64_t deadlineNs) override
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs)));
    }
};

} // namespace

Clock& steadyClock()
{
    static SteadyClock clock;
    return clock;
}

void FakeClock::sleepUntilNs(int64_t deadlineNs)
{
    int64_t now = nowNs_.load(std::memory_order_acquire);
    // A failed exchange reloads now, so if another thread moves time past the deadline the loop
    // ends without setting it back.
    while (now < deadlineNs && !nowNs_.compare_exchange_weak(now, deadlineNs, std::memory_order_acq_rel)) {
    }
}

} // namespace platform
