/*
 * Checks how raw telemetry becomes overlay samples: slip angles are folded, pedal values are
 * limited, and each plot kind gets its title, range, colours and channel names. The plots are
 * styled before samples are appended, and the stored values are read back through the plot's
 * renderer.
 */
#include "ui/diagnostics/overlay_plots.h"

#include "runtime/core/to_ui_telemetry.h"
#include "runtime/core/under_oversteer_record.h"
#include "ui/diagnostics/transparent_plot_label.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Asks for the latest possible time, which is past the newest sample and therefore yields the
// newest set. The result is empty when the plot has stored nothing.
std::vector<double> newestSet(const TransparentPlotLabel& plot)
{
    const SampleBracket bracket = plot.renderer().sampleBracket(std::numeric_limits<int64_t>::max());
    if (!bracket.found)
        return {};
    return std::vector<double>(bracket.firstValues, bracket.firstValues + bracket.valueCount);
}

TEST(OverlayPlots, SlipAnglesAreFoldedIntoNinetyDegrees)
{
    struct Case
    {
        double in;
        double out;
    };
    // 100 lies 10 degrees past the quarter turn and folds back to 80; 370 first loses a full turn
    // and gives 10.
    for (const Case& c : {Case{5.0, 5.0}, Case{-90.0, -90.0}, Case{100.0, 80.0}, Case{-170.0, -10.0},
                          Case{180.0, 0.0}, Case{370.0, 10.0}, Case{-725.0, -5.0}})
        EXPECT_DOUBLE_EQ(overlaySlipAngle(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(overlaySlipAngle(std::numeric_limits<double>::infinity())));
}

TEST(OverlayPlots, EachOverlayTakesItsLookAndItsSamples)
{
    TransparentPlotLabel slip;
    styleOverlayPlot(slip, OverlayPlotKind::SlipAngles);
    EXPECT_EQ(slip.title(), QStringLiteral("Slip Angles"));
    EXPECT_EQ(slip.yMin(), -8.0);
    EXPECT_EQ(slip.backgroundAlpha(), 200);
    ASSERT_EQ(slip.channels().size(), 2u);
    EXPECT_EQ(slip.channels()[1].name, QStringLiteral("Rear"));
    fp::UnderOversteerRecord record;
    record.time = 1000;
    record.frontSignedSlip = 3.5;
    record.rearSignedSlip = -175.0;
    slip.show(); // a hidden overlay takes nothing
    appendSlipSample(slip, record);
    EXPECT_EQ(newestSet(slip), (std::vector<double>{3.5, -5.0}));

    TransparentPlotLabel pedals;
    styleOverlayPlot(pedals, OverlayPlotKind::Pedals);
    EXPECT_EQ(pedals.readout().axisLabelText(1.0), QStringLiteral("100%"));
    fp::ToUiTelemetry telemetry;
    telemetry.receiptNs = 2000;
    // Out of range on purpose: 1.7 is stored as 1.0, and the NaN throttle below as 0.0.
    telemetry.filteredBrake = 1.7;
    telemetry.filteredThrottle = std::nan("");
    pedals.show();
    appendPedalSample(pedals, telemetry);
    EXPECT_EQ(newestSet(pedals), (std::vector<double>{1.0, 0.0}));

    TransparentPlotLabel ffb;
    styleOverlayPlot(ffb, OverlayPlotKind::ForceFeedback);
    EXPECT_EQ(ffb.backgroundColor(), QColor(Qt::blue)) << "the default look";
    EXPECT_EQ(ffb.channels()[0].name, QStringLiteral("Input"));
}

} // namespace
