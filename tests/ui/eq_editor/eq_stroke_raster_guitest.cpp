#include "ui/eq_editor/eq_stroke_raster.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr QRgb kStrokeTestColour = 0xffb4ffb4;

QPen strokeTestPen(double width, Qt::PenCapStyle cap = Qt::SquareCap, Qt::PenJoinStyle join = Qt::BevelJoin)
{
    QPen pen(QColor::fromRgba(kStrokeTestColour), width);
    pen.setCosmetic(true);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    return pen;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

QPainterPath levelLikeCurve(double width, double height, int cubics, double x0, double y0)
{
    const auto point = [&](int k) {
        k = std::clamp(k, 0, cubics);
        const double x = x0 + width * k / cubics;
        return QPointF(x, y0 + height * (0.5 + 0.45 * std::sin(k * 1.7 + 0.3)));
    };
    QPainterPath curve(point(0));
    for (int i = 0; i < cubics; ++i)
        curve.cubicTo(point(i) + (point(i + 1) - point(i - 1)) / 6.0, point(i + 1) - (point(i + 2) - point(i)) / 6.0,
                      point(i + 1));
    return curve;
}

struct StrokeDifference
{
    int largest = 0;
    QPoint where;
    double mean = 0.0;
    int drawn = 0;
};

// Qt's drawing of the path with the pen; at scale, drawn that many times larger and averaged back
// over each pixel, which takes Qt's flattening of curves and round ends far below a pixel: the
// stroke's true shape, to a level or two of alpha.
QImage drawnByQt(const QPainterPath& path, const QPen& pen, QSize size, QRect clip, int scale)
{
    QImage big(size * scale, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter painter(&big);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setClipRect(clip);
        QPen wide = pen;
        wide.setWidthF(pen.widthF() * scale);
        painter.setPen(wide);
        painter.drawPath(path);
    }
    if (scale == 1)
        return big;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            int sum = 0;
            for (int j = 0; j < scale; ++j) {
                for (int i = 0; i < scale; ++i)
                    sum += qAlpha(big.pixel(x * scale + i, y * scale + j));
            }
            const int alpha = (sum + scale * scale / 2) / (scale * scale);
            image.setPixel(x, y, qRgba(alpha, alpha, alpha, alpha));
        }
    }
    return image;
}

// The alpha of one image against another's, over the pixels either covers.
StrokeDifference alphaDifference(const QImage& expected, const QImage& actual)
{
    StrokeDifference difference;
    long total = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const int a = qAlpha(expected.pixel(x, y));
            const int b = qAlpha(actual.pixel(x, y));
            if (a == 0 && b == 0)
                continue;
            const int d = std::abs(a - b);
            ++difference.drawn;
            total += d;
            if (d > difference.largest) {
                difference.largest = d;
                difference.where = QPoint(x, y);
            }
        }
    }
    difference.mean = difference.drawn > 0 ? static_cast<double>(total) / difference.drawn : 0.0;
    return difference;
}

struct StrokeCase
{
    const char* name;
    QPainterPath path;
    QPen pen;
    // The largest and the mean difference of alpha, of 255, allowed from Qt's drawing as it is,
    // whose own flattening of curves and round ends strays up to a quarter of a pixel; and from
    // the stroke's true shape.
    int largestFromQt;
    double meanFromQt;
    int largestFromShape;
    QRect clip = QRect(0, 0, 200, 120);
};

TEST(EqStrokeRaster, DrawsWhatQtDrawsForTheGraphsStrokes)
{
    QPainterPath markers;
    for (double x : {30.25, 90.5, 150.75}) {
        markers.moveTo(x - 12.0, 60.4);
        markers.lineTo(x + 12.0, 60.4);
        markers.moveTo(x, 60.4 - 2.4);
        markers.lineTo(x, 60.4 + 2.4);
    }
    QPainterPath steep(QPointF(40.3, 110.0));
    steep.cubicTo(QPointF(44.0, 10.0), QPointF(46.0, 10.0), QPointF(60.7, 8.0));
    const StrokeCase cases[] = {
        {"horizontal", polyline({{10.3, 20.6}, {180.7, 20.6}}), strokeTestPen(2.5), 3, 1.0, 2},
        {"vertical", polyline({{50.5, 5.2}, {50.5, 110.9}}), strokeTestPen(3.0), 3, 1.0, 2},
        {"whole pixels", polyline({{10.0, 40.0}, {150.0, 40.0}}), strokeTestPen(3.0), 3, 1.0, 2},
        {"45 degrees", polyline({{10.2, 10.7}, {110.2, 110.7}}), strokeTestPen(2.5), 8, 1.0, 3},
        {"30 degrees", polyline({{5.1, 100.3}, {185.6, 4.4}}), strokeTestPen(2.5, Qt::FlatCap), 8, 2.5, 3},
        {"round caps", polyline({{3.7, 50.1}, {196.2, 61.8}}), strokeTestPen(2.5, Qt::RoundCap), 20, 1.0, 3},
        {"level curve", levelLikeCurve(190.0, 100.0, 10, 4.5, 8.0), strokeTestPen(2.5), 75, 7.0, 12},
        {"steep cubic", steep, strokeTestPen(2.5), 30, 5.5, 8},
        {"peak markers", markers, strokeTestPen(3.0, Qt::RoundCap), 30, 4.0, 4},
        {"glow", levelLikeCurve(190.0, 100.0, 6, 4.5, 8.0), strokeTestPen(6.0), 75, 4.5, 12},
        {"bevel corner", polyline({{20.3, 100.2}, {90.6, 20.4}, {180.1, 90.8}}), strokeTestPen(3.0), 55, 1.5, 3},
        {"miter corner", polyline({{20.3, 100.2}, {60.6, 20.4}, {180.1, 50.8}}),
         strokeTestPen(6.0, Qt::SquareCap, Qt::MiterJoin), 8, 1.0, 3},
        {"sharp miter", polyline({{20.3, 100.2}, {100.6, 60.4}, {20.1, 30.8}}),
         strokeTestPen(6.0, Qt::SquareCap, Qt::MiterJoin), 8, 1.0, 3},
        {"round corner", polyline({{20.3, 30.2}, {120.6, 30.4}, {60.1, 100.8}}),
         strokeTestPen(6.0, Qt::RoundCap, Qt::RoundJoin), 15, 1.0, 14},
        {"round u-turn", polyline({{20.3, 60.2}, {100.6, 65.4}, {20.1, 50.8}}),
         strokeTestPen(4.0, Qt::FlatCap, Qt::RoundJoin), 95, 1.5, 3},
        {"bevel u-turn", polyline({{20.3, 60.2}, {100.6, 65.4}, {20.1, 50.8}}), strokeTestPen(4.0), 110, 1.5, 3},
        {"partly outside", levelLikeCurve(260.0, 140.0, 8, -30.0, -10.0), strokeTestPen(2.5), 55, 6.0, 12,
         QRect(10, 8, 170, 100)},
    };
    const QSize size(200, 120);
    for (const StrokeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage ours(size, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::transparent);
        ASSERT_TRUE(rasteriseStroke(ours, c.path, c.pen, QPointF(), c.clip, kStrokeTestColour));
        const StrokeDifference fromQt = alphaDifference(drawnByQt(c.path, c.pen, size, c.clip, 1), ours);
        const StrokeDifference fromShape = alphaDifference(drawnByQt(c.path, c.pen, size, c.clip, 8), ours);
        std::printf("%-15s from Qt: largest %2d at (%3d, %3d), mean %.2f; from the shape: largest %2d at (%3d, %3d), "
                    "mean %.2f; %d pixels\n",
                    c.name, fromQt.largest, fromQt.where.x(), fromQt.where.y(), fromQt.mean, fromShape.largest,
                    fromShape.where.x(), fromShape.where.y(), fromShape.mean, fromShape.drawn);
        EXPECT_GT(fromShape.drawn, 100);
        EXPECT_LE(fromQt.largest, c.largestFromQt);
        EXPECT_LE(fromQt.mean, c.meanFromQt);
        EXPECT_LE(fromShape.largest, c.largestFromShape);
        EXPECT_LE(fromShape.mean, 1.0);
        // Nothing outside the area.
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (!c.clip.contains(x, y)) {
                    ASSERT_EQ(qAlpha(ours.pixel(x, y)), 0) << x << ", " << y;
                }
            }
        }
    }
}

TEST(EqStrokeRaster, DrawsOnlyInsideItsAreaForPathsFarBeyondIt)
{
    QPainterPath far;
    far.moveTo(-1e6, 5.0);
    far.lineTo(1e6, 40.0);
    far.moveTo(20.0, -3e5);
    far.cubicTo(1e7, 30.0, -1e7, 30.0, 40.0, 3e5);
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRect area(8, 8, 40, 40);
    ASSERT_TRUE(rasteriseStroke(image, far, strokeTestPen(3.0, Qt::RoundCap), QPointF(0.5, 0.25), area,
                                kStrokeTestColour));
    int inside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (!area.contains(x, y)) {
                ASSERT_EQ(alpha, 0) << x << ", " << y;
            }
            inside += alpha > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 0);
}

TEST(EqStrokeRaster, LeavesToQtWhatItDoesNotDraw)
{
    QPen dashed = strokeTestPen(2.5);
    dashed.setStyle(Qt::DashLine);
    QPen gradient = strokeTestPen(2.5);
    gradient.setBrush(QLinearGradient(0.0, 0.0, 10.0, 0.0));
    QPainterPath closed = polyline({{10.0, 10.0}, {50.0, 10.0}, {30.0, 40.0}});
    closed.closeSubpath();
    const QPainterPath line = polyline({{10.0, 10.0}, {50.0, 12.0}});
    struct Refused
    {
        const char* name;
        QPainterPath path;
        QPen pen;
    };
    const Refused cases[] = {
        {"dashed", line, dashed},
        {"gradient", line, gradient},
        {"hairline", line, strokeTestPen(1.0)},
        {"closed", closed, strokeTestPen(2.5)},
        {"close corners", polyline({{10.0, 10.0}, {14.0, 14.0}, {18.0, 10.0}, {22.0, 14.0}}), strokeTestPen(3.0)},
        {"miter past its limit", polyline({{20.3, 60.2}, {100.6, 65.4}, {20.1, 50.8}}),
         strokeTestPen(4.0, Qt::SquareCap, Qt::MiterJoin)},
        {"beyond any screen", polyline({{10.0, 10.0}, {1e12, 12.0}}), strokeTestPen(2.5)},
        {"svg miter corner", polyline({{10.0, 10.0}, {50.0, 10.0}, {30.0, 40.0}}),
         strokeTestPen(3.0, Qt::SquareCap, Qt::SvgMiterJoin)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        EXPECT_FALSE(rasteriseStroke(image, c.path, c.pen, QPointF(), image.rect(), kStrokeTestColour));
        // Nothing drawn: the caller draws it all with Qt.
        QImage blank(64, 64, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        EXPECT_EQ(image, blank);
    }
    // A lone point is no stroke, for Qt either.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPainterPath point = polyline({{10.0, 10.0}, {10.0, 10.0}});
    EXPECT_TRUE(rasteriseStroke(image, point, strokeTestPen(3.0, Qt::RoundCap), QPointF(), image.rect(),
                                kStrokeTestColour));
    EXPECT_EQ(image, drawnByQt(point, strokeTestPen(3.0, Qt::RoundCap), image.size(), image.rect(), 1));
}

} // namespace
