/*
 * Fills small rings to capacity and drains them through popBatch, checking that a refused push
 * leaves the queued values and their order intact.
 */
#include "runtime/buffer_adapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

template <typename Ring>
std::vector<int> popAll(Ring& ring, std::size_t limit = 1 << 20)
{
    std::vector<int> out;
    ring.popBatch(limit, [&](int& v) { out.push_back(v); });
    return out;
}

TEST(BufferAdapter, HoldsExactlyItsCapacity)
{
    fp::detail::BufferAdapter<int, 8> ring;
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(ring.tryPush(i));
    EXPECT_FALSE(ring.tryPush(99));
    // Taking out 0 frees one slot, so 8 fits and queues behind 1 to 7.
    EXPECT_EQ(popAll(ring, 1), std::vector<int>{0});
    EXPECT_TRUE(ring.tryPush(8));
    EXPECT_EQ(popAll(ring), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(ring.empty());
}

TEST(BufferAdapter, CapacityOneHoldsOneElement)
{
    fp::detail::BufferAdapter<int, 1> ring;
    EXPECT_TRUE(ring.tryPush(1));
    EXPECT_FALSE(ring.tryPush(2));
    // The refused 2 must not have replaced the 1.
    EXPECT_EQ(popAll(ring), std::vector<int>{1});
    EXPECT_TRUE(ring.tryPush(3));
}

} // namespace
