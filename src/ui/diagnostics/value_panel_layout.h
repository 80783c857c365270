#pragma once

// The value panel of an overlay plot: one row per channel in the lower left corner, with the
// channel's name, a bar from zero to the current value and the value as text. Laid out once per
// change of the window (size, format, channels, axis labels); its bars are painted on every frame
// from the readout, its texts when they are renewed. UI thread only.

#include "app/appearance/ui_scale.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <span>
#include <vector>

class OverlayValueReadout;
class QFontMetricsF;
class QPainter;
class QWidget;

struct ValuePanelLayout
{
    QFont font;
    QColor textColour;
    QColor fillColour;
    QRectF panelRect;
    std::vector<QString> names; // elided, one per row shown; empty: no panel
    double nameX = 0.0;
    double barX = 0.0;
    double barWidth = 0.0;
    double valueX = 0.0;
    double valueWidth = 0.0;
    double rowTop = 0.0;
    double rowHeight = 0.0;
    double rowPitch = 0.0;
    double baselineOffset = 0.0;
    double barHeight = 0.0;
    double markerWidth = 0.0;
    double markerHeight = 0.0;
    double cornerRadius = 0.0;
    QSize widgetSize;
};

// What the window knows that the panel's place and size depend on.
struct ValuePanelInputs
{
    const QWidget* widget = nullptr; // its screen scales the font
    UiScale scale;
    QFont font;
    double axisLabelPointSize = 11.0;
    std::span<const QString> names;
    QSize widgetSize;
    bool titleShown = false;
    double titleBaseline = 0.0;
    double titleDescent = 0.0;
    std::span<const QRect> axisLabelRects;
    int axisLabelReserve = 0; // advance of "0%" in the axis-label font plus the label margin
    QColor background;
};

// Black over a light background (luminance 0.299 R + 0.587 G + 0.114 B above 128), else white.
QColor textColourOver(const QColor& background);

ValuePanelLayout layoutValuePanel(const ValuePanelInputs& inputs, const OverlayValueReadout& readout);
// The width the value texts need: the widest possible one, or a wider one shown now.
double valueColumnWidth(const OverlayValueReadout& readout, const QFontMetricsF& metrics);
// The panel is painted in three parts that change at different paces, in this order: the base
// (the rounded fill, the names and the bars' tracks) changes with the layout and when the data
// goes stale; the bars and the zero markers with every value; the value texts when renewed.
void paintValuePanelBase(QPainter& painter, const ValuePanelLayout& layout, std::span<const QColor> colours, bool stale);
void paintValuePanelBars(QPainter& painter, const ValuePanelLayout& layout, const OverlayValueReadout& readout,
                         std::span<const QColor> colours, bool stale);
void paintValuePanelTexts(QPainter& painter, const ValuePanelLayout& layout, const OverlayValueReadout& readout,
                          bool stale);
// Where the value texts are painted.
QRectF valuePanelTextsRect(const ValuePanelLayout& layout);
