#pragma once

// A wide antialiased stroke drawn straight into a premultiplied image, for the EQ graph's curves
// that change on every energies step. Qt outlines such a stroke and fills the outline with its
// general rasteriser, which costs far more than the few pixels along the path need; here each
// flattened piece of the path visits only the pixels within its reach and gives each the area of
// it the stroke covers, pieces joined by the largest coverage. The result matches Qt's drawing
// of the same path and pen to a few levels of alpha.

#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>

// Strokes path, moved by shift, with pen into image (Format_ARGB32_Premultiplied, as transparent
// where the stroke reaches as the caller wants it), inside clip; each pixel gets colour, a
// premultiplied opaque colour, scaled by its coverage, unless it already holds more. Returns
// false and draws nothing for what it does not draw as Qt does: a pen that is not solid, dashed,
// not wider than a pixel or with a brush other than a plain colour; a closed subpath; a subpath
// of length zero; an SVG miter join at a corner, or a miter past its limit; corners closer
// together than the pen's width and a few pixels.
bool rasteriseStroke(QImage& image, const QPainterPath& path, const QPen& pen, QPointF shift, const QRect& clip,
                     QRgb colour);
