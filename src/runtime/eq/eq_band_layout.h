#pragma once

// Where EQ band centres go: the default layout for a band count, recognising a stored layout as
// that default, clamping centres into a range, and the band-edge check that every accepted
// layout passes. One implementation for the EQ view, the main window's EQ panel and the preset
// and profile readers, so a layout accepted in one place is accepted in all. Pure functions.

#include <QList>

#include <optional>

// The count - 1 evenly spaced interior points of [a, b]; empty for a count below 2.
QList<double> linearInteriorPoints(int count, double a, double b);

// The count - 1 interior points of [a, b] spaced by equal ratios; empty for a count below 2.
// a and b must be positive.
QList<double> logInteriorPoints(int count, double a, double b);

// One centre per band between the split points: the geometric mean of the band's two edges.
QList<double> eqBandCentersFromEdges(const QList<double>& points, double fMin, double fMax);

// The default centres of count bands over (fMin, fMax); empty unless 2 <= count <= 16 and
// 0 < fMin < fMax, both finite.
QList<double> defaultEqBandCenters(int count, double fMin, double fMax, bool linear);

// The split points of that default layout; empty under the same conditions.
QList<double> defaultEqCrossovers(int count, double fMin, double fMax, bool linear);

// The recomputed default layout when centers are it within fp::nearlyEqual, else nothing. The
// exact values come back so that a kept layout is exactly the generated one.
std::optional<QList<double>> matchDefaultEqCenters(const QList<double>& centers, int count, bool linear, double fMin,
                                                   double fMax);

// Centres pulled a hair inside (fMin, fMax), when they then pass the band-edge check.
std::optional<QList<double>> clampCentersIntoRange(const QList<double>& centers, double fMin, double fMax);

// The band-edge check: the crossovers (geometric means of neighbouring centres) of ascending
// centres at least 0.1 Hz apart, each strictly inside (fMin, fMax) and strictly increasing.
// Fewer than two centres give an empty list; any violation gives nothing.
std::optional<QList<double>> eqCrossoverFrequencies(const QList<double>& centers, double fMin, double fMax);

// Every centre inside [fMin, fMax] and the band-edge check passes.
bool eqBandCentresValid(const QList<double>& centers, double fMin, double fMax);
