#pragma once

// The three overlay plots the program shows over the game (force feedback, slip angles, pedals):
// how each is titled, styled and ranged, and what a pedal sample looks like. The main window and
// the engine demo both build their overlays from here.

class TransparentPlotLabel;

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
// A pedal reading for the pedals overlay: within 0..1, and 0 for a value that is not a number.
double overlayPedalValue(double value);
