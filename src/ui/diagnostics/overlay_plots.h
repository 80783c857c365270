#pragma once

// The three overlay plots the program shows over the game (force feedback, slip angles, pedals):
// how each is titled, styled and ranged, and what a pedal sample looks like. The main window and
// the engine demo both build their overlays from here.

class TransparentPlotLabel;

namespace fp {
struct ForceFrame;
struct ToUiTelemetry;
struct UnderOversteerRecord;
} // namespace fp

enum class OverlayPlotKind
{
    ForceFeedback, // the game's force in and the force out
    SlipAngles,    // front and rear, degrees
    Pedals,        // brake and throttle, 0..1
};

struct OverlayRange
{
    double min = -1.0;
    double max = 1.0;
};

OverlayRange defaultOverlayRange(OverlayPlotKind kind);
// Title, value format, channels with their colours, background, limit lines and the default range.
void styleOverlayPlot(TransparentPlotLabel& plot, OverlayPlotKind kind);
// A slip angle for the slip overlay: folded into -90..90 degrees (a car sliding backwards shows
// its angle to the road, not 180 less it); not a number when it is not finite, which breaks the line.
double overlaySlipAngle(double degrees);

// What each overlay draws from the runtime's records: the game's force and the output force; the
// front and rear signed slip angles; brake and throttle.
void appendForceSample(TransparentPlotLabel& plot, const fp::ForceFrame& frame);
void appendSlipSample(TransparentPlotLabel& plot, const fp::UnderOversteerRecord& record);
void appendPedalSample(TransparentPlotLabel& plot, const fp::ToUiTelemetry& telemetry);
