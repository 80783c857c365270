#include "ui/diagnostics/oscilloscope_widget.h"

#include <QImage>
#include <QRectF>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct RescaleCase
{
    double minimumSpan;
    double peak;
    double step;
    double top;
};

class OscilloscopeRescale : public ::testing::TestWithParam<RescaleCase>
{
};

TEST_P(OscilloscopeRescale, PicksAOneTwoFiveStepAboveTheSpan)
{
    const RescaleCase c = GetParam();
    OscilloscopeWidget scope;
    scope.setMinimumSpan(c.minimumSpan);
    scope.setAutoRange(true);
    scope.rescale();
    if (c.peak > 0.0)
        scope.addSample(c.peak);
    EXPECT_DOUBLE_EQ(scope.bottom(), 0.0);
    EXPECT_NEAR(scope.step(), c.step, 1e-12);
    EXPECT_NEAR(scope.top(), c.top, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Examples, OscilloscopeRescale,
                         ::testing::Values(RescaleCase{0.04, 0.0, 0.01, 0.04}, RescaleCase{0.04, 0.1, 0.05, 0.15},
                                           RescaleCase{0.04, 18.0, 10.0, 30.0}));

TEST(Oscilloscope, ASpanThatIsNotAboveZeroKeepsTheScale)
{
    OscilloscopeWidget scope;
    scope.setAutoRange(true); // minimum span 0
    for (double v : {-3.0, -0.5, 0.0})
        scope.addSample(v);
    scope.rescale();
    EXPECT_DOUBLE_EQ(scope.bottom(), -1.0);
    EXPECT_DOUBLE_EQ(scope.top(), 1.0);
    EXPECT_DOUBLE_EQ(scope.step(), 0.0);
    EXPECT_DOUBLE_EQ(scope.peak(), 0.0);
    const double y = scope.valueToY(0.5, QRectF(0, 0, 100, 100));
    EXPECT_TRUE(std::isfinite(y));
    // Painting without a scale draws no NaN rows either.
    scope.resize(200, 120);
    QImage image(scope.size(), QImage::Format_ARGB32);
    scope.render(&image);
}

TEST(Oscilloscope, TheMaximumHoldsUntilItLeavesTheFullRing)
{
    OscilloscopeWidget scope;
    scope.setMinimumSpan(0.04);
    scope.setAutoRange(true);
    scope.addSample(18.0);
    for (std::size_t i = 1; i < OscilloscopeWidget::kCapacity; ++i)
        scope.addSample(1.0);
    EXPECT_DOUBLE_EQ(scope.peak(), 18.0);
    EXPECT_DOUBLE_EQ(scope.top(), 30.0);
    scope.addSample(1.0); // overwrites the 18
    EXPECT_DOUBLE_EQ(scope.peak(), 1.0);
    EXPECT_NEAR(scope.top(), 1.5, 1e-12); // span 1.25: step 0.5
    // Negative values never pull the maximum below 0.
    for (std::size_t i = 0; i < OscilloscopeWidget::kCapacity; ++i)
        scope.addSample(-2.0);
    EXPECT_DOUBLE_EQ(scope.peak(), 0.0);
    EXPECT_NEAR(scope.top(), 0.04, 1e-12);
}

TEST(Oscilloscope, OnlyTheTopLabelCarriesTheUnit)
{
    OscilloscopeWidget scope;
    scope.setMinimumSpan(0.04);
    scope.setAutoRange(true);
    scope.rescale();
    scope.setUnit(QStringLiteral("ms"));
    EXPECT_EQ(scope.valueLabel(0.0), QStringLiteral("0"));
    EXPECT_EQ(scope.valueLabel(0.02), QStringLiteral("0.02"));
    EXPECT_EQ(scope.valueLabel(0.04), QStringLiteral("0.04 ms"));
}

TEST(Oscilloscope, ValuesOutsideOrAFlatScaleStayInThePlot)
{
    OscilloscopeWidget scope;
    const QRectF plot(10, 20, 100, 50);
    EXPECT_DOUBLE_EQ(scope.valueToY(5.0, plot), 20.0);
    EXPECT_DOUBLE_EQ(scope.valueToY(-5.0, plot), 70.0);
    scope.setRange(2.0, 2.0);
    EXPECT_DOUBLE_EQ(scope.valueToY(9.0, plot), 45.0);
}

} // namespace
