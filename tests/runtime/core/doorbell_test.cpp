#include "runtime/core/buffer_adapter.h"
#include "runtime/core/doorbell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using fp::Doorbell;

TEST(Doorbell, RingSetsFlagsAndCountsClearFlagsKeepsTheCount)
{
    Doorbell bell;
    EXPECT_EQ(bell.load(), 0u);
    bell.ring(fp::kDoorbellStopFlag);
    EXPECT_EQ(bell.load(), 256u | 1u);
    bell.ring();
    EXPECT_EQ(bell.load(), 512u | 1u);
    bell.clearFlags(fp::kDoorbellStopFlag);
    EXPECT_EQ(bell.load(), 512u);
    bell.clearFlags(fp::kDoorbellStopFlag);
    EXPECT_EQ(bell.load(), 512u);
}

// Every case would hang without a time-out if the wait slept.
TEST(Doorbell, WaitReturnsAtOnceForAFlagAStopOrWork)
{
    struct Case
    {
        const char* name;
        uint8_t flags;
        uint8_t stop;
        bool work;
        bool expected;
    };
    const Case cases[] = {
        {"flag set", fp::kDoorbellStopFlag, 0, false, true},
        {"stop byte set", 0, 1, false, true},
        {"work queued", 0, 0, true, false},
        {"flag beats work", fp::kDoorbellStopFlag, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doorbell bell;
        if (c.flags != 0)
            bell.ring(c.flags);
        std::atomic<uint8_t> stop{c.stop};
        EXPECT_EQ(bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return c.work; }, Doorbell::kNoTimeout), c.expected);
    }
}

TEST(Doorbell, WaitEnteredWithAQueuedElementReturnsFalse)
{
    Doorbell bell;
    fp::detail::BufferAdapter<int, 8> ring;
    ASSERT_TRUE(ring.tryPush(1));
    std::atomic<uint8_t> stop{0};
    EXPECT_FALSE(bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return !ring.empty(); }, Doorbell::kNoTimeout));
}

TEST(Doorbell, TimeOutOnlyMakesTheWorkerRecheck)
{
    // A 1 ms time-out with nothing to do keeps the worker waiting; the stop request ends it.
    Doorbell bell;
    std::atomic<uint8_t> stop{0};
    std::atomic<int> checks{0};
    auto result = std::async(std::launch::async, [&] {
        return bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return ++checks, false; }, 1);
    });
    while (checks.load() < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stop = 1;
    bell.ring();
    EXPECT_TRUE(result.get());
}

// A producer pushes and rings while the consumer sleeps without a time-out between batches:
// a lost wake-up would leave the consumer asleep with elements queued, and the test would hang.
TEST(Doorbell, ConsumerSleepingWithoutTimeOutTakesEverything)
{
#if defined(__SANITIZE_THREAD__)
    constexpr uint64_t kCount = 100'000;
#else
    constexpr uint64_t kCount = 1'000'000;
#endif
    Doorbell bell;
    fp::detail::BufferAdapter<uint64_t, 64> ring;
    std::atomic<uint8_t> stop{0};

    std::thread producer([&] {
        for (uint64_t i = 0; i < kCount;) {
            if (ring.tryPush(i)) {
                ++i;
                bell.ring();
            } else {
                std::this_thread::yield();
            }
        }
        bell.ring(fp::kDoorbellStopFlag);
    });

    uint64_t expected = 0;
    bool inOrder = true;
    uint64_t sleeps = 0;
    for (;;) {
        ring.popBatch(64, [&](uint64_t& v) { inOrder = inOrder && v == expected++; });
        if (bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return !ring.empty(); }, Doorbell::kNoTimeout)) {
            // Stop flag: what was pushed before it is still to be taken.
            ring.popBatch(64, [&](uint64_t& v) { inOrder = inOrder && v == expected++; });
            if (ring.empty())
                break;
        }
        ++sleeps;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kCount);
    EXPECT_GT(sleeps, 0u);
}

// Several threads ring one doorbell (as the device worker's is rung by the math processor, the
// UI and the emergency stop) while its worker sleeps without a time-out.
TEST(Doorbell, ManyRingersNeverLeaveTheSleeperBehind)
{
#if defined(__SANITIZE_THREAD__)
    constexpr int kRingsPerThread = 20'000;
#else
    constexpr int kRingsPerThread = 200'000;
#endif
    constexpr int kRingers = 3;
    Doorbell bell;
    std::atomic<int> rung{0};
    std::atomic<uint8_t> stop{0};
    int seen = 0;
    std::thread worker([&] {
        for (;;) {
            const bool stopped = bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return rung.load() != seen; },
                                           Doorbell::kNoTimeout);
            seen = rung.load();
            if (stopped && seen == kRingers * kRingsPerThread)
                return;
        }
    });
    std::thread ringers[kRingers];
    for (std::thread& t : ringers)
        t = std::thread([&] {
            for (int i = 0; i < kRingsPerThread; ++i) {
                rung.fetch_add(1);
                bell.ring();
            }
        });
    for (std::thread& t : ringers)
        t.join();
    bell.ring(fp::kDoorbellStopFlag);
    worker.join();
    EXPECT_EQ(seen, kRingers * kRingsPerThread);
    EXPECT_EQ(bell.load() >> 8, static_cast<uint64_t>(kRingers * kRingsPerThread + 1));
}

} // namespace
