/*
 * Pins down the plot widget's outward behaviour: ranges and tick marks, the curve list, data
 * bounds, markers and repaints. Tests of stored state use a plain widget that is not shown, while
 * those about paints, pixels or label boxes run on ShownPlot, which shows the widget and attaches
 * a paint counter. There a test calls settle() to zero the count, makes its changes and reads
 * paintsNow(). Pixel tests grab the widget and look for green where mapToPixel() places a data
 * point.
 */
#include "ui/widgets/simple_plot_widget.h"

#include "support/paint_counter.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vantorel::widgets::formatTickValue;
using vantorel::widgets::niceTickStep;
using vantorel::widgets::tickPositions;

// Stands both for a missing sample in a curve and for bad input to the tick helpers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testsupport::PaintCounter;

// A shown plot whose repaints are counted from a settled start.
class ShownPlot : public ::testing::Test
{
protected:
    // The wait comes before settle() because showing the window brings paints of its own, which
    // are flushed before the count starts. If the window is not exposed, the assertion ends the
    // set-up as a failure.
    void SetUp() override
    {
        plot.resize(640, 420);
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
        settle();
    }
    // What the show still has pending is not the test's.
    void settle()
    {
        // Flush first, zero second: in the other order the flushed paints would count as the
        // test's.
        testsupport::settlePendingPaints();
        counter.paints = 0;
    }
    // The paints since settle() that the test's calls asked for.
    int paintsNow()
    {
        // The count is not reset here, so a second call without settle() in between returns the
        // sum of both.
        testsupport::deliverRequestedPaints(&plot);
        return counter.paints;
    }

    // Declared ahead of the counter, which takes its address: the plot is built first and
    // destroyed last.
    SimplePlotWidget plot;
    PaintCounter counter{&plot};
};

// Whether a pixel within two of the point is the curve's pure green.
bool greenNear(const QImage& image, QPointF at)
{
    // Scans a square of 5 by 5 pixels, which absorbs the truncation to whole pixels, and the
    // thresholds also accept slightly blended edge pixels. A probed point has to lie at least two
    // pixels inside the image.
    for (int dx = -2; dx <= 2; ++dx) {
        for (int dy = -2; dy <= 2; ++dy) {
            const QRgb pixel = image.pixel(static_cast<int>(at.x()) + dx, static_cast<int>(at.y()) + dy);
            if (qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60)
                return true;
        }
    }
    return false;
}

TEST(SimplePlotWidget, ANewPlotTicksMinusOneToOneInFifths)
{
    SimplePlotWidget plot;
    EXPECT_EQ(plot.xMin(), -1.0);
    EXPECT_EQ(plot.yMax(), 1.0);
    EXPECT_TRUE(plot.isGridVisible());
    EXPECT_EQ(plot.sizeHint(), QSize(640, 420));
    EXPECT_EQ(plot.minimumSizeHint(), QSize(320, 220));

    // The span is divided by eight across and by six up: 2 * 0.125 = 0.25 and 2 / 6 = 0.33, and
    // both are rounded to the step 0.2.
    const double xStep = niceTickStep((plot.xMax() - plot.xMin()) * 0.125);
    const double yStep = niceTickStep((plot.yMax() - plot.yMin()) / 6);
    EXPECT_DOUBLE_EQ(xStep, 0.2);
    EXPECT_DOUBLE_EQ(yStep, 0.2);
    QStringList labels;
    for (const double at : tickPositions(xStep, plot.xMin(), plot.xMax()))
        labels.append(formatTickValue(at, xStep));
    EXPECT_EQ(labels.join(' '), QStringLiteral("-1 -0.8 -0.6 -0.4 -0.2 0 0.2 0.4 0.6 0.8 1"));
    // The sixth position is a rounding residue next to zero, still written "0".
    EXPECT_EQ(formatTickValue(2.7e-17, 0.2), QStringLiteral("0"));

    // Rounding goes both ways: 7 drops to 5 while 8 rises to 10. NaN falls back to 1.
    const std::pair<double, double> steps[] = {{1.4, 1}, {0.3, 0.2}, {7.0, 5}, {8.0, 10}, {kNaN, 1}};
    for (const auto& [value, step] : steps)
        EXPECT_DOUBLE_EQ(niceTickStep(value), step) << value;
    // A zero step could not advance and a NaN end could not be reached, so both give an empty
    // list.
    EXPECT_TRUE(tickPositions(0, -1, 1).isEmpty());
    EXPECT_TRUE(tickPositions(0.2, kNaN, 1).isEmpty());
    EXPECT_EQ(tickPositions(1, 0.2, 0.4), (QList<double>{0.2, 0.4})) << "no multiple inside: both ends";
    // A step of 1e-6 over 0 to 1 would mean a million ticks. The list is cut short at 4096
    // entries, followed by the range's two ends.
    const QList<double> capped = tickPositions(1e-6, 0, 1);
    ASSERT_EQ(capped.size(), 4098);
    EXPECT_EQ(capped.at(4096), 0.0);
    EXPECT_EQ(capped.at(4097), 1.0);
}

TEST(SimplePlotWidget, RangesFitsAndSamples)
{
    SimplePlotWidget plot;
    // Equal ends are widened: 2 to 2 becomes a span of one, 2 to 3, with 0.05 added on both sides.
    // The unequal y ends get no margin.
    plot.setRanges(2, 2, -1, 1);
    EXPECT_DOUBLE_EQ(plot.xMin(), 1.95);
    EXPECT_DOUBLE_EQ(plot.xMax(), 3.05);
    EXPECT_EQ(plot.yMin(), -1.0);
    EXPECT_EQ(plot.yMax(), 1.0);
    plot.setRanges(5, -5, 0, 1);
    EXPECT_EQ(plot.xMin(), 5.0) << "unequal ends stay in the given order";

    // A count of 1 still yields two points, one at each end of the range. With no finite y to
    // measure, the y range falls back to -1 to 1.
    const auto nothing = plot.sampleFunction([](double) { return kNaN; }, 1, std::pair{0.0, 4.0}, false);
    ASSERT_EQ(nothing.points.size(), 2);
    EXPECT_EQ(nothing.points.front().x(), 0.0);
    EXPECT_EQ(nothing.points.back().x(), 4.0);
    EXPECT_EQ(nothing.yLow, -1.0);
    EXPECT_EQ(nothing.yHigh, 1.0);
    // A range without width is opened by half a unit downwards, in x (1 to 0.5) as in y (5 to
    // 4.5).
    const auto flat = plot.sampleFunction([](double) { return 5.0; }, 3, std::pair{1.0, 1.0}, false);
    EXPECT_EQ(flat.xLow, 0.5);
    EXPECT_DOUBLE_EQ(flat.yLow, 4.5);

    // The margin of 0.1 is a share of the span: x covers 10 and gains 1 on each side, y covers 20
    // and gains 2.
    plot.setCurveFromFunction(QStringLiteral("line"), [](double x) { return 2 * x; }, 11, std::nullopt,
                              SimplePlotWidget::NoSymbol, 3, 1, true, 0.1, std::pair{0.0, 10.0});
    EXPECT_DOUBLE_EQ(plot.xMin(), -1.0);
    EXPECT_DOUBLE_EQ(plot.xMax(), 11.0);
    EXPECT_DOUBLE_EQ(plot.yMin(), -2.0);
    EXPECT_DOUBLE_EQ(plot.yMax(), 22.0);
    plot.autoScale(0);
    EXPECT_NEAR(plot.xMin(), 0.0, 1e-11);
    EXPECT_NEAR(plot.yMax(), 20.0, 1e-11);
}

TEST(SimplePlotWidget, CurvesKeepTheirColourPlaceAndLimits)
{
    SimplePlotWidget plot;
    // No colour is given, so the curves take theirs from a palette in order; the eighth has the
    // first one's colour again.
    for (int i = 0; i < 8; ++i)
        plot.setCurve(QString::number(i), {{0, 0}, {1, 1}});
    EXPECT_EQ(plot.curve(QStringLiteral("0"))->color, QColor(90, 180, 255));
    EXPECT_EQ(plot.curve(QStringLiteral("1"))->color, QColor(255, 140, 90));
    EXPECT_EQ(plot.curve(QStringLiteral("7"))->color, QColor(90, 180, 255));

    // Setting a known name replaces its points but keeps its place in the list and, with no colour
    // given, its colour. Symbol size and step are raised from 0 to 1.
    plot.setCurve(QStringLiteral("0"), {{2, 2}, {3, 3}}, std::nullopt, SimplePlotWidget::Circle, 0, 0);
    EXPECT_EQ(plot.curveNames().first(), QStringLiteral("0"));
    EXPECT_EQ(plot.curve(QStringLiteral("0"))->color, QColor(90, 180, 255));
    EXPECT_EQ(plot.curve(QStringLiteral("0"))->points.first(), QPointF(2, 2));
    EXPECT_EQ(plot.curve(QStringLiteral("0"))->symbolSize, 1);
    EXPECT_EQ(plot.curve(QStringLiteral("0"))->symbolStep, 1);
    // The upper limit of the symbol size is 64, and a negative step becomes 1. A colour that is
    // given replaces the old one.
    plot.setCurve(QStringLiteral("1"), {{0, 0}}, Qt::red, SimplePlotWidget::Square, 100, -3);
    EXPECT_EQ(plot.curve(QStringLiteral("1"))->symbolSize, 64);
    EXPECT_EQ(plot.curve(QStringLiteral("1"))->symbolStep, 1);
    EXPECT_EQ(plot.curve(QStringLiteral("1"))->color, QColor(Qt::red));

    double xLow = 0;
    double xHigh = 0;
    double yLow = 0;
    double yHigh = 0;
    ASSERT_TRUE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
    EXPECT_EQ(xHigh, 3.0);
    // Curve "0" alone reached x = 3, so the bound drops to 1 once it is gone.
    EXPECT_TRUE(plot.removeCurve(QStringLiteral("0")));
    EXPECT_FALSE(plot.removeCurve(QStringLiteral("0")));
    ASSERT_TRUE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
    EXPECT_EQ(xHigh, 1.0);
    plot.clearCurves();
    EXPECT_FALSE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
    // x and y are counted apart; a curve needs finite values of both.
    plot.setCurve(QStringLiteral("split"), {{1, kNaN}, {kNaN, 4}});
    ASSERT_TRUE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
    EXPECT_EQ(xLow, 1.0);
    EXPECT_EQ(yHigh, 4.0);
    // The curve exists but has no finite value, which counts as having no bounds.
    plot.setCurve(QStringLiteral("split"), {{kNaN, kNaN}});
    EXPECT_FALSE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
}

TEST_F(ShownPlot, AKeptCurveRepaintsNothingAndReplacingOneDoes)
{
    plot.setCurve(QStringLiteral("a"), {{0, 0}, {1, 1}}, QColor(Qt::green));
    plot.setCurve(QStringLiteral("b"), {{0, 1}, {1, 0}});
    settle();
    // The last argument, false, means that an existing curve is kept: points and colour of this
    // call are dropped, and no repaint is requested.
    plot.setCurve(QStringLiteral("a"), {{5, 5}, {6, 6}}, QColor(Qt::blue), SimplePlotWidget::NoSymbol, 3, 1, false);
    EXPECT_EQ(paintsNow(), 0);
    EXPECT_EQ(plot.curve(QStringLiteral("a"))->color, QColor(Qt::green));
    EXPECT_EQ(plot.curve(QStringLiteral("a"))->points.first(), QPointF(0, 0));

    plot.setCurve(QStringLiteral("a"), {{5, 5}, {6, 6}});
    EXPECT_EQ(paintsNow(), 1);
    EXPECT_EQ(plot.curve(QStringLiteral("a"))->color, QColor(Qt::green));
    EXPECT_EQ(plot.curveNames(), (QStringList{"a", "b"}));
}

TEST_F(ShownPlot, OnlyTheOutermostBatchRepaintsAndOnlyAfterAChange)
{
    plot.beginUpdate();
    plot.beginUpdate();
    plot.endUpdate();
    plot.endUpdate();
    EXPECT_EQ(paintsNow(), 0);

    // Two changes inside nested batches are held back by the inner end and come out as a single
    // paint at the outer one.
    plot.beginUpdate();
    plot.beginUpdate();
    plot.setTitle(QStringLiteral("Response"));
    plot.addMarker({});
    plot.endUpdate();
    EXPECT_EQ(paintsNow(), 0);
    plot.endUpdate();
    EXPECT_EQ(paintsNow(), 1);

    settle();
    plot.endUpdate();
    EXPECT_EQ(paintsNow(), 1) << "an end without a batch repaints";
    settle();
    // The stray end and the batch after it both ask for a repaint before paintsNow() delivers any,
    // so the requests merge into one paint.
    plot.endUpdate();
    plot.beginUpdate();
    plot.setGridVisible(false);
    plot.endUpdate();
    EXPECT_EQ(paintsNow(), 1);
}

TEST_F(ShownPlot, NonFinitePointsAreSkippedAndASinglePointIsNotDrawn)
{
    const QColor green(0, 255, 0);
    plot.setCurve(QStringLiteral("gap"), {{-1, -1}, {0, kNaN}, {1, 1}}, green);
    // Lies off the line y = x that the other curve draws, so green near it could come from this
    // point alone.
    plot.setCurve(QStringLiteral("dot"), {{-0.5, 0.5}}, green, SimplePlotWidget::NoSymbol);
    const QImage image = plot.grab().toImage();
    // The line runs on across the missing middle point.
    EXPECT_TRUE(greenNear(image, plot.mapToPixel({0.5, 0.5})));
    EXPECT_TRUE(greenNear(image, plot.mapToPixel({-0.5, -0.5})));
    EXPECT_FALSE(greenNear(image, plot.mapToPixel({-0.5, 0.5})));
    double xLow = 0;
    double xHigh = 0;
    double yLow = 0;
    double yHigh = 0;
    ASSERT_TRUE(plot.dataBounds(xLow, xHigh, yLow, yHigh));
    EXPECT_EQ(xLow, -1.0);
    EXPECT_EQ(yHigh, 1.0);
}

TEST_F(ShownPlot, AThousandPointCurveIsDrawnThroughItsPoints)
{
    // Drawn with fewer points and in runs: the line must still pass every sample.
    const auto wave = [](double x) { return 0.9 * std::sin(9 * x); };
    // 1001 samples over -1 to 1 lie 0.002 apart, so the probes below, 0.05 apart, fall on every
    // 25th sample. The amplitude of 0.9 keeps the wave inside the default y range.
    plot.setCurveFromFunction(QStringLiteral("wave"), wave, 1001, QColor(0, 255, 0), SimplePlotWidget::NoSymbol, 3, 1,
                              false, 0.05, std::pair{-1.0, 1.0});
    const QImage image = plot.grab().toImage();
    for (int i = 0; i <= 40; ++i) {
        const double x = -1.0 + i * 0.05;
        EXPECT_TRUE(greenNear(image, plot.mapToPixel({x, wave(x)}))) << x;
    }
    // The wave is 0 at x = 0; green here would mean that stray lines are drawn.
    EXPECT_FALSE(greenNear(image, plot.mapToPixel({0.0, 0.5})));
}

TEST_F(ShownPlot, MarkersAreRemovedByPositionAndTheirLabelsStayInside)
{
    SimplePlotWidget::Marker vertical;
    vertical.orientation = 1;
    vertical.position = 1.0;
    vertical.label = QStringLiteral("A rather long label");
    plot.addMarker(vertical);
    // Orientation and position must both match. The position has a small tolerance: 1e-6 away is a
    // miss, 5e-10 away is a hit.
    EXPECT_FALSE(plot.removeMarker(0, 1.0));
    EXPECT_FALSE(plot.removeMarker(1, 1.000001));
    settle();
    EXPECT_TRUE(plot.removeMarker(1, 1.0000000005));
    EXPECT_TRUE(plot.markers().isEmpty());
    EXPECT_EQ(paintsNow(), 1);

    // The marker is no longer in the plot; the box is computed from the marker passed in. At x =
    // 1.0, the right end of the range, the label has to be moved back inside.
    const QRectF area = plot.plotRect();
    const QRect box = plot.markerLabelBox(vertical);
    EXPECT_LE(box.right(), area.right());
    EXPECT_EQ(box.top(), static_cast<int>(area.top()) + 6);
    EXPECT_EQ(box.width(), QFontMetrics(plot.font()).boundingRect(vertical.label).width() + 8);

    // In a plot this narrow the left edge takes precedence and the box starts exactly there.
    plot.resize(box.width() + 60, 300);
    const QRect squeezed = plot.markerLabelBox(vertical);
    EXPECT_EQ(squeezed.left(), static_cast<int>(plot.plotRect().left()));

    SimplePlotWidget::Marker horizontal;
    horizontal.position = 0.0;
    horizontal.label = QStringLiteral("zero");
    EXPECT_EQ(plot.markerLabelBox(horizontal).left(), static_cast<int>(plot.plotRect().left()) + 6);
    // The label then leaves its line at mid-height for the top of the plot area.
    horizontal.labelAtTop = true;
    EXPECT_EQ(plot.markerLabelBox(horizontal).top(), static_cast<int>(plot.plotRect().top()) + 6);
}

} // namespace
