#pragma once

// Controller timers on a virtual clock that a test advances by hand, so debounce and retry
// tests need no wall clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/engine/controller_timer.h"

class ManualControllerTimers
{
public:
    struct Timer final : fp::ControllerTimer
    {
        Timer(ManualControllerTimers& owner, Mode mode, std::function<void()> onTimeout)
            : owner(owner)
            , mode(mode)
            , onTimeout(std::move(onTimeout))
        {
        }

        void setIntervalMs(int ms) override { intervalMs = ms; }
        void start() override
        {
            active = true;
            deadlineMs = owner.nowMs_ + intervalMs;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        ManualControllerTimers& owner;
        Mode mode;
        std::function<void()> onTimeout;
        int intervalMs = 0;
        int64_t deadlineMs = 0;
        bool active = false;
    };

    fp::ControllerTimer::Factory factory()
    {
        return [this](fp::ControllerTimer::Mode mode, std::function<void()> onTimeout) {
            auto timer = std::make_unique<Timer>(*this, mode, std::move(onTimeout));
            timers_.push_back(timer.get());
            return std::unique_ptr<fp::ControllerTimer>(std::move(timer));
        };
    }

    // The controller creates the flush timer first, then the drain timer.
    Timer& flushTimer() { return *timers_.at(0); }
    Timer& drainTimer() { return *timers_.at(1); }

    int64_t nowMs() const { return nowMs_; }

    // Moves the clock on one millisecond at a time and fires every timer that falls due.
    void advanceMs(int64_t ms)
    {
        for (int64_t i = 0; i < ms; ++i) {
            ++nowMs_;
            for (Timer* timer : timers_) {
                if (!timer->active || timer->deadlineMs > nowMs_)
                    continue;
                if (timer->mode == fp::ControllerTimer::Mode::SingleShot)
                    timer->active = false;
                else
                    timer->deadlineMs = nowMs_ + timer->intervalMs;
                timer->onTimeout();
            }
        }
    }

private:
    std::vector<Timer*> timers_; // owned by the controller, which outlives no test
    int64_t nowMs_ = 0;
};
