/*
 * Requests timer periods in milliseconds and reads the thread's timer slack back from the kernel
 * in nanoseconds. Begins and ends have to pair up, because the count of outstanding requests
 * carries over from one test to the next.
 */
#include "platform/timer_resolution.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/prctl.h>

namespace {

long currentSlackNs()
{
    return ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

TEST(TimerResolution, PeriodsOutsideTheRangeAreRefusedWithoutARequest)
{
    for (const uint32_t period : {0u, 1001u}) {
        EXPECT_EQ(platform::beginTimerPeriod(period), EINVAL) << period;
        EXPECT_EQ(platform::endTimerPeriod(period), EINVAL) << period;
    }
    EXPECT_EQ(platform::outstandingTimerPeriodRequests(), 0);
}

// The slack is the smaller of the starting value and the finest outstanding period: 20 ms, then 5,
// then 1, and back up as the requests end.
TEST(TimerResolution, TheFinestOutstandingPeriodCapsTheSlackUntilItIsWithdrawn)
{
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 20'000'000UL, 0, 0, 0), 0); // a coarse 20 ms start

    ASSERT_EQ(platform::beginTimerPeriod(5), 0);
    EXPECT_EQ(currentSlackNs(), 5'000'000);
    ASSERT_EQ(platform::beginTimerPeriod(1), 0);
    EXPECT_EQ(currentSlackNs(), 1'000'000);
    ASSERT_EQ(platform::beginTimerPeriod(1), 0);
    EXPECT_EQ(platform::outstandingTimerPeriodRequests(), 3);

    EXPECT_EQ(platform::endTimerPeriod(1), 0);
    EXPECT_EQ(currentSlackNs(), 1'000'000) << "one request of 1 ms is still outstanding";
    EXPECT_EQ(platform::endTimerPeriod(1), 0);
    EXPECT_EQ(currentSlackNs(), 5'000'000);
    // Refused although the 5 ms request is still open: an end must match a begin of the same
    // period.
    EXPECT_EQ(platform::endTimerPeriod(1), EINVAL) << "every end needs its own begin";
    EXPECT_EQ(platform::endTimerPeriod(5), 0);
    EXPECT_EQ(currentSlackNs(), 20'000'000);
    EXPECT_EQ(platform::outstandingTimerPeriodRequests(), 0);
}

TEST(TimerResolution, AFinerSlackThanTheRequestIsKept)
{
    // 50 µs is already finer than the 1 ms asked for, so neither begin nor end may change it.
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 50'000UL, 0, 0, 0), 0);
    ASSERT_EQ(platform::beginTimerPeriod(1), 0);
    EXPECT_EQ(currentSlackNs(), 50'000);
    EXPECT_EQ(platform::endTimerPeriod(1), 0);
    EXPECT_EQ(currentSlackNs(), 50'000);
}

} // namespace
