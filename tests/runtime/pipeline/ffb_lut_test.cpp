/*
 * Checks how a lookup table sorts its points, picks its input range and interpolates between
 * points, holding the end values outside them.
 */
#include "runtime/pipeline/ffb_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vantorel::calibration::FfbLut;
using vantorel::calibration::LutPoint;

namespace {

TEST(FfbLutTest, SortsStablyAndDerivesTheRange)
{
    const FfbLut lut(std::vector<LutPoint>{{1.0, 1.0}, {0.5, 0.2}, {0.0, 0.0}, {0.5, 0.2}, {1.5, 1.2}});
    EXPECT_EQ(lut.points(), (std::vector<LutPoint>{{0.0, 0.0}, {0.5, 0.2}, {0.5, 0.2}, {1.0, 1.0}, {1.5, 1.2}}));
    EXPECT_EQ(lut.inputRange(), 1.0);
    // An input of 1.5 above still gives a range of 1.0, while -1.6 gives 100.0: the magnitude
    // counts.
    EXPECT_EQ(FfbLut(std::vector<LutPoint>{{-1.6, 0.0}}).inputRange(), 100.0);
    EXPECT_EQ(FfbLut().inputRange(), 1.0);
}

TEST(FfbLutTest, LookupInterpolatesAndHoldsTheEnds)
{
    const FfbLut lut(std::vector<LutPoint>{{-1.0, -0.5}, {0.0, 0.0}, {0.5, 0.5}, {0.5, 0.5}, {1.0, 2.0}});
    struct Case
    {
        double x;
        double y;
    };
    // 0.75 lies halfway from (0.5, 0.5) to (1.0, 2.0), giving 1.25; the doubled point at 0.5 must
    // not cause a division by zero.
    for (const Case c : {Case{-5.0, -0.5}, {-1.0, -0.5}, {-0.5, -0.25}, {0.0, 0.0}, {0.25, 0.25}, {0.5, 0.5},
                         {0.75, 1.25}, {1.0, 2.0}, {3.0, 2.0}})
        EXPECT_DOUBLE_EQ(lut.lookup(c.x), c.y) << c.x;
    EXPECT_TRUE(std::isnan(lut.lookup(NAN)));
    EXPECT_EQ(FfbLut().lookup(0.3), 0.3);
}

} // namespace
