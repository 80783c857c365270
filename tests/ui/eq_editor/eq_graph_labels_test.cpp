/*
 * Pins down the exact texts and rectangles that the EQ graph's label functions return. The
 * functions are called directly with numbers and rectangles, so no view is built. Tables drive the
 * frequency, factor and handle-label checks, and a trace per row tells which input failed; gain
 * texts and caption positions are compared one by one.
 */
#include "ui/eq_editor/eq_graph_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The function pointer lets one loop run formatters that share a signature, with the function
// chosen per row.
struct TextCase
{
    QString (*format)(double);
    double value;
    const char* text;
};

TEST(EqGraphLabels, FrequencyAndFactorTextsFollowTheirRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several rows sit where rounding changes the form: 999.9999999999999 would print as 1000.00
    // with two decimals, so it must already read "1 kHz", while 999.0 stays in Hz. Short texts
    // keep a decimal at 1500 ("1.5k") but drop it at 12345 ("12k"). A negative factor reads as
    // zero.
    const TextCase cases[] = {
        {formatFrequencyCompact, 2.5, "2.5"},
        {formatFrequencyCompact, 10.0, "10"},
        {formatFrequencyCompact, 0.005, "0.005"},
        {formatFrequencyCompact, 48.25, "48.25"},
        {formatFrequencyCompact, 1500.0, "1.5k"},
        {formatFrequencyShort, 0.5, "0.5"},
        {formatFrequencyShort, 48.4, "48"},
        {formatFrequencyShort, 1500.0, "1.5k"},
        {formatFrequencyShort, 2000.0, "2k"},
        {formatFrequencyShort, 12345.0, "12k"},
        {formatFrequencyWithUnit, 12.345, "12.35 Hz"},
        {formatFrequencyWithUnit, 1500.0, "1.5 kHz"},
        {formatFrequencyWithUnit, 999.9999999999999, "1 kHz"},
        {formatFrequencyWithUnit, 999.0, "999.00 Hz"},
        {formatFrequencyAdaptive, 0.75, "0.75 Hz"},
        {formatFrequencyAdaptive, 5.24, "5.2 Hz"},
        {formatFrequencyAdaptive, 96.0, "96 Hz"},
        {formatFrequencyAdaptive, 2500.0, "2.5 kHz"},
        {formatFrequencyAdaptive, nan, "? Hz"},
        {formatGainFactor, 1.0, "1x"},
        {formatGainFactor, 0.5, "0.5x"},
        {formatGainFactor, 0.25, "0.25x"},
        {formatGainFactor, 2.512, "2.5x"},
        {formatGainFactor, 10.0, "10x"},
        {formatGainFactor, 0.999, "1x"},
        {formatGainFactor, -3.0, "0x"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.format(c.value), QString::fromUtf8(c.text));
    }
}

TEST(EqGraphLabels, GainTextsCarrySignAndUnitOnlyInDb)
{
    EXPECT_EQ(formatGainText(6.0, false, 1, true), QStringLiteral("+6.0 dB"));
    EXPECT_EQ(formatGainText(-3.25, false, 2, false), QStringLiteral("-3.25 dB"));
    EXPECT_EQ(formatGainText(6.0, false, 1, false), QStringLiteral("6.0 dB"));
    // Zero takes no plus sign even when a sign is asked for.
    EXPECT_EQ(formatGainText(0.0, false, 1, true), QStringLiteral("0.0 dB"));
    // A decimal count of -1 still gives one decimal place.
    EXPECT_EQ(formatGainText(2.0, false, -1, true), QStringLiteral("+2.0 dB"));
    // In linear display 6 dB is 10^(6/20), about 1.995, which rounds to 2x; the sign request has
    // no effect.
    EXPECT_EQ(formatGainText(6.0, true, 1, true), QStringLiteral("2x"));
}

TEST(EqGraphLabels, HandleLabelGoesAboveThenBelowThenBeside)
{
    const QSizeF size(40.0, 20.0);
    struct Case
    {
        const char* where;
        QRectF plot; // in the handle's coordinates: the node is at the origin
        QRectF expected;
    };
    // The first row centres the 40 wide label on the node and ends it 9.5 above. With the plot's
    // top at -10 the label cannot start at -29.5, so it goes below. A plot 24 high leaves only the
    // sides, 15.5 away from the node; the right one needs 55.5 and the fourth plot ends at 10. An
    // empty rectangle means no place was found.
    const Case cases[] = {
        {"above", {-300.0, -200.0, 600.0, 400.0}, {-20.0, -29.5, 40.0, 20.0}},
        {"below near the top", {-300.0, -10.0, 600.0, 400.0}, {-20.0, 9.5, 40.0, 20.0}},
        {"right in a low plot", {-300.0, -12.0, 600.0, 24.0}, {15.5, -10.0, 40.0, 20.0}},
        {"left at the right edge", {-300.0, -12.0, 310.0, 24.0}, {-55.5, -10.0, 40.0, 20.0}},
        {"no side fits", {-25.0, -12.0, 50.0, 24.0}, {}},
        {"plot smaller than the label", {-10.0, -5.0, 20.0, 10.0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(placeHandleLabel(c.plot, size), c.expected);
    }
}

TEST(EqGraphLabels, CaptionMovesIntoThePlotWithoutRoomAbove)
{
    const QRectF widget(0.0, 0.0, 400.0, 200.0);
    // A 14 high caption fits over a plot that starts at 30, so it begins 4 from the widget's edge;
    // over one that starts at 10 it does not, and it takes the plot's left edge.
    EXPECT_EQ(captionLeft(QRectF(50.0, 30.0, 300.0, 140.0), widget, 14.0), 4.0);
    EXPECT_EQ(captionLeft(QRectF(50.0, 10.0, 300.0, 180.0), widget, 14.0), 50.0);
}

} // namespace
