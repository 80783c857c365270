#pragma once

// The EQ graph's texts and the placement rules its labels share. No state: the graph, its hover
// readout and its menus all format through these.

#include "ui/eq_editor/eq_graph_render_state.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QFontMetricsF;

// Bottom and band-centre labels: 2.5, 10, 0.005, 48.25, 1.5k.
QString formatFrequencyCompact(double hz);
// 0.5, 48, 1.5k, 2k, 12k.
QString formatFrequencyShort(double hz);
// 12.35 Hz, 1.5 kHz.
QString formatFrequencyWithUnit(double hz);
// 0.75 Hz, 5.2 Hz, 96 Hz; "? Hz" for no number.
QString formatFrequencyAdaptive(double hz);
// 1x, 0.5x, 0.25x, 2.5x, 10x; a negative factor reads 0x.
QString formatGainFactor(double factor);
// +6.0 dB, -3.25 dB; the factor of the gain when linear.
QString formatGainText(double db, bool linear, int decimals, bool plusSign);

// The font at factor times its point size, at least atLeastPt; a pixel-sized font as it is.
QFont scaledFont(QFont font, double factor, double atLeastPt);

// The status badge at the plot's bottom left: its font from the view's, and its rectangle around
// text in that font. The region labels keep clear of its top.
QFont statusBadgeFont(const QFont& viewFont);
QRectF statusBadgeRect(const QRectF& plot, const QFontMetricsF& metrics, const QString& text);

// Where the "Hz" caption and the band-centre strip start: inside the plot's left edge when there
// is no room for a strip above the plot.
double captionLeft(const QRectF& plot, const QRectF& widget, double fontHeight);

// Appends text centred on anchorX inside strip unless it would not fit or would come within 4 px
// of a label already placed: earlier labels win.
void placeAxisLabel(QList<EqAxisLabel>& labels, const QRectF& strip, const QFontMetricsF& metrics, double anchorX,
                    const QString& text);

// Where a handle's gain label goes, in the handle's coordinates (node at the origin): above,
// below, right or left of the node, the first that lies inside the plot; null when none does.
QRectF placeHandleLabel(const QRectF& plotInItem, const QSizeF& size);
