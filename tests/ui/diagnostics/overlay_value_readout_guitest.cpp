/*
 * Checks the numbers shown beside a plot: how values become texts and bar positions, when they are
 * renewed, and where the panel holding them is placed. The readout looks up its values in an
 * OverlayTraceRenderer at the display time, so it follows the trace and not the newest sample.
 * markSampleSet tells it when data arrived, which decides when it counts as stale or quiet. The
 * panel layout depends on the readout together with the names, the font, the widget size and the
 * axis labels.
 */
#include "ui/diagnostics/overlay_value_readout.h"

#include "ui/diagnostics/overlay_trace_renderer.h"
#include "ui/diagnostics/value_panel_layout.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cmath>
#include <vector>

namespace {

constexpr int64_t kReadoutT0 = 50'000 * kMs;

OverlayValueReadout readoutWith(PlotValueFormat format, double min, double max, std::size_t channels = 1)
{
    OverlayValueReadout readout;
    readout.setChannelCount(channels);
    readout.setFormat(std::move(format));
    readout.setRange(min, max);
    return readout;
}

TEST(OverlayValueReadout, FormatsValuesAndAxisLabels)
{
    const OverlayValueReadout plain = readoutWith(PlotValueFormat(), -1.0, 1.0);
    EXPECT_EQ(plain.formatValue(0.4237, 2, false, true), QStringLiteral("+0.42"));
    EXPECT_EQ(plain.formatValue(-1.0, 2, false, true), QStringLiteral("-1.00"));
    EXPECT_EQ(plain.formatValue(0.0, 2, false, true), QStringLiteral("0.00"));
    // The sign is chosen after rounding: -0.001 becomes 0.00 at two decimals and loses its minus.
    EXPECT_EQ(plain.formatValue(-0.001, 2, false, true), QStringLiteral("0.00")) << "no sign on a zero";
    EXPECT_EQ(plain.formatValue(std::nan(""), 2, false, true), QStringLiteral("-"));
    EXPECT_EQ(plain.axisLabelText(1.0), QStringLiteral("+1"));
    EXPECT_EQ(plain.axisLabelText(0.0), QStringLiteral("0"));
    // Stands for the widest text the range can give, here a sign, one digit and two decimals.
    EXPECT_EQ(plain.widthTemplate(), QStringLiteral("+0.00"));

    const OverlayValueReadout percent = readoutWith(PlotValueFormat::percent(), 0.0, 1.0);
    EXPECT_EQ(percent.formatValue(0.873, 0, false, true), QStringLiteral("87%"));
    EXPECT_EQ(percent.axisLabelText(1.0), QStringLiteral("100%"));
    EXPECT_EQ(percent.axisLabelText(0.0), QStringLiteral("0%"));
    // The range 0 to 1 reaches 100%, which takes three digits, and has no negative values, so no
    // place is kept for a sign.
    EXPECT_EQ(percent.widthTemplate(), QStringLiteral("000%"));

    const OverlayValueReadout degrees = readoutWith(PlotValueFormat::withUnit(QStringLiteral("\u00b0")), -8.0, 8.0);
    EXPECT_EQ(degrees.formatValue(2.5, 2, false, true), QStringLiteral("+2.50\u00b0"));
    EXPECT_EQ(degrees.axisLabelText(-8.0), QStringLiteral("-8")) << "no unit on the axis";

    const OverlayValueReadout positive = readoutWith(PlotValueFormat(), 0.0, 1.0);
    EXPECT_EQ(positive.formatValue(0.5, 2, false, true), QStringLiteral("0.50")) << "no + without negatives";
}

TEST(OverlayValueReadout, DigitCountsAreClampedAndBadRangesIgnored)
{
    PlotValueFormat many;
    // Decimals are held between 0 and 6, so 9 becomes 6 and the -1 below becomes 0.
    many.decimals = 9;
    many.axisDecimals = -1;
    OverlayValueReadout readout = readoutWith(many, -1.0, 1.0);
    EXPECT_EQ(readout.format().decimals, 6);
    EXPECT_EQ(readout.format().axisDecimals, 0);

    // The ranges are empty, inverted, too wide and not a number. From -1e308 to 1e308 the
    // difference overflows a double to infinity. A refused range leaves the previous one in place.
    for (const auto& [min, max] : {std::pair{1.0, 1.0}, std::pair{2.0, 1.0}, std::pair{-1e308, 1e308},
                                   std::pair{std::nan(""), 1.0}}) {
        readout.setRange(min, max);
        EXPECT_EQ(readout.yMin(), -1.0);
        EXPECT_EQ(readout.yMax(), 1.0);
    }
}

TEST(OverlayValueReadout, InterpolatesAtTheDisplayTimeAndClampsTheBar)
{
    OverlayTraceRenderer renderer;
    renderer.setChannelCount(1);
    const double a[] = {1.0};
    const double b[] = {2.0};
    renderer.appendSamples(kReadoutT0, a);
    renderer.appendSamples(kReadoutT0 + 10 * kMs, b);
    // 4 ms of the 10 ms between the samples gives 1.0 + 0.4 * (2.0 - 1.0) = 1.4, and in the range
    // 0 to 10 that is position 0.14.
    const auto between = interpolateChannelValue(renderer.sampleBracket(kReadoutT0 + 4 * kMs), 0, kReadoutT0 + 4 * kMs, 0.0, 10.0);
    ASSERT_TRUE(between.has_value());
    EXPECT_DOUBLE_EQ(between->value, 1.4);
    EXPECT_DOUBLE_EQ(between->position, 0.14);
    const auto past = interpolateChannelValue(renderer.sampleBracket(kReadoutT0 + 50 * kMs), 0, kReadoutT0 + 50 * kMs, 0.0, 10.0);
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(past->value, 2.0) << "past the newest: the newest";

    // 1.5 in -1..1: the text says so, the bar stops at its end.
    OverlayTraceRenderer over;
    over.setChannelCount(1);
    const double high[] = {1.5};
    over.appendSamples(kReadoutT0, high);
    OverlayValueReadout readout = readoutWith(PlotValueFormat(), -1.0, 1.0);
    readout.markSampleSet(kReadoutT0);
    // 30 ms on, the display time has reached the only sample, so its value can be shown and
    // refresh reports a change.
    EXPECT_TRUE(readout.refresh(over, kReadoutT0 + 30 * kMs));
    EXPECT_EQ(readout.valueText(0), QStringLiteral("+1.50"));
    EXPECT_EQ(readout.barPosition(0), 1.0);
    // The readout has one channel; an index beyond it gives the same text as a missing value.
    EXPECT_EQ(readout.valueText(3), QStringLiteral("-"));

    const double gap[] = {std::nan("")};
    over.appendSamples(kReadoutT0 + 40 * kMs, gap);
    // Two seconds later the display time is at the NaN set, which has neither a number nor a bar.
    readout.refresh(over, kReadoutT0 + 2000 * kMs);
    EXPECT_EQ(readout.valueText(0), QStringLiteral("-"));
    EXPECT_FALSE(readout.barPosition(0).has_value());
}

TEST(OverlayValueReadout, TextsChangeAtMostTenTimesASecondAndOnceMoreWhenTheDataStops)
{
    // With the longest delay the trace is still catching up when the data stops.
    OverlayTraceRenderer renderer;
    renderer.setChannelCount(1);
    renderer.setDisplayDelay(500);
    OverlayValueReadout readout = readoutWith(PlotValueFormat(), -1.0, 1.0);
    const int64_t last = kReadoutT0 + 1000 * kMs;
    std::vector<int64_t> renewals;
    int64_t sample = kReadoutT0;
    for (int64_t now = kReadoutT0; now <= kReadoutT0 + 1600 * kMs; now += 16 * kMs) {
        // Delivers the samples due by this frame and stops at last. The value rises from 0 to 1
        // over that second, so the text has a reason to change throughout.
        for (; sample <= std::min(now, last); sample += 10 * kMs) {
            const double value[] = {double(sample - kReadoutT0) / (1000.0 * kMs)};
            renderer.appendSamples(sample, value);
            readout.markSampleSet(sample);
        }
        if (readout.refresh(renderer, now))
            renewals.push_back(now);
    }
    ASSERT_GE(renewals.size(), 3u);
    // Half a second after last is 1500 ms, and the first 16 ms frame from there on is at 1504 ms,
    // inside the limits below.
    const int64_t final = renewals.back();
    EXPECT_GE(final, last + 500 * kMs);
    EXPECT_LT(final, last + 516 * kMs) << "the final renewal comes with the first paint after half a second";
    EXPECT_LT(final - renewals[renewals.size() - 2], 100 * kMs) << "it does not wait for the 100 ms";
    // (The first value reaches the display time half a second in and is shown at once.)
    for (std::size_t i = 1; i + 1 < renewals.size(); ++i) {
        // Leaves out the renewals around the first value, which does not wait for the interval.
        // The loop bound leaves out the final one for the same reason.
        if (renewals[i - 1] > kReadoutT0 + 520 * kMs) {
            // Times are in nanoseconds, so this demands at least 100 ms.
            EXPECT_GT(renewals[i] - renewals[i - 1], 99'999'999) << (renewals[i] - kReadoutT0) / kMs;
        }
    }
    // The delay of 500 ms has passed too, so the trace has reached the last sample and the text
    // that stays is its value.
    EXPECT_EQ(readout.valueText(0), QStringLiteral("+1.00"));
    EXPECT_TRUE(readout.isStale(final));
    EXPECT_TRUE(readout.isQuiet(final));
    EXPECT_FALSE(readout.isStale(last + 100 * kMs));
}

// Supplies the layout with seven names and a readout of seven channels, so that the tests vary
// only the widget size, the number of names and the axis labels.
class ValuePanelLayoutTest : public ::testing::Test
{
protected:
    ValuePanelInputs inputs(std::span<const QString> names, QSize size) const
    {
        ValuePanelInputs in;
        in.font = QApplication::font();
        in.names = names;
        in.widgetSize = size;
        in.axisLabelReserve = 30;
        in.background = QColor(Qt::blue);
        return in;
    }

    OverlayValueReadout readout = readoutWith(PlotValueFormat(), -1.0, 1.0, 7);
    std::vector<QString> names{QStringLiteral("One"),  QStringLiteral("Two"), QStringLiteral("Three"),
                               QStringLiteral("Four"), QStringLiteral("Five"), QStringLiteral("Six"),
                               QStringLiteral("Seven")};
};

TEST_F(ValuePanelLayoutTest, RowsThatDoNotFitAreDropped)
{
    const ValuePanelLayout tall = layoutValuePanel(inputs(names, QSize(500, 600)), readout);
    ASSERT_EQ(tall.names.size(), 7u);
    EXPECT_EQ(tall.textColour, QColor(Qt::white)) << "over a dark background";
    // Room for two rows and a half.
    const int height = int(2.5 * tall.rowPitch) + 4 + 8 + 4;
    // The half row leaves no room for a third, so only the first two names remain. Dropping starts
    // from the end of the list, and the panel still ends 4 px above the bottom edge.
    const ValuePanelLayout low = layoutValuePanel(inputs(names, QSize(500, height)), readout);
    ASSERT_EQ(low.names.size(), 2u);
    EXPECT_EQ(low.names[1], QStringLiteral("Two"));
    EXPECT_DOUBLE_EQ(low.panelRect.bottom(), height - 4.0) << "at the bottom";
    // When not even one row fits, the layout comes back without names, and so does one for a
    // widget with too little width.
    EXPECT_TRUE(layoutValuePanel(inputs(names, QSize(500, 10)), readout).names.empty());
    EXPECT_TRUE(layoutValuePanel(inputs(names, QSize(60, 600)), readout).names.empty()) << "too narrow";
}

TEST_F(ValuePanelLayoutTest, ThePanelMovesRightOfALabelItWouldCover)
{
    const std::span<const QString> two(names.data(), 2);
    const ValuePanelLayout free = layoutValuePanel(inputs(two, QSize(500, 150)), readout);
    ASSERT_FALSE(free.names.empty());
    // Without labels in the way the panel starts after the 30 px kept for them, plus a margin of
    // 4.
    EXPECT_DOUBLE_EQ(free.panelRect.left(), 30.0 + 4.0);

    // The panel sits at the bottom of the 150 px, so the upper label, at 10 to 24, is clear of it.
    // The lower one, at 130 to 144, is not, and it ends at 8 + 70 = 78.
    const std::vector<QRect> labels{QRect(8, 10, 40, 14), QRect(8, 130, 70, 14)};
    ValuePanelInputs covered = inputs(two, QSize(500, 150));
    covered.axisLabelRects = labels;
    const ValuePanelLayout moved = layoutValuePanel(covered, readout);
    ASSERT_FALSE(moved.names.empty());
    EXPECT_DOUBLE_EQ(moved.panelRect.left(), 78.0 + 4.0) << "right of the bottom label only";
}

} // namespace
