#include "runtime/core/buffer_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using fp::detail::BufferAdapter;

std::vector<uint64_t> popOnce(auto& ring, std::size_t limit)
{
    std::vector<uint64_t> out;
    ring.popBatch(limit, [&](uint64_t& v) { out.push_back(v); });
    return out;
}

// Batches until one comes back empty.
std::vector<uint64_t> popAll(auto& ring)
{
    std::vector<uint64_t> out;
    for (std::vector<uint64_t> batch; !(batch = popOnce(ring, 1 << 20)).empty();)
        out.insert(out.end(), batch.begin(), batch.end());
    return out;
}

std::vector<uint64_t> range(uint64_t first, uint64_t count)
{
    std::vector<uint64_t> values;
    for (uint64_t i = 0; i < count; ++i)
        values.push_back(first + i);
    return values;
}

// A full ring refuses the next push and keeps what it holds; one pop makes room for one push.
template <std::size_t N>
void checkFillRefuseDrain(uint64_t startCount)
{
    SCOPED_TRACE(testing::Message() << "capacity " << N << ", counts from " << startCount);
    BufferAdapter<uint64_t, N> ring;
    ring.seedCountsForTest(startCount);
    for (int round = 0; round < 3; ++round) {
        for (uint64_t i = 0; i < N; ++i)
            ASSERT_TRUE(ring.tryPush(100 * round + i));
        EXPECT_FALSE(ring.tryPush(99));
        EXPECT_EQ(popOnce(ring, 1), std::vector<uint64_t>{100u * round});
        EXPECT_TRUE(ring.tryPush(100 * round + N));
        EXPECT_FALSE(ring.tryPush(99));
        EXPECT_EQ(popAll(ring), range(100 * round + 1, N));
        EXPECT_TRUE(ring.empty());
    }
}

TEST(BufferAdapter, FullRingRefusesAndKeepsItsElements)
{
    // Capacity 8 and the legal capacity 1, from zero and with the 64-bit counts seeded just
    // below 2^32 so the rounds cross it.
    checkFillRefuseDrain<8>(0);
    checkFillRefuseDrain<1>(0);
    checkFillRefuseDrain<8>((uint64_t{1} << 32) - 5);
    checkFillRefuseDrain<1>((uint64_t{1} << 32) - 1);
}

TEST(BufferAdapter, PopBatchTakesTheOldestUpToItsLimit)
{
    BufferAdapter<uint64_t, 512> ring;
    for (uint64_t i = 0; i < 300; ++i)
        ASSERT_TRUE(ring.tryPush(i));
    EXPECT_EQ(popOnce(ring, 128), range(0, 128));
    EXPECT_EQ(ring.sizeApprox(), 172u);
    EXPECT_EQ(popOnce(ring, 0), std::vector<uint64_t>{});
    EXPECT_EQ(popOnce(ring, 1000), range(128, 172));
    EXPECT_EQ(popOnce(ring, 1000), std::vector<uint64_t>{});

    // A consumer that kept up takes in one batch everything pushed before the call (the
    // device worker relies on it to write only the newest frame).
    for (uint64_t i = 300; i < 305; ++i)
        ASSERT_TRUE(ring.tryPush(i));
    EXPECT_EQ(popOnce(ring, 1024), range(300, 5));
}

// Counts constructions and destructions, so the ring's handling of owned resources shows.
struct Tracked
{
    static inline int alive = 0;
    int value = 0;
    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(const Tracked& other) : value(other.value) { ++alive; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};

TEST(BufferAdapter, DestroysPoppedAndStillQueuedElements)
{
    Tracked::alive = 0;
    {
        BufferAdapter<Tracked, 8> ring;
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(ring.tryPush(Tracked(i)));
        EXPECT_EQ(Tracked::alive, 6);
        ring.popBatch(2, [](Tracked&) {});
        EXPECT_EQ(Tracked::alive, 4);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(BufferAdapter, AThrowingHandlerLosesOnlyItsElement)
{
    Tracked::alive = 0;
    {
        BufferAdapter<Tracked, 8> ring;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(ring.tryPush(Tracked(i)));
        EXPECT_THROW(ring.popBatch(8,
                                   [](Tracked& t) {
                                       if (t.value == 1)
                                           throw std::runtime_error("handler failed");
                                   }),
                     std::runtime_error);
        EXPECT_EQ(Tracked::alive, 2);
        std::vector<int> rest;
        ring.popBatch(8, [&](Tracked& t) { rest.push_back(t.value); });
        EXPECT_EQ(rest, (std::vector<int>{2, 3}));
    }
    EXPECT_EQ(Tracked::alive, 0);
}

// A 64-byte record like the engine's, so a torn element would show in any of its words.
struct Record
{
    uint64_t words[8];
};

TEST(BufferAdapter, TwoThreadsMoveEveryElementInOrder)
{
#if defined(__SANITIZE_THREAD__)
    constexpr uint64_t kCount = 200'000;
#else
    constexpr uint64_t kCount = 10'000'000;
#endif
    BufferAdapter<Record, 1024> ring;
    std::thread producer([&] {
        for (uint64_t i = 0; i < kCount;) {
            Record r;
            for (uint64_t& w : r.words)
                w = i;
            if (ring.tryPush(r))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    uint64_t expected = 0;
    bool intact = true;
    while (expected < kCount) {
        const std::size_t n = ring.popBatch(256, [&](Record& r) {
            for (uint64_t w : r.words)
                intact = intact && w == expected;
            ++expected;
        });
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(expected, kCount);
    EXPECT_TRUE(ring.empty());
}

} // namespace
