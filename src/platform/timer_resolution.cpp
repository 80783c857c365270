/*
 * Keeps one mutex-guarded tally of requested periods for the process and derives the caller's
 * timer slack from it. The first request records the slack in force; later begins and ends
 * recompute from that value and the smallest period still counted, so requests may end in any
 * order.
 */
#include "platform/timer_resolution.h"

#include <array>
#include <cerrno>
#include <mutex>

#include <sys/prctl.h>

namespace platform {
namespace {

struct TimerRequests
{
    std::mutex mutex;
    std::array<int, kTimerPeriodMaxMs + 1> countByPeriod{};
    int total = 0;
    unsigned long originalSlackNs = 0; // the slack before the first outstanding request
};

TimerRequests& requests()
{
    static TimerRequests instance;
    return instance;
}

bool validPeriod(uint32_t periodMs)
{
    return periodMs >= kTimerPeriodMinMs && periodMs <= kTimerPeriodMaxMs;
}

// The slack that the outstanding requests allow: the original one, capped at the finest period.
unsigned long allowedSlackNs(const TimerRequests& state)
{
    // Ascending, so the first period found is the finest. With 5 and 10 ms outstanding the cap is
    // 5,000,000 ns, and an original slack of 50,000 ns, being lower, is kept.
    for (uint32_t period = kTimerPeriodMinMs; period <= kTimerPeriodMaxMs; ++period) {
        if (state.countByPeriod[period] > 0) {
            const unsigned long capNs = static_cast<unsigned long>(period) * 1'000'000UL;
            return state.originalSlackNs < capNs ? state.originalSlackNs : capNs;
        }
    }
    return state.originalSlackNs;
}

int applySlack(unsigned long slackNs)
{
    // 0 would mean "back to the thread's default"; the finest explicit slack is 1 ns.
    return ::prctl(PR_SET_TIMERSLACK, slackNs == 0 ? 1UL : slackNs, 0, 0, 0) == 0 ? 0 : errno;
}

} // namespace

int beginTimerPeriod(uint32_t periodMs)
{
    if (!validPeriod(periodMs))
        return EINVAL;
    TimerRequests& state = requests();
    const std::lock_guard lock(state.mutex);
    // Read while nothing is outstanding; later the value could already be a capped one.
    if (state.total == 0) {
        const int current = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (current < 0)
            return errno;
        state.originalSlackNs = static_cast<unsigned long>(current);
    }
    ++state.countByPeriod[periodMs];
    ++state.total;
    // The request is counted first because allowedSlackNs reads the tally; a failure takes it out
    // again.
    if (const int error = applySlack(allowedSlackNs(state)); error != 0) {
        --state.countByPeriod[periodMs];
        --state.total;
        return error;
    }
    return 0;
}

int endTimerPeriod(uint32_t periodMs)
{
    if (!validPeriod(periodMs))
        return EINVAL;
    TimerRequests& state = requests();
    const std::lock_guard lock(state.mutex);
    if (state.countByPeriod[periodMs] == 0)
        return EINVAL;
    --state.countByPeriod[periodMs];
    --state.total;
    // The request stays withdrawn even when this fails.
    return applySlack(allowedSlackNs(state));
}

int outstandingTimerPeriodRequests()
{
    TimerRequests& state = requests();
    const std::lock_guard lock(state.mutex);
    return state.total;
}

} // namespace platform
