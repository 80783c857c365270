/*
 * Holds rasteriseStroke to two promises: a stroke it accepts matches the true shape in alpha, and
 * one it refuses leaves the image untouched. The first test feeds it a few fixed strokes and then
 * random ones, and compares each drawn image pixel by pixel with one that Qt paints enlarged and
 * trueShape averages down. The second walks a table of inputs that each break a condition, and
 * expects false and an unchanged image. Both build their pens with strokeTestPen, so a refusal can
 * be put down to what the case changes.
 */
#include "ui/eq_editor/eq_stroke_raster.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Opaque, so the alpha of a drawn pixel is its coverage from 0 to 255, and the premultiplied form
// of the colour is the same value.
constexpr QRgb kStrokeTestColour = 0xffb4ffb4;
constexpr int kTrueShapeScale = 8;

QPen strokeTestPen(double width, Qt::PenCapStyle cap = Qt::SquareCap)
{
    QPen pen(QColor::fromRgba(kStrokeTestColour), width);
    pen.setCosmetic(true);
    pen.setCapStyle(cap);
    return pen;
}

// The stroke's true shape: Qt's drawing at eight times the size, where its flattening strays a
// thirty-second of a pixel, averaged back over each pixel.
QImage trueShape(const QPainterPath& path, const QPen& pen, QSize size, QRect clip)
{
    const int scale = kTrueShapeScale;
    QImage big(size * scale, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels of big are read below.
        QPainter painter(&big);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        // Set after scale, so the clip is in small-image pixels: QRect(6, 5, 50, 36) covers 400 by
        // 288 big pixels from (48, 40). Its edges fall between whole blocks of 8 by 8, so no
        // averaged pixel mixes inside and outside.
        painter.setClipRect(clip);
        QPen wide = pen;
        // A cosmetic pen ignores the painter's scale, so the width is enlarged by hand: 2.5 px
        // becomes 20 px in the big image.
        wide.setWidthF(pen.widthF() * scale);
        painter.setPen(wide);
        painter.drawPath(path);
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // One sum for each output column, reset for each output row. A sum reaches at most 64 * 255 =
    // 16320.
    std::vector<int> sums(static_cast<std::size_t>(size.width()));
    for (int y = 0; y < size.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j < scale; ++j) {
            const auto* row = reinterpret_cast<const QRgb*>(big.constScanLine(y * scale + j));
            for (int x = 0; x < size.width() * scale; ++x)
                sums[static_cast<std::size_t>(x / scale)] += qAlpha(row[x]);
        }
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Adding half the divisor rounds to nearest: a pixel half covered sums to 32 * 255 =
            // 8160, and (8160 + 32) / 64 gives 128.
            const int alpha = (sums[static_cast<std::size_t>(x)] + scale * scale / 2) / (scale * scale);
            // The colour channels only have to be valid premultiplied values, since the comparison
            // reads nothing but alpha.
            out[x] = qRgba(alpha, alpha, alpha, alpha);
        }
    }
    return image;
}

QImage blankImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Control points at one and two thirds of the way keep the cubic on the straight line and its
// speed even. With from equal to to, all four points coincide.
QPainterPath straightCubic(QPointF from, QPointF to)
{
    QPainterPath path(from);
    path.cubicTo(from + (to - from) / 3.0, from + (to - from) * 2.0 / 3.0, to);
    return path;
}

// A curve through points as the level curve is built: a uniform Catmull-Rom spline.
QPainterPath catmullRom(const std::vector<QPointF>& points)
{
    const int last = static_cast<int>(points.size()) - 1;
    // Indices past either end repeat the end point, so the first and last segments need no case of
    // their own. The points must not be empty, as the clamp needs last to be at least 0.
    const auto at = [&](int k) { return points[static_cast<std::size_t>(std::clamp(k, 0, last))]; };
    QPainterPath path(at(0));
    // The handles on both sides of an inner point are mirrored, so the cubics join without a
    // corner. For points (4, 30), (20, 12), (40, 26) the handle at the middle one is (36, -4) / 6
    // = (6, -0.67): the first cubic's second control point is (14, 12.67), the next cubic's first
    // is (26, 11.33).
    for (int i = 0; i < last; ++i)
        path.cubicTo(at(i) + (at(i + 1) - at(i - 1)) / 6.0, at(i + 1) - (at(i + 2) - at(i)) / 6.0, at(i + 1));
    return path;
}

struct StrokeShape
{
    QPainterPath path;
    QPen pen;
    QRect clip;
};

// Shapes of the kind the rasteriser draws: straight cubics in every direction, single cubics that
// bend once or twice, and level curves through a few points, 1.5 to 8 px wide, with either cap,
// some cut by the clip. Some bend too sharply or turn back, and are left to Qt.
StrokeShape randomShape(std::mt19937& random, QSize size)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A random point at least margin away from each edge of the image; a margin of 0 allows the
    // whole image.
    const auto inside = [&](double margin) {
        return QPointF(margin + unit(random) * (size.width() - 2.0 * margin),
                       margin + unit(random) * (size.height() - 2.0 * margin));
    };
    StrokeShape shape;
    shape.pen = strokeTestPen(1.5 + 6.5 * unit(random), unit(random) < 0.5 ? Qt::SquareCap : Qt::RoundCap);
    // One shape in five gets the inset clip, which in a 64 by 48 image leaves columns 6 to 55 and
    // rows 5 to 40.
    shape.clip = unit(random) < 0.8 ? QRect(QPoint(0, 0), size) : QRect(6, 5, size.width() - 14, size.height() - 12);
    // About 40 % straight cubics, 30 % single free cubics and 30 % splines.
    const double kind = unit(random);
    if (kind < 0.4) {
        const QPointF from = inside(6.0);
        const double angle = unit(random) * 2.0 * std::numbers::pi;
        // Lengths run from 0.5 to 40.5 px, so a stroke may be shorter than its pen is wide, or run
        // out of the image.
        const double length = 0.5 + unit(random) * 40.0;
        shape.path = straightCubic(from, from + length * QPointF(std::cos(angle), std::sin(angle)));
    } else if (kind < 0.7) {
        shape.path = QPainterPath(inside(6.0));
        shape.path.cubicTo(inside(0.0), inside(0.0), inside(6.0));
    } else {
        std::vector<QPointF> points;
        const int count = 2 + static_cast<int>(unit(random) * 6.0);
        // Each x is moved by at most 0.3 of a step, so the points run left to right with at least
        // 0.7 of a step between them. With 4 points in 64 px a step is 14 px and the smallest gap
        // 9.8 px.
        for (int k = 0; k < count; ++k)
            points.emplace_back(4.0 + (size.width() - 8.0) * (k + 0.3 * unit(random)) / count,
                                6.0 + unit(random) * (size.height() - 12.0));
        shape.path = catmullRom(points);
    }
    return shape;
}

// A thousand random shapes of the kind it draws are drawn as their true shape is, within the
// tolerance the header states, and nowhere outside the clip; the shapes it leaves to Qt, it leaves
// undrawn. The first ones are strokes it once drew wrongly: a square cap that leaked a row of
// full pixels behind the start, and the end of a curve.
TEST(EqStrokeRaster, DrawsRandomShapesOfItsKindAsTheirTrueShapeWithinItsTolerance)
{
    const QSize size(64, 48);
    // With y pointing down, this direction is left and down: the 30 px stroke ends near (15.7,
    // 56.8), below the image.
    const double leakAngle = 146.19 / 180.0 * std::numbers::pi;
    const QPointF leakStart(40.648, 40.065);
    QPainterPath curveEnd(QPointF(26.8, 28.3));
    curveEnd.cubicTo(24.5, 16.6, 110.9, 73.6, -8.7, 55.5);
    // These are tried before any random shape, and the straight one must stay first, because the
    // loop asserts that the first shape is not refused.
    std::vector<StrokeShape> known = {
        {straightCubic(leakStart, leakStart + 30.0 * QPointF(std::cos(leakAngle), std::sin(leakAngle))),
         strokeTestPen(3.0), QRect(QPoint(0, 0), size)},
        {curveEnd, strokeTestPen(5.41), QRect(QPoint(0, 0), size)},
        {curveEnd, strokeTestPen(5.41, Qt::RoundCap), QRect(QPoint(0, 0), size)},
    };
    // The fixed seed repeats the same shapes on each run of a build, so the index in a failure's
    // trace leads back to its shape.
    std::mt19937 random(20240611);
    int drawn = 0;
    int tried = 0;
    // Counts strokes drawn, not tried, so refusals cannot thin out the comparison. The limit on
    // tries ends the loop if too many are refused.
    while (drawn < 1000) {
        ASSERT_LT(tried, 4000) << "too few of the shapes are of the kind it draws";
        const auto index = static_cast<std::size_t>(tried);
        const StrokeShape shape = index < known.size() ? known[index] : randomShape(random, size);
        SCOPED_TRACE(tried);
        ++tried;
        QImage ours = blankImage(size);
        if (!rasteriseStroke(ours, shape.path, shape.pen, QPointF(), shape.clip, kStrokeTestColour)) {
            // tried has already been advanced, so 1 means the shape at index 0.
            ASSERT_NE(tried, 1) << "a straight stroke is of its kind";
            ASSERT_EQ(ours, blankImage(size));
            continue;
        }
        ++drawn;
        const QImage expected = trueShape(shape.path, shape.pen, size, shape.clip);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int alpha = qAlpha(ours.pixel(x, y));
                if (!shape.clip.contains(x, y)) {
                    // Exactly zero is asked for here, because the tolerance below would let a
                    // faint spill past the clip through.
                    ASSERT_EQ(alpha, 0) << "outside the clip at " << x << ", " << y;
                }
                ASSERT_LE(std::abs(alpha - qAlpha(expected.pixel(x, y))), kEqStrokeAlphaTolerance)
                    << "at " << x << ", " << y;
            }
        }
    }
}

// Everything but the level curve's kind is left to Qt: false, and nothing drawn.
TEST(EqStrokeRaster, LeavesEverythingElseToQtUndrawn)
{
    const QSize size(64, 48);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QPainterPath curve = catmullRom({{4.0, 30.0}, {20.0, 12.0}, {40.0, 26.0}, {60.0, 18.0}});
    const auto pen = [](double width, Qt::PenCapStyle cap = Qt::SquareCap) { return strokeTestPen(width, cap); };
    QPen dashed = pen(2.5);
    dashed.setStyle(Qt::DashLine);
    QPen gradient = pen(2.5);
    gradient.setBrush(QLinearGradient(0.0, 0.0, 10.0, 0.0));
    QPainterPath line(QPointF(4.0, 4.0));
    line.lineTo(50.0, 30.0);
    // Two crosses, each a horizontal and a vertical line with its own moveTo, so the path holds
    // four subpaths and no cubic.
    QPainterPath markers;
    for (const double x : {15.0, 35.0}) {
        markers.moveTo(x - 8.0, 20.0);
        markers.lineTo(x + 8.0, 20.0);
        markers.moveTo(x, 18.0);
        markers.lineTo(x, 22.0);
    }
    QPainterPath twoCurves = curve;
    twoCurves.addPath(curve.translated(0.0, 10.0));
    // Closed by ending on its start point, without a call to closeSubpath.
    QPainterPath closed(QPointF(10.0, 10.0));
    closed.cubicTo(40.0, 0.0, 40.0, 40.0, 10.0, 10.0);
    // The first cubic arrives heading up and right, and the second leaves heading down and right,
    // so the direction jumps at (30, 10).
    QPainterPath corner = straightCubic({5.0, 40.0}, {30.0, 10.0});
    corner.cubicTo(40.0, 20.0, 50.0, 30.0, 60.0, 40.0);
    // The crossed control points bring the speed to zero in both x and y at t = 0.5, at the point
    // (30, 11.25), where the curve has no direction.
    QPainterPath cusp(QPointF(10.0, 30.0));
    cusp.cubicTo(50.0, 5.0, 10.0, 5.0, 50.0, 30.0);
    // The spline climbs 40 px and falls again within 8 px of width.
    QPainterPath sharpPeak = catmullRom({{4.0, 44.0}, {20.0, 44.0}, {24.0, 4.0}, {28.0, 44.0}, {60.0, 44.0}});
    // Both handles at the join (32, 2) point along the same horizontal, so there is no corner;
    // what is tested is the heading swinging from right to left and back.
    QPainterPath spiral(QPointF(32.0, 24.0));
    spiral.cubicTo(60.0, 24.0, 60.0, 2.0, 32.0, 2.0);
    spiral.cubicTo(4.0, 2.0, 4.0, 46.0, 40.0, 46.0);
    const auto at = [](QPointF p) { return straightCubic(p, {40.0, 30.0}); };
    const QPainterPath huge = straightCubic({-1e300, 5.0}, {1e300, 40.0});
    // The defaults are those of a call that is accepted, so a case states only what it changes,
    // plus any members before it. The size is written out again because a local class cannot use
    // the function's variables.
    struct Refused
    {
        const char* name;
        QPainterPath path;
        QPen pen;
        QPointF shift = {};
        QRect clip = QRect(0, 0, 64, 48);
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
        QRgb colour = kStrokeTestColour;
    };
    // The clip at x = 70 has a size of its own but shares no pixel with the 64 px wide image. The
    // 20 px pen is set against a clip only 16 px high.
    const Refused cases[] = {
        {"a dashed pen", curve, dashed},
        {"a gradient", curve, gradient},
        {"a flat cap", curve, pen(2.5, Qt::FlatCap)},
        {"a pen narrower than 1.5 px", curve, pen(1.4)},
        {"a pen of no width", curve, pen(0.0)},
        {"a width not a number", curve, pen(nan)},
        {"an infinite width", curve, pen(infinity)},
        {"a pen wider than the clip", curve, pen(20.0), {}, QRect(0, 0, 64, 16)},
        {"an empty clip", curve, pen(2.5), {}, QRect(70, 0, 10, 10)},
        {"an image of another format", curve, pen(2.5), {}, QRect(0, 0, 64, 48), QImage::Format_RGB32},
        // Its caps would lose up to half their alpha.
        {"a translucent colour", curve, pen(2.5), {}, QRect(0, 0, 64, 48), QImage::Format_ARGB32_Premultiplied,
         qPremultiply(qRgba(180, 255, 180, 128))},
        {"a line", line, pen(2.5)},
        {"the peak markers", markers, pen(3.0, Qt::RoundCap)},
        {"two subpaths", twoCurves, pen(2.5)},
        {"a closed curve", closed, pen(2.5)},
        {"a corner where two cubics meet", corner, pen(2.5)},
        {"a cusp", cusp, pen(2.5)},
        {"a bend sharper than the pen allows", sharpPeak, pen(2.5)},
        {"a curve that turns back", spiral, pen(2.5)},
        {"a point not a number", at({nan, 10.0}), pen(2.5)},
        {"an infinite point", at({10.0, -infinity}), pen(2.5)},
        {"a point beyond any screen", at({1e12, 10.0}), pen(2.5)},
        {"a shift not a number", curve, pen(2.5), {nan, 0.0}},
        {"an infinite width on a huge cubic", huge, pen(infinity)},
        {"an empty path", QPainterPath(), pen(2.5)},
        {"a lone point", QPainterPath(QPointF(10.0, 10.0)), pen(2.5, Qt::RoundCap)},
        {"a cubic of one point", straightCubic({10.0, 10.0}, {10.0, 10.0}), pen(2.5, Qt::RoundCap)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(size, c.format);
        image.fill(Qt::transparent);
        // A copy of the image itself, not a blankImage, since one case uses another pixel format.
        const QImage before = image;
        EXPECT_FALSE(rasteriseStroke(image, c.path, c.pen, c.shift, c.clip, c.colour));
        EXPECT_EQ(image, before);
    }
    // The same curve with a plain pen is its to draw.
    QImage image = blankImage(size);
    // Without this, a rasteriser that refused every call would pass the whole table.
    EXPECT_TRUE(rasteriseStroke(image, curve, pen(2.5), QPointF(), image.rect(), kStrokeTestColour));
    EXPECT_NE(image, blankImage(size));
}

} // namespace
