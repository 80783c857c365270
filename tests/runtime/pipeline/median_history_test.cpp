#include "runtime/pipeline/median_history.h"
#include "runtime/pipeline/rolling_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

double bruteMedian(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// Refreshes at uneven intervals, including more arrivals than the merge takes and repeated
// values, always agree with sorting the window from scratch.
TEST(MedianHistoryTest, AgreesWithSortingTheWindow)
{
    std::mt19937 rng(7);
    for (const size_t length : {size_t{1}, size_t{2}, size_t{37}, size_t{500}}) {
        fp::MedianHistory<500> history;
        history.setLength(length);
        std::deque<double> window;
        for (int step = 0; step < 3000; ++step) {
            const double value = static_cast<double>(std::uniform_int_distribution<int>(-50, 50)(rng)) / 4.0;
            history.push(value);
            window.push_back(value);
            if (window.size() > length)
                window.pop_front();
            const int gap = step < 1500 ? 7 : 90; // beyond 64 arrivals the merge re-sorts
            if (step % gap == 0) {
                ASSERT_EQ(history.refreshMedian(), bruteMedian({window.begin(), window.end()}))
                    << "length " << length << " step " << step;
            }
        }
        EXPECT_EQ(history.size(), std::min<size_t>(length, 3000));
    }
    fp::MedianHistory<8> history;
    EXPECT_EQ(history.refreshMedian(), 0.0);
    history.push(NAN);
    EXPECT_TRUE(history.empty());
}

TEST(RollingHistoryTest, MedianOfTheNewest)
{
    fp::RollingHistory<5> ring;
    ring.setLength(4);
    EXPECT_EQ(ring.median(3), 0.0);
    for (double v : {9.0, 1.0, 2.0, 3.0, 10.0, 4.0})
        ring.push(v);
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring.median(1), 4.0);
    EXPECT_EQ(ring.median(3), 4.0);  // 3, 10, 4
    EXPECT_EQ(ring.median(4), 3.5);  // 2, 3, 10, 4
    EXPECT_EQ(ring.median(99), 3.5);
}

} // namespace
