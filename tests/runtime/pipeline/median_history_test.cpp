#include "runtime/pipeline/median_history.h"
#include "runtime/pipeline/sliding_median.h"
#include "runtime/pipeline/sorted_search.h"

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

TEST(SlidingMedianTest, MedianOfTheNewest)
{
    struct Case
    {
        std::size_t length;
        double median;
    };
    // After 9, 1, 2, 3, 10, 4.
    const Case cases[] = {{1, 4.0}, {3, 4.0} /* 3, 10, 4 */, {4, 3.5} /* 2, 3, 10, 4 */, {99, 3.0} /* all 5 */};
    for (const Case& c : cases) {
        fp::SlidingMedian<5> window;
        window.setLength(c.length);
        EXPECT_EQ(window.median(), 0.0);
        for (double v : {9.0, 1.0, 2.0, 3.0, 10.0, 4.0})
            window.push(v);
        EXPECT_EQ(window.size(), std::min<std::size_t>(c.length, 5));
        EXPECT_EQ(window.median(), c.median) << "length " << c.length;
    }
}

// Every push of a sliding window, with repeated values and lengths even and odd, agrees with
// sorting the newest values from scratch.
TEST(SlidingMedianTest, AgreesWithSortingTheWindow)
{
    std::mt19937 rng(11);
    for (const size_t length : {size_t{1}, size_t{2}, size_t{9}, size_t{36}}) {
        fp::SlidingMedian<36> window;
        window.setLength(length);
        std::deque<double> newest;
        for (int step = 0; step < 2000; ++step) {
            const double value = static_cast<double>(std::uniform_int_distribution<int>(-8, 8)(rng)) / 4.0;
            window.push(value);
            newest.push_back(value);
            if (newest.size() > length)
                newest.pop_front();
            ASSERT_EQ(window.median(), bruteMedian({newest.begin(), newest.end()}))
                << "length " << length << " step " << step;
        }
        window.clear();
        EXPECT_TRUE(window.empty());
    }
}

// The searches without branches find what the standard ones find, on every length from empty
// up, with runs of equal values, and for values below, between, on and above them.
TEST(SortedSearchTest, FindsWhatTheStandardSearchesFind)
{
    std::vector<double> values;
    for (int length = 0; length <= 40; ++length) {
        for (double probe = -1.0; probe <= 11.0; probe += 0.5) {
            ASSERT_EQ(fp::sortedLowerBound(values.data(), values.data() + values.size(), probe),
                      std::lower_bound(values.data(), values.data() + values.size(), probe))
                << "length " << length << " probe " << probe;
            ASSERT_EQ(fp::sortedUpperBound(values.data(), values.data() + values.size(), probe),
                      std::upper_bound(values.data(), values.data() + values.size(), probe))
                << "length " << length << " probe " << probe;
        }
        values.push_back(static_cast<double>(length / 4)); // 0, 0, 0, 0, 1, 1, ...
    }
}

} // namespace
