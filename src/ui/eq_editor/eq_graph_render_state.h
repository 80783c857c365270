#pragma once

// What the EQ graph's grid item paints: a value record the view rebuilds and the item copies, so
// a paint never reads the view's half-updated state. GUI thread only.

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <cstdint>

// A vertical grid line of the frequency axis.
struct EqFrequencyGridLine
{
    double x = 0.0;
    bool major = false;
};

// A horizontal gain line; an empty label draws the line only.
struct EqGainTick
{
    double y = 0.0;
    bool major = false;
    QString label;
};

// A text centred on anchorX, placed in rect.
struct EqAxisLabel
{
    double anchorX = 0.0;
    QRectF rect;
    QString text;
};

struct EqGridRenderState
{
    QRectF plotRect;
    QRectF widgetRect;
    QFont font;
    double gainMinDb = -24.0;
    double gainMaxDb = 24.0;
    bool gainsInDb = true;
    QColor gridColor;
    QPixmap heatStrip;
    QList<double> visibleCentersHz;
    QString statusText;
    QList<EqFrequencyGridLine> frequencyLines;
    QList<EqGainTick> gainTicks;
    QList<EqAxisLabel> frequencyLabels;
    QList<EqAxisLabel> bandLabels;
};

// Everything the tick and label lists depend on; a change of any field rebuilds them.
struct EqTickLayoutKey
{
    double fMinHz = 0.0;
    double fMaxHz = 0.0;
    double gainMinDb = 0.0;
    double gainMaxDb = 0.0;
    QRectF plotRect;
    QRectF widgetRect;
    double viewStartFactor = 1.0;
    bool logFrequencyAxis = false;
    bool gainsInDb = false;
    uint64_t topologyGeneration = 0;

    bool operator==(const EqTickLayoutKey&) const = default;
};
