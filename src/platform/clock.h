#pragma once

// The steady clock the wheel device reads and sleeps on, behind an interface so tests and the
// virtual wheel system can substitute a fake one whose time moves only when told to.

#include <atomic>
#include <cstdint>

namespace platform {

class Clock
{
public:
    virtual ~Clock() = default;
    // Steady-clock nanoseconds.
    virtual int64_t nowNs() const = 0;
    // Returns once nowNs() has reached deadlineNs.
    virtual void sleepUntilNs(int64_t deadlineNs) = 0;
};

// The process's steady clock; sleeps for real.
Clock& steadyClock();

// A clock that moves only by advance(), set() or a sleep, which jumps to its deadline at once.
// Any thread may read or move it.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(int64_t startNs = 0) : nowNs_(startNs) {}

    int64_t nowNs() const override { return nowNs_.load(std::memory_order_acquire); }
    void sleepUntilNs(int64_t deadlineNs) override;

    void set(int64_t ns) { nowNs_.store(ns, std::memory_order_release); }
    void advance(int64_t ns) { nowNs_.fetch_add(ns, std::memory_order_acq_rel); }

private:
    std::atomic<int64_t> nowNs_;
};

} // namespace platform
