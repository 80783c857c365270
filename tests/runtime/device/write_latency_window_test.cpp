/*
 * Feeds sample lists to a WriteLatencyWindow and checks the median it reports, then overfills one
 * window to show that old samples drop out and that clearing empties it.
 */
#include "runtime/device/write_latency_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace fp {
namespace {

TEST(WriteLatencyWindow, MedianIsTheUpperMiddleOfTheStoredSamples)
{
    struct Case
    {
        std::vector<int64_t> samples;
        int64_t median;
    };
    // With an even count the larger middle value wins: 10, 20, 30, 40 gives 30, not 20. No samples
    // gives 0.
    const Case cases[] = {
        {{}, 0},
        {{7}, 7},
        {{9, 3}, 9},
        {{5, 1, 3}, 3},
        {{4, 4, 1, 8}, 4},
        {{10, 40, 20, 30}, 30},
    };
    for (const Case& c : cases) {
        WriteLatencyWindow window;
        for (int64_t s : c.samples)
            window.add(s);
        EXPECT_EQ(window.medianUs(), c.median) << c.samples.size();
    }
}

TEST(WriteLatencyWindow, KeepsOnlyTheLastThirtyTwo)
{
    WriteLatencyWindow window;
    for (int i = 0; i < 32; ++i)
        window.add(1000);
    EXPECT_TRUE(window.full());
    for (int i = 0; i < 16; ++i)
        window.add(1);
    EXPECT_EQ(window.count(), 32);
    EXPECT_EQ(window.medianUs(), 1000) << "16 of 32 are small: the upper median is still large";
    // The 17th small sample leaves 15 large ones, so sorted index 16 now holds 1.
    window.add(1);
    EXPECT_EQ(window.medianUs(), 1);

    window.clear();
    EXPECT_EQ(window.count(), 0);
    EXPECT_FALSE(window.full());
    EXPECT_EQ(window.medianUs(), 0);
}

} // namespace
} // namespace fp
