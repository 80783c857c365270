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

    bool operator==(const EqFrequencyGridLine&) const = default;
};

// A horizontal gain line; an empty label draws the line only.
struct EqGainTick
{
    double y = 0.0;
    bool major = false;
    QString label;

    bool operator==(const EqGainTick&) const = default;
};

// A text centred on anchorX, placed in rect.
struct EqAxisLabel
{
    double anchorX = 0.0;
    QRectF rect;
    QString text;

    bool operator==(const EqAxisLabel&) const = default;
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

// Whether two states draw the same grid, axes, labels and badge; the heat strip and the visible
// centres, which only say what lies beneath them, are not compared.
inline bool drawsSameGrid(const EqGridRenderState& a, const EqGridRenderState& b)
{
    return a.plotRect == b.plotRect && a.widgetRect == b.widgetRect && a.font == b.font && a.gainMinDb == b.gainMinDb
           && a.gainMaxDb == b.gainMaxDb && a.gainsInDb == b.gainsInDb && a.gridColor == b.gridColor
           && a.statusText == b.statusText && a.frequencyLines == b.frequencyLines && a.gainTicks == b.gainTicks
           && a.frequencyLabels == b.frequencyLabels && a.bandLabels == b.bandLabels;
}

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
