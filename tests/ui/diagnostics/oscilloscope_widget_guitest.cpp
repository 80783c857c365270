#include "ui/diagnostics/oscilloscope_widget.h"

#include "support/paint_counter.h"

#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QRectF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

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

namespace {

// The scopes of the wheel health panel: torque on a fixed scale with a zero line, and write
// times on an automatic scale with an axis and a threshold. A size at which, at 1.25 and at 1.5,
// an antialiased fill of the scope's logical size leaves part of its last device column uncovered.
void configureLike(OscilloscopeWidget& scope, bool writeTimes)
{
    scope.resize(334, 137);
    if (writeTimes) {
        scope.setMinimumSpan(0.04);
        scope.setAutoRange(true);
        scope.rescale();
        scope.setUnit(QStringLiteral("ms"));
        scope.setThreshold(0.02); // crossed by the line again and again
        scope.setThresholdColor(QColor(231, 76, 60));
        scope.setTraceColor(QColor(255, 193, 7));
    } else {
        scope.setRange(-1.0, 1.0);
        scope.setTraceColor(QColor(51, 209, 215));
    }
}

// A scope on a screen of the given device pixel ratio: it learns the ratio where every widget
// does, and grab() paints it into a picture of that ratio as the window's backing store would.
// Unlike QT_SCALE_FACTOR, the ratio can differ from one scope to the next in one run.
class ScopeAtRatio : public OscilloscopeWidget
{
public:
    explicit ScopeAtRatio(double ratio) : ratio_(ratio) {}

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        if (metric == PdmDevicePixelRatioScaled)
            return qRound(ratio_ * devicePixelRatioFScale());
        if (metric == PdmDevicePixelRatio)
            return static_cast<int>(ratio_);
        return OscilloscopeWidget::metric(metric);
    }

private:
    double ratio_;
};

// Torque or write times, at a device pixel ratio: 100 %, 125 %, 150 % and 200 % on Windows.
class ScrolledTrace : public ::testing::TestWithParam<std::tuple<bool, double>>
{
};

// Each paint after new values scrolls the kept trace and draws only its new columns and its ends:
// after many such paints the picture is the one a scope given the same values paints whole.
TEST_P(ScrolledTrace, LooksAsTheWholeTraceDrawnAtOnce)
{
    const auto [writeTimes, ratio] = GetParam();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> torque(-1.3, 1.3);
    // Write times mostly below the threshold, now and then across it.
    std::uniform_real_distribution<double> writeTime(0.0, 0.045);
    std::bernoulli_distribution slow(0.15);
    std::vector<double> values;
    const auto next = [&] {
        if (!writeTimes)
            return torque(random);
        return slow(random) ? writeTime(random) : writeTime(random) / 4.0;
    };

    ScopeAtRatio scrolled(ratio);
    configureLike(scrolled, writeTimes);
    for (std::size_t i = 0; i < OscilloscopeWidget::kCapacity + 300; ++i) {
        values.push_back(next());
        scrolled.addSample(values.back());
    }
    (void)scrolled.grab();
    std::uniform_int_distribution<int> batch(0, 9);
    for (int step = 0; step < 120; ++step) {
        for (int n = batch(random); n > 0; --n) {
            values.push_back(next());
            scrolled.addSample(values.back());
        }
        const QImage shown = scrolled.grab().toImage();
        if (step % 30 != 29)
            continue;
        ScopeAtRatio whole(ratio);
        configureLike(whole, writeTimes);
        for (double value : values)
            whole.addSample(value);
        ASSERT_EQ(whole.top(), scrolled.top());
        const QImage expected = whole.grab().toImage();
        ASSERT_EQ(shown.size(), (QSizeF(scrolled.size()) * ratio).toSize());
        ASSERT_EQ(shown.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                differing += shown.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << "after " << values.size() << " values";
    }
}

// A value that is not a number or is infinite draws nothing, and the values after it draw as
// usual: the picture, whole or scrolled, is the one a scope given only the finite values paints.
TEST_P(ScrolledTrace, NonFiniteValuesDrawNothing)
{
    const auto [writeTimes, ratio] = GetParam();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    ScopeAtRatio scope(ratio);
    configureLike(scope, writeTimes);
    ScopeAtRatio finite(ratio);
    configureLike(finite, writeTimes);
    scope.addSample(nan);
    for (std::size_t i = 0; i < OscilloscopeWidget::kCapacity + 60; ++i) {
        if (i % 41 == 5)
            scope.addSample(i % 2 == 0 ? nan : (i % 3 == 0 ? infinity : -infinity));
        const double t = static_cast<double>(i) * 0.05;
        const double value = writeTimes ? 0.01 + 0.008 * std::sin(t) : 1.1 * std::sin(t);
        scope.addSample(value);
        finite.addSample(value);
        if (i % 50 == 0 || i > OscilloscopeWidget::kCapacity)
            (void)scope.grab();
    }
    EXPECT_EQ(scope.count(), finite.count());
    EXPECT_EQ(scope.peak(), finite.peak());
    EXPECT_EQ(scope.top(), finite.top());
    EXPECT_EQ(scope.grab().toImage(), finite.grab().toImage());
}

INSTANTIATE_TEST_SUITE_P(TorqueAndWriteTimes, ScrolledTrace,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1.0, 1.25, 1.5, 2.0)));

} // namespace

namespace {

// What a widget is asked to repaint.
class PaintedRegion : public QObject
{
public:
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    QRegion region;
    bool watching = false;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (watching && event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

class RepaintedRows : public ::testing::TestWithParam<bool>
{
};

// New values repaint the rows the line crossed and crosses, not the whole scope: whatever the
// frame changed lies in what it repainted, also when the scale grows and shrinks.
TEST_P(RepaintedRows, NewValuesRepaintWhatTheyChange)
{
    const bool writeTimes = GetParam();
    OscilloscopeWidget scope;
    configureLike(scope, writeTimes);
    scope.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scope));
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.05);
    double level = writeTimes ? 0.01 : 0.2;
    for (std::size_t i = 0; i < OscilloscopeWidget::kCapacity + 100; ++i)
        scope.addSample(level + noise(random) * (writeTimes ? 0.01 : 1.0), false);
    scope.updateValues();
    testsupport::settlePendingPaints();
    PaintedRegion painted(&scope);
    int partial = 0;
    // 7 values a frame: a value leaves the ring 73 frames after it came.
    for (int step = 0; step < 100; ++step) {
        // A swing now and then, which for write times is a stall the scale grows for, and the
        // rows of the level before are left when its last value leaves.
        if (step == 5 || step == 15)
            level = writeTimes ? (step == 5 ? 0.03 : 0.005) : -level;
        const QImage before = scope.grab().toImage();
        for (int n = 0; n < 7; ++n)
            scope.addSample(level + noise(random) * (writeTimes ? 0.01 : 1.0), false);
        painted.region = QRegion();
        painted.watching = true;
        scope.updateValues();
        testsupport::deliverRequestedPaints(&scope);
        painted.watching = false;
        const QImage after = scope.grab().toImage();
        partial += painted.region != QRegion(scope.rect()) ? 1 : 0;
        // The scope's pixels each changed device pixel lies on: more than one under a
        // QT_SCALE_FACTOR that is not 1, and at a fractional one the last device column and row
        // reach past the scope.
        const double ratio = after.devicePixelRatio();
        QRegion changed;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (before.pixel(x, y) != after.pixel(x, y))
                    changed += QRectF(x / ratio, y / ratio, 1.0 / ratio, 1.0 / ratio).toAlignedRect() & scope.rect();
            }
        }
        EXPECT_TRUE((changed - painted.region).isEmpty()) << "step " << step;
    }
    EXPECT_GT(partial, 80) << "most frames repaint a band of rows";
}

INSTANTIATE_TEST_SUITE_P(TorqueAndWriteTimes, RepaintedRows, ::testing::Bool());

} // namespace
