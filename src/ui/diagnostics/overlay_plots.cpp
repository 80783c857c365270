/*
 * Sets up three kinds of overlay plot and feeds them samples taken from runtime records.
 * styleOverlayPlot fixes the look, the channels and the vertical range; the append functions then
 * hand over a time with two values, in the order in which the channels were listed there. Values
 * are cleaned on the way: pedals are limited to 0..1 and slip angles folded to within a quarter
 * turn.
 */
#include "ui/diagnostics/overlay_plots.h"

#include "runtime/core/force_frame.h"
#include "runtime/core/to_ui_telemetry.h"
#include "runtime/core/under_oversteer_record.h"
#include "ui/diagnostics/transparent_plot_label.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Within 0..1, and 0 for a value that is not a number.
double overlayPedalValue(double value)
{
    // std::clamp would pass a value that is not a number through unchanged, since its comparisons
    // are false; infinities end at 0 or 1.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

OverlayRange defaultOverlayRange(OverlayPlotKind kind)
{
    switch (kind) {
    case OverlayPlotKind::ForceFeedback: return {-1.0, 1.0};
    case OverlayPlotKind::SlipAngles: return {-8.0, 8.0};
    case OverlayPlotKind::Pedals: return {0.0, 1.0};
    }
    // Reached for a value outside the enumeration, which gets the struct's own -1..1.
    return {};
}

void styleOverlayPlot(TransparentPlotLabel& plot, OverlayPlotKind kind)
{
    switch (kind) {
    case OverlayPlotKind::ForceFeedback:
        // The default look: blue background, magenta and cyan limit lines.
        plot.setTitle(QStringLiteral("FFB"));
        plot.setValueFormat(PlotValueFormat::withUnit(QString()));
        plot.setChannels({{QStringLiteral("Input"), QColor::fromRgba(0xffff0000)},
                          {QStringLiteral("Output"), QColor::fromRgba(0xffffff00)}});
        break;
    case OverlayPlotKind::SlipAngles:
        plot.setBackgroundColor(QColor(24, 24, 32));
        plot.setBackgroundAlpha(200);
        plot.setUpperLimitLineColor(QColor::fromRgba(0xff8a8f98));
        plot.setLowerLimitLineColor(QColor::fromRgba(0xff8a8f98));
        plot.setValueFormat(PlotValueFormat::withUnit(QStringLiteral("\u00b0")));
        plot.setTitle(QStringLiteral("Slip Angles"));
        plot.setChannels({{QStringLiteral("Front"), QColor::fromRgba(0xff00d4ff)},
                          {QStringLiteral("Rear"), QColor::fromRgba(0xffff7a00)}});
        break;
    case OverlayPlotKind::Pedals:
        plot.setBackgroundColor(QColor(95, 83, 95));
        plot.setBackgroundAlpha(200);
        plot.setAxisLabelsAlwaysShown(true);
        plot.setValueFormat(PlotValueFormat::percent());
        plot.setTitle(QStringLiteral("Pedals"));
        plot.setChannels({{QStringLiteral("Brake"), QColor::fromRgba(0xffff0000)},
                          {QStringLiteral("Throttle"), QColor::fromRgba(0xff2bd45f)}});
        break;
    }
    const OverlayRange range = defaultOverlayRange(kind);
    plot.setYAxisRange(range.min, range.max);
}


double overlaySlipAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return std::numeric_limits<double>::quiet_NaN();
    // Folding keeps the sign of the line's tilt: 350 becomes -10, 170 becomes 10, and 200 first
    // becomes -160 and then -20. Exactly 90 and -90 stay as they are.
    const double angle = std::remainder(degrees, 360.0); // -180..180
    if (angle > 90.0)
        return 180.0 - angle;
    if (angle < -90.0)
        return -180.0 - angle;
    return angle;
}

void appendForceSample(TransparentPlotLabel& plot, const fp::ForceFrame& frame)
{
    // Input first, then output: swapping the values here without swapping the channels would
    // exchange their colours and names.
    plot.appendSamples(static_cast<int64_t>(frame.time), {frame.rawForce, frame.force});
}

void appendSlipSample(TransparentPlotLabel& plot, const fp::UnderOversteerRecord& record)
{
    plot.appendSamples(record.time, {overlaySlipAngle(record.frontSignedSlip), overlaySlipAngle(record.rearSignedSlip)});
}

void appendPedalSample(TransparentPlotLabel& plot, const fp::ToUiTelemetry& telemetry)
{
    // Brake comes before throttle, as in the channel list, and the sample is placed at the
    // telemetry's receipt time.
    plot.appendSamples(telemetry.receiptNs,
                       {overlayPedalValue(telemetry.filteredBrake), overlayPedalValue(telemetry.filteredThrottle)});
}
