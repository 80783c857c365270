#pragma once

// The level curve's stroke, drawn straight into a premultiplied image. The curve moves on every
// energies step, and Qt outlines a wide stroke and fills the outline with its general rasteriser,
// at two to three times the cost of giving the few pixels along the curve their area under it.
//
// It draws one open subpath of cubics that bends smoothly all along (no corner or cusp, no bend
// tighter than a circle 2.5 px wider than the pen) and runs one way along an axis, as the level
// curve runs along the frequency axis, with a solid pen of one opaque colour from 1.5 px wide to
// as wide as the clip and a square or a round cap. Everything else is left to QPainter: lines,
// several subpaths, corners, a curve that turns back, flat caps, dashes, a translucent colour.
//
// No pixel's alpha strays more than kEqStrokeAlphaTolerance of 255 from the stroke's true coverage
// (Qt's drawing at eight times the size, averaged back over each pixel). Qt's own drawing at the
// image's size strays up to about 100, where its flattening of the outline does.

#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>

constexpr int kEqStrokeAlphaTolerance = 20;

// Strokes path, moved by shift, with pen into image (Format_ARGB32_Premultiplied, transparent
// where the stroke reaches), inside clip: each pixel gets colour, an opaque colour, scaled by its
// coverage, unless it already holds more. A cap's pixels are raised by what their coverage adds
// to the alpha they hold, which only an opaque colour's alpha tells, so a translucent colour is
// refused. Returns false, with nothing drawn, for what it does not draw (see above) and for a
// point or a width that is not finite or lies farther out than any screen; all that is checked
// before any of the work.
bool rasteriseStroke(QImage& image, const QPainterPath& path, const QPen& pen, QPointF shift, const QRect& clip,
                     QRgb colour);
