/*
 * Checks the arithmetic of UiScale: limits on the user's factor, rounding and saturation of
 * lengths, sizes that vanish, and font sizes. Cases for lengths and sizes pass a hand-made record,
 * so they do not depend on the screen, while the font and record tests take the real factor from
 * forWidget() and compare relative to it.
 */
#include "app/appearance/ui_scale.h"

#include <QFont>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

UiScale withCombined(double combined)
{
    UiScale scale;
    scale.combined = combined;
    return scale;
}

class UiScaleTest : public ::testing::Test
{
protected:
    // The user scale is shared static state; without the reset, a test's value would leak into the
    // next.
    void TearDown() override { UiScale::setUserScale(1.0); }
};

TEST_F(UiScaleTest, UserScaleIsSanitisedWhenStored)
{
    struct Case
    {
        double given;
        double stored;
    };
    // Values that are not finite fall back to 1.0, while finite ones are clamped to 0.1 through
    // 5.0, so infinity gives 1.0 but 7.0 gives 5.0.
    const Case cases[] = {
        {std::nan(""), 1.0}, {std::numeric_limits<double>::infinity(), 1.0}, {0.05, 0.1}, {7.0, 5.0},
        {-2.0, 0.1},         {1.75, 1.75},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(UiScale::setUserScale(c.given), c.stored) << c.given;
        EXPECT_DOUBLE_EQ(UiScale::userScale(), c.stored) << c.given;
    }
    EXPECT_DOUBLE_EQ(UiScale::minimumUserScale(), 0.1);
    EXPECT_DOUBLE_EQ(UiScale::maximumUserScale(), 5.0);
}

TEST_F(UiScaleTest, ScaledRoundsHalvesAwayFromZeroAndSaturates)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case
    {
        double length;
        double combined;
        int expected;
    };
    // 10 x 1.25 is 12.5 and goes to 13, its negative to -13. 2147483646.4 rounds to one below the
    // maximum, which shows that saturation does not set in early. NaN is expected at the minimum.
    const Case cases[] = {
        {10, 1.25, 13},
        {-10, 1.25, -13},
        {1e12, 1.25, kMax},
        {-1e12, 1.25, kMin},
        {10, 0.0, 10}, // a factor not above 0 counts as 1
        {10, -2.0, 10},
        {std::numeric_limits<double>::infinity(), 1.0, kMax},
        {-std::numeric_limits<double>::infinity(), 1.0, kMin},
        {std::nan(""), 1.0, kMin},
        {2147483647.0, 1.0, kMax},
        {2147483646.4, 1.0, 2147483646},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiScale::scaled(c.length, withCombined(c.combined)), c.expected) << c.length << " x " << c.combined;
}

TEST_F(UiScaleTest, ScaledSizeIsInvalidWhenASideVanishes)
{
    EXPECT_EQ(UiScale::scaledSize(QSizeF(10, 20), withCombined(1.5)), QSize(15, 30));
    // 0.2 rounds to 0. One vanished side is enough, as 10 x 0.4 shows below.
    EXPECT_FALSE(UiScale::scaledSize(QSizeF(0.2, 0.2), withCombined(1)).isValid());
    EXPECT_FALSE(UiScale::scaledSize(QSizeF(10, 0), withCombined(1)).isValid());
    EXPECT_FALSE(UiScale::scaledSize(QSizeF(-5, 10), withCombined(1)).isValid());
    EXPECT_FALSE(UiScale::scaledSize(QSizeF(10, 0.4), withCombined(1)).isValid());
}

TEST_F(UiScaleTest, ScaledFontUsesTheScreenFactorOrKeepsTheSize)
{
    QWidget widget;
    // Read before the user scale is raised, so the expected size has to multiply by 2.0 itself: 10
    // x factor x 2.
    const double factor = UiScale::forWidget(&widget).combined;
    QFont font;
    font.setPointSizeF(9.0);

    UiScale::setUserScale(2.0);
    EXPECT_DOUBLE_EQ(UiScale::scaledFont(&widget, font, 10.0).pointSizeF(), 10.0 * factor * 2.0);
    EXPECT_DOUBLE_EQ(UiScale::scaledFont(nullptr, font, 10.0).pointSizeF(), 10.0 * factor * 2.0);
    // Without a size above 0 the font keeps its own 9.0 points, and neither factor is applied.
    EXPECT_DOUBLE_EQ(UiScale::scaledFont(&widget, font, 0.0).pointSizeF(), 9.0);
    EXPECT_DOUBLE_EQ(UiScale::scaledFont(&widget, font, -3.0).pointSizeF(), 9.0);
}

TEST_F(UiScaleTest, RecordsKeepTheFactorsTheyWereComputedWith)
{
    UiScale::setUserScale(1.0);
    const UiScale before = UiScale::forWidget(nullptr);
    UiScale::setUserScale(2.0);
    const UiScale after = UiScale::forWidget(nullptr);
    // Read after the scale went to 2.0, so this fails if a record looked up the current value
    // instead of keeping its own.
    EXPECT_DOUBLE_EQ(before.userScaleFactor, 1.0);
    EXPECT_DOUBLE_EQ(after.combined, before.combined * 2.0);
}

} // namespace
