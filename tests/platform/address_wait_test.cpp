#include "platform/address_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(AddressWait, ReturnsAtOnceWhenTheWordDiffers)
{
    std::atomic<uint32_t> narrow{3};
    std::atomic<uint64_t> wide{3};
    EXPECT_EQ(platform::waitOnAddress(narrow, 4, platform::kWaitInfinite), platform::WaitResult::Woken);
    EXPECT_EQ(platform::waitOnAddress(wide, 4, platform::kWaitInfinite), platform::WaitResult::Woken);
    // Only the high half differs: the full 64-bit value counts.
    EXPECT_EQ(platform::waitOnAddress(wide, 3 + (uint64_t{1} << 32), platform::kWaitInfinite),
              platform::WaitResult::Woken);
}

TEST(AddressWait, TimesOutWhenNothingChanges)
{
    std::atomic<uint32_t> narrow{0};
    std::atomic<uint64_t> wide{0};
    EXPECT_EQ(platform::waitOnAddress(narrow, 0, 5), platform::WaitResult::TimedOut);
    EXPECT_EQ(platform::waitOnAddress(wide, 0, 5), platform::WaitResult::TimedOut);
    EXPECT_EQ(platform::waitOnAddress(wide, 0, 0), platform::WaitResult::TimedOut);
}

TEST(AddressWait, WakeEndsAnInfiniteWait)
{
    std::atomic<uint64_t> wide{7};
    auto waiter = std::async(std::launch::async, [&] {
        while (wide.load() == 7)
            platform::waitOnAddress(wide, 7, platform::kWaitInfinite);
        return wide.load();
    });
    std::this_thread::sleep_for(10ms);
    wide.store(7 + 256);
    platform::wakeByAddressAll(wide);
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 7u + 256u);
}

// The low half comes back to its old value and no wake is sent: the lost wake-up that 2^24
// doorbell rings between the waiter's two checks would cause. The waiter still notices.
TEST(AddressWait, WideWaitNoticesAChangeTheKernelCannotSee)
{
    std::atomic<uint64_t> wide{5};
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        return platform::waitOnAddress(wide, 5, platform::kWaitInfinite);
    });
    while (!waiting.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    wide.store(5 + (uint64_t{1} << 32));
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "the waiter slept through the change";
    EXPECT_EQ(waiter.get(), platform::WaitResult::Woken);
}

} // namespace
