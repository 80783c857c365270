/*
 * Draws curves, markers and bands into a plot area inside fixed margins, with ticks at round
 * values. Setters store state and ask for a repaint, which beginUpdate and endUpdate can gather
 * into one. Curves live by name in curves_, and curveOrder_ holds the same names in drawing order;
 * both must change together. Visible ranges are set directly or fitted to the data, and mapToPixel
 * turns them into pixels for everything paintEvent draws within the plot area.
 */
#include "ui/widgets/simple_plot_widget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Bounds the tick loop when the step is tiny against the range.
constexpr int kMaxTicks = 4096;
// Floor for spans and steps, which keeps divisions and logarithms away from zero.
constexpr double kTiny = 1e-12;

const std::array<QColor, 7> kPalette{QColor(90, 180, 255),  QColor(255, 140, 90), QColor(120, 220, 120),
                                     QColor(240, 200, 80),  QColor(210, 140, 220), QColor(255, 90, 120),
                                     QColor(140, 210, 210)};

QPen linePen(const QColor& color, double width, Qt::PenStyle style)
{
    return QPen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
}

// An axis whose ends are exactly equal gets the span a .. a + 1, widened by 5 % on each side.
void widenEmptyRange(double& low, double& high)
{
    if (low != high)
        return;
    constexpr double kSpan = 1.0;
    const double pad = std::max(kSpan * 0.05, kTiny);
    high = low + kSpan + pad;
    low -= pad;
}

// Equal values v, v become v -+ max(|v| x 10 %, 0.001), so a flat curve gets a visible span.
void widenFlatValues(double& low, double& high)
{
    if (low != high)
        return;
    const double g = std::max(std::abs(low) * 0.1, 0.001);
    low -= g;
    high += g;
}

// The bounds start inverted, low at +infinity and high at -infinity, so the first value compared
// replaces them. They mean nothing until valid is set.
struct Extremes
{
    bool valid = false;
    double xLow = std::numeric_limits<double>::infinity();
    double xHigh = -std::numeric_limits<double>::infinity();
    double yLow = std::numeric_limits<double>::infinity();
    double yHigh = -std::numeric_limits<double>::infinity();
};

// x and y are filtered apart: a point with a finite x and a non-finite y still counts for x.
std::optional<Extremes> curveExtremes(const SimplePlotWidget::Curve& curve)
{
    Extremes e;
    bool anyX = false;
    bool anyY = false;
    for (const QPointF& p : curve.points) {
        if (std::isfinite(p.x())) {
            e.xLow = std::min(e.xLow, p.x());
            e.xHigh = std::max(e.xHigh, p.x());
            anyX = true;
        }
        if (std::isfinite(p.y())) {
            e.yLow = std::min(e.yLow, p.y());
            e.yHigh = std::max(e.yHigh, p.y());
            anyY = true;
        }
    }
    // A curve needs a finite value on both axes; with finite x values alone it would leave y at
    // infinity.
    if (!anyX || !anyY)
        return std::nullopt;
    e.valid = true;
    return e;
}

void merge(Extremes& into, const Extremes& from)
{
    into.xLow = std::min(into.xLow, from.xLow);
    into.xHigh = std::max(into.xHigh, from.xHigh);
    into.yLow = std::min(into.yLow, from.yLow);
    into.yHigh = std::max(into.yHigh, from.yHigh);
    into.valid = true;
}

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Projects p onto the line and clamps the foot to the segment; if a equals b, this is the distance
// to that point. For a = (0,0), b = (10,0) and p = (5,0.2), t is 0.5 and the result 0.04.
// simplifyLine compares that with 0.0625 and may leave p out.
double squaredDistanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    const double t = lengthSquared > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
    const QPointF offset = p - (a + t * ab);
    return QPointF::dotProduct(offset, offset);
}

// A curve of a thousand points across a few hundred pixels is stroked with the points that shape
// it: a point is left out while every point since the last one kept lies within a quarter pixel
// of the line that would replace them. Runs are capped so a long straight line stays linear.
void simplifyLine(const QPolygonF& line, QPolygonF& kept)
{
    constexpr double kTolerancePx = 0.25;
    constexpr qsizetype kLongestRun = 64;
    kept.clear();
    if (line.size() < 3) {
        kept = line;
        return;
    }
    kept.append(line.first());
    qsizetype anchor = 0;
    for (qsizetype i = 1; i + 1 < line.size(); ++i) {
        // Each step checks the whole run since the anchor again, so the cap also limits the work
        // per point.
        bool fits = i - anchor < kLongestRun;
        for (qsizetype j = anchor + 1; fits && j <= i; ++j)
            fits = squaredDistanceToSegment(line.at(j), line.at(anchor), line.at(i + 1)) <= kTolerancePx * kTolerancePx;
        // The line from the anchor to point i was accepted one step earlier, or they are
        // neighbours, so i is the furthest point that can safely end the run.
        if (!fits) {
            kept.append(line.at(i));
            anchor = i;
        }
    }
    kept.append(line.last());
}

// Qt's raster engine strokes a wide antialiased line that spans the plot several times slower
// than the same line in short runs. Round caps and joins make the runs meet exactly as one line
// would; only an opaque line may be split, as a translucent one would darken where runs overlap.
void strokeLine(QPainter& painter, const QPolygonF& line, bool opaque)
{
    constexpr qsizetype kSegmentsPerRun = 16;
    if (!opaque) {
        painter.drawPolyline(line);
        return;
    }
    // Neighbouring runs share a point, or gaps would appear: 40 points are drawn as 0 to 16, 16 to
    // 32 and 32 to 39.
    for (qsizetype start = 0; start + 1 < line.size(); start += kSegmentsPerRun)
        painter.drawPolyline(line.constData() + start, static_cast<int>(std::min(kSegmentsPerRun + 1, line.size() - start)));
}

// h is half the symbol's extent, so a symbolSize of 3 covers 6 pixels. Pixel y grows downwards,
// which puts the triangle's tip at y - h.
void drawSymbol(QPainter& painter, int symbol, QPointF at, double h)
{
    const double x = at.x();
    const double y = at.y();
    switch (symbol) {
    case SimplePlotWidget::Circle:
        painter.drawEllipse(QRectF(x - h, y - h, 2 * h, 2 * h));
        break;
    case SimplePlotWidget::Square:
        painter.drawRect(QRectF(x - h, y - h, 2 * h, 2 * h));
        break;
    case SimplePlotWidget::Triangle: {
        const QPointF corners[] = {{x, y - h}, {x - h, y + h}, {x + h, y + h}};
        painter.drawPolygon(corners, 3, Qt::OddEvenFill);
        break;
    }
    case SimplePlotWidget::DiagonalCross:
        painter.drawLine(QPointF(x - h, y - h), QPointF(x + h, y + h));
        painter.drawLine(QPointF(x - h, y + h), QPointF(x + h, y - h));
        break;
    case SimplePlotWidget::Plus:
        painter.drawLine(QPointF(x - h, y), QPointF(x + h, y));
        painter.drawLine(QPointF(x, y - h), QPointF(x, y + h));
        break;
    default:
        break;
    }
}

} // namespace

namespace vantorel::widgets {

double niceTickStep(double value)
{
    double a = std::abs(value);
    if (!std::isfinite(a))
        a = 1.0;
    // Zero would give a logarithm of minus infinity.
    a = std::max(a, kTiny);
    // Splits the value into a power of ten and a factor from 1 to just under 10, then rounds the
    // factor to 1, 2, 5 or 10. For 0.25, p is 0.1 and r is 2.5, giving 0.2; for 80, p is 10 and r
    // is 8, giving 100.
    const double p = std::pow(10.0, std::floor(std::log10(a)));
    const double r = a / p;
    if (r <= 1.5)
        return p;
    if (r <= 3.5)
        return 2 * p;
    if (r <= 7.5)
        return 5 * p;
    return 10 * p;
}

QList<double> tickPositions(double step, double end1, double end2)
{
    QList<double> positions;
    const double lo = std::min(end1, end2);
    const double hi = std::max(end1, end2);
    if (!std::isfinite(step) || step <= 0 || !std::isfinite(lo) || !std::isfinite(hi))
        return positions;
    // The first multiple of step at or above the lower end: step 0.2 over -0.3 to 0.5 starts at
    // -0.2 and gives -0.2, 0, 0.2 and 0.4.
    const double first = std::ceil(lo / step) * step;
    // A millionth of a step of slack keeps a tick on the upper end that rounding has pushed just
    // past it.
    const double last = hi + step * 1e-6;
    int i = 0;
    for (; i < kMaxTicks; ++i) {
        // Computed from the index and not by repeated addition, so rounding errors do not pile up
        // along the axis.
        const double at = std::fma(static_cast<double>(i), step, first);
        if (at > last)
            break;
        positions.append(at);
    }
    const bool cutShort = i == kMaxTicks && std::fma(static_cast<double>(i), step, first) <= last;
    // If no multiple falls inside, the ends serve as ticks: step 5 between 6 and 8 gives 6 and 8.
    // If the cap cut the loop short, the ends are added after the ticks found so far.
    if (positions.isEmpty() || cutShort) {
        positions.append(lo);
        if (hi != lo)
            positions.append(hi);
    }
    return positions;
}

QString formatTickValue(double value, double step)
{
    // A tick meant to be zero can come out as rounding noise. With step 0.1, anything within 1e-10
    // of zero prints as "0" and not as something like 1e-17.
    const double tolerance = std::abs(step) > 0 ? std::abs(step) * 1e-9 : kTiny;
    if (std::abs(value) <= tolerance)
        return QStringLiteral("0");
    return QString::number(value, 'g', 6);
}

} // namespace vantorel::widgets

using vantorel::widgets::formatTickValue;
using vantorel::widgets::niceTickStep;
using vantorel::widgets::tickPositions;

SimplePlotWidget::SimplePlotWidget(QWidget* parent)
    : QWidget(parent)
    , gridPen_(QColor(80, 80, 80), 1.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin)
    , axisPen_(QColor(200, 200, 200), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)
    , titleFont_(font())
    , unitFont_(font())
{
    titleFont_.setBold(true);
    setAutoFillBackground(false); // it paints its own background
}

SimplePlotWidget::~SimplePlotWidget() = default;

// Shared by the setters that replace a single member, so that none of them forgets the repaint.
template <typename T>
void SimplePlotWidget::assign(T& member, const T& value)
{
    member = value;
    requestRepaint();
}

// Inside a beginUpdate block the request is only noted; the outermost endUpdate carries it out.
void SimplePlotWidget::requestRepaint()
{
    if (updateDepth_ < 1)
        update();
    else
        updatePending_ = true;
}

void SimplePlotWidget::beginUpdate()
{
    ++updateDepth_;
}

void SimplePlotWidget::endUpdate()
{
    // An endUpdate without its beginUpdate repaints and leaves the depth at 0, so later blocks
    // still balance.
    if (updateDepth_ == 0) {
        update();
        return;
    }
    if (--updateDepth_ == 0 && updatePending_) {
        updatePending_ = false;
        update();
    }
}

void SimplePlotWidget::setCurve(const QString& name, const QList<QPointF>& points, std::optional<QColor> color,
                                int pointSymbol, int symbolSize, int symbolStep, bool replace)
{
    // Without replace, an existing curve is kept and the new points are dropped.
    const auto existing = curves_.find(name);
    if (existing != curves_.end() && !replace)
        return;
    Curve curve;
    // A given colour wins, then the colour of the curve being replaced, then the palette by number
    // of curves. The eighth curve starts the palette again; after a removal, a new curve can get a
    // colour still in use.
    if (color)
        curve.color = *color;
    else if (existing != curves_.end())
        curve.color = existing->color;
    else
        curve.color = kPalette[static_cast<size_t>(curveOrder_.size()) % kPalette.size()];
    curve.points = points;
    curve.pointSymbol = pointSymbol;
    curve.symbolSize = std::clamp(symbolSize, 1, 64);
    // paintEvent advances its symbol loop by this value, so 0 would never end it.
    curve.symbolStep = std::max(symbolStep, 1);

    if (existing != curves_.end()) {
        *existing = std::move(curve);
        // The old curve may have set an extreme that the new one lacks, and merging can only widen
        // the bounds, so they are rebuilt. A new curve just needs merging.
        recomputeDataBounds();
    } else {
        curveOrder_.append(name);
        mergeBounds(curves_.insert(name, std::move(curve)).value());
    }
    requestRepaint();
}

void SimplePlotWidget::setCurveFromFunction(const QString& name, const std::function<double(double)>& function,
                                            int sampleCount, std::optional<QColor> color, int pointSymbol,
                                            int symbolSize, int symbolStep, bool fit, double padding,
                                            std::optional<std::pair<double, double>> xRange, bool replace)
{
    // Sampled before the curve is stored, so with fit and no explicit range the function spans the
    // data already there. If setCurve then keeps an existing curve, the ranges are still fitted.
    const SampledCurve sampled = sampleFunction(function, sampleCount, xRange, fit);
    setCurve(name, sampled.points, color, pointSymbol, symbolSize, symbolStep, replace);
    if (!fit)
        return;
    double xLow = 0;
    double xHigh = 0;
    double yLow = 0;
    double yHigh = 0;
    // The fit covers all curves together. The sampled ranges step in when no curve has finite
    // values on both axes.
    if (dataBounds(xLow, xHigh, yLow, yHigh))
        fitRanges(xLow, xHigh, yLow, yHigh, padding);
    else
        fitRanges(sampled.xLow, sampled.xHigh, sampled.yLow, sampled.yHigh, padding);
}

bool SimplePlotWidget::removeCurve(const QString& name)
{
    if (curves_.remove(name) == 0)
        return false;
    curveOrder_.removeAll(name);
    recomputeDataBounds();
    requestRepaint();
    return true;
}

void SimplePlotWidget::clearCurves()
{
    curves_.clear();
    curveOrder_.clear();
    dataBoundsValid_ = false;
    dataXMin_ = dataXMax_ = dataYMin_ = dataYMax_ = 0.0;
    requestRepaint();
}

// Gives null for an unknown name. The pointer leads into curves_, so do not hold it across a call
// that changes the curves.
const SimplePlotWidget::Curve* SimplePlotWidget::curve(const QString& name) const
{
    const auto found = curves_.constFind(name);
    return found != curves_.constEnd() ? &found.value() : nullptr;
}

void SimplePlotWidget::addMarker(const Marker& marker)
{
    markers_.append(marker);
    requestRepaint();
}

bool SimplePlotWidget::removeMarker(int orientation, double value)
{
    // The tolerance grows with the value: 2e-6 at 2000, and 1e-9 around zero. One call removes the
    // first match and leaves other markers at the same place.
    const double tolerance = std::max(std::abs(value) * 1e-9, 1e-9);
    for (qsizetype i = 0; i < markers_.size(); ++i) {
        const Marker& marker = markers_.at(i);
        if (marker.orientation == orientation && std::abs(marker.position - value) <= tolerance) {
            markers_.removeAt(i);
            requestRepaint();
            return true;
        }
    }
    return false;
}

void SimplePlotWidget::clearMarkers()
{
    markers_.clear();
    requestRepaint();
}

void SimplePlotWidget::setBands(const QList<Band>& bands)
{
    assign(bands_, bands);
}

void SimplePlotWidget::setRanges(double xMin, double xMax, double yMin, double yMax)
{
    xMin_ = xMin;
    xMax_ = xMax;
    yMin_ = yMin;
    yMax_ = yMax;
    // Only exactly equal ends are widened, so 0 and 0 become -0.05 and 1.05; other values are kept
    // as given, in the order given.
    widenEmptyRange(xMin_, xMax_);
    widenEmptyRange(yMin_, yMax_);
    requestRepaint();
}

void SimplePlotWidget::autoScale(double padding)
{
    double xLow = 0;
    double xHigh = 0;
    double yLow = 0;
    double yHigh = 0;
    // Without finite data the ranges stay as they were.
    if (dataBounds(xLow, xHigh, yLow, yHigh))
        fitRanges(xLow, xHigh, yLow, yHigh, padding);
}

// Equal ends are widened before the padding is applied. With padding 0.05, x from 0 to 10 becomes
// -0.5 to 10.5, and a flat y of 5 becomes 4.5 to 5.5 and then 4.45 to 5.55.
void SimplePlotWidget::fitRanges(double xLow, double xHigh, double yLow, double yHigh, double padding)
{
    if (xLow == xHigh) {
        xLow -= 0.5;
        xHigh += 0.5;
    }
    widenFlatValues(yLow, yHigh);
    const auto fit = [padding](double a, double b, double& low, double& high) {
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        double span = hi - lo;
        if (span < kTiny)
            span = 1.0;
        const double pad = std::max(span * padding, kTiny);
        low = lo - pad;
        high = hi + pad;
        widenEmptyRange(low, high);
    };
    fit(xLow, xHigh, xMin_, xMax_);
    fit(yLow, yHigh, yMin_, yMax_);
    requestRepaint();
}

void SimplePlotWidget::setTitle(const QString& title)
{
    assign(title_, title);
}

void SimplePlotWidget::setAxisUnits(const QString& xUnit, const QString& yUnit)
{
    xUnit_ = xUnit;
    yUnit_ = yUnit;
    requestRepaint();
}

void SimplePlotWidget::setMargins(int left, int right, int top, int bottom)
{
    marginLeft_ = left;
    marginRight_ = right;
    marginTop_ = top;
    marginBottom_ = bottom;
    requestRepaint();
}

void SimplePlotWidget::setGridVisible(bool visible)
{
    assign(gridVisible_, visible);
}

void SimplePlotWidget::setGridPen(const QPen& pen)
{
    assign(gridPen_, pen);
}

void SimplePlotWidget::setAxisPen(const QPen& pen)
{
    assign(axisPen_, pen);
}

void SimplePlotWidget::setBackgroundColor(const QColor& color)
{
    assign(backgroundColor_, color);
}

void SimplePlotWidget::setTextColor(const QColor& color)
{
    assign(textColor_, color);
}

void SimplePlotWidget::mergeBounds(const Curve& curve)
{
    const std::optional<Extremes> extremes = curveExtremes(curve);
    if (!extremes)
        return;
    // The first curve's bounds are copied and not merged, as the zeros left by clearCurves would
    // count as data.
    if (!dataBoundsValid_) {
        dataXMin_ = extremes->xLow;
        dataXMax_ = extremes->xHigh;
        dataYMin_ = extremes->yLow;
        dataYMax_ = extremes->yHigh;
        dataBoundsValid_ = true;
        return;
    }
    dataXMin_ = std::min(dataXMin_, extremes->xLow);
    dataXMax_ = std::max(dataXMax_, extremes->xHigh);
    dataYMin_ = std::min(dataYMin_, extremes->yLow);
    dataYMax_ = std::max(dataYMax_, extremes->yHigh);
}

void SimplePlotWidget::recomputeDataBounds()
{
    dataBoundsValid_ = false;
    for (const QString& name : std::as_const(curveOrder_))
        mergeBounds(curves_.value(name));
}

// Scans the points of every curve and leaves the outputs untouched when it returns false, so
// callers can fall back on values of their own.
bool SimplePlotWidget::dataBounds(double& xLow, double& xHigh, double& yLow, double& yHigh) const
{
    Extremes all;
    for (const QString& name : curveOrder_) {
        if (const std::optional<Extremes> extremes = curveExtremes(curves_.value(name)))
            merge(all, *extremes);
    }
    if (!all.valid)
        return false;
    xLow = all.xLow;
    xHigh = all.xHigh;
    yLow = all.yLow;
    yHigh = all.yHigh;
    return true;
}

SimplePlotWidget::SampledCurve SimplePlotWidget::sampleFunction(const std::function<double(double)>& function,
                                                                int count,
                                                                std::optional<std::pair<double, double>> xRange,
                                                                bool fit) const
{
    // An explicit range comes first, then the extent of the existing data when fitting, then the
    // visible axis.
    double a = xMin_;
    double b = xMax_;
    if (xRange) {
        a = xRange->first;
        b = xRange->second;
    } else if (fit && dataBoundsValid_) {
        a = dataXMin_;
        b = dataXMax_;
    }
    if (a == b) {
        a -= 0.5;
        b += 0.5;
    }
    SampledCurve sampled;
    sampled.xLow = a;
    sampled.xHigh = b;
    // At least two samples, as the spacing divides by n - 1. Five samples over 0 to 10 fall on 0,
    // 2.5, 5, 7.5 and 10, with both ends included.
    const int n = std::max(count, 2);
    sampled.points.reserve(n);
    double yLow = std::numeric_limits<double>::infinity();
    double yHigh = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        const double x = a + (b - a) * i / (n - 1);
        // An empty function throws std::bad_function_call here, before any curve has changed.
        const double y = function(x);
        // Non-finite results are stored too; the bounds and the drawing skip them.
        sampled.points.append({x, y});
        if (std::isfinite(y)) {
            yLow = std::min(yLow, y);
            yHigh = std::max(yHigh, y);
        }
    }
    // No finite y at all: -1 to 1 gives the fit a usable range.
    if (!std::isfinite(yLow)) {
        yLow = -1.0;
        yHigh = 1.0;
    } else {
        widenFlatValues(yLow, yHigh);
    }
    sampled.yLow = yLow;
    sampled.yHigh = yHigh;
    return sampled;
}

QRectF SimplePlotWidget::plotRect() const
{
    return QRectF(marginLeft_, marginTop_, width() - marginLeft_ - marginRight_, height() - marginTop_ - marginBottom_);
}

// Scales linearly and flips y, since pixel rows grow downwards. With a plot 500 pixels wide
// starting at 60 and x from 0 to 10, x = 2.5 lands on 185. Callers that need one coordinate pass 0
// for the other and ignore its result.
QPointF SimplePlotWidget::mapToPixel(QPointF point) const
{
    const QRectF r = plotRect();
    double sx = xMax_ - xMin_;
    double sy = yMax_ - yMin_;
    if (std::abs(sx) < kTiny)
        sx = 1.0;
    if (std::abs(sy) < kTiny)
        sy = 1.0;
    return {r.left() + r.width() * (point.x() - xMin_) / sx, r.bottom() - r.height() * (point.y() - yMin_) / sy};
}

QRect SimplePlotWidget::markerLabelBox(const Marker& marker) const
{
    const QRectF r = plotRect();
    const QFontMetrics metrics(font());
    const QRect text = metrics.boundingRect(marker.label);
    const double boxWidth = text.width() + 8;
    const double boxHeight = text.height() + 4;
    double left = 0;
    double top = 0;
    if (marker.orientation != 0) {
        const double px = mapToPixel({marker.position, 0}).x();
        // The label is centred on its line and kept inside the plot. The inner maximum keeps the
        // clamp's limits in order when the label is wider than the plot; it then starts at the
        // left edge.
        left = std::clamp(px - boxWidth / 2, r.left(), std::max(r.left(), r.right() - boxWidth));
        top = r.top() + 6;
    } else {
        left = r.left() + 6;
        top = marker.labelAtTop ? r.top() + 6 : mapToPixel({0, marker.position}).y() - metrics.height() / 2;
    }
    return QRect(static_cast<int>(std::trunc(left)), static_cast<int>(std::trunc(top)), static_cast<int>(boxWidth),
                 static_cast<int>(boxHeight));
}

QSize SimplePlotWidget::sizeHint() const
{
    return {640, 420};
}

QSize SimplePlotWidget::minimumSizeHint() const
{
    return {320, 220};
}

void SimplePlotWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), backgroundColor_);

    const QRectF r = plotRect();
    const QFontMetrics metrics(font());

    if (!title_.isEmpty()) {
        painter.setFont(titleFont_);
        painter.setPen(textColor_);
        painter.drawText(QRectF(0, 0, width(), marginTop_ - 4), Qt::AlignCenter, title_);
        painter.setFont(font());
    }

    painter.setPen(QPen(QColor(90, 90, 95), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(0, 0, -1, -1));

    // Aims at about eight steps across and six up before rounding. A range of 0 to 10 gives 1.25
    // and 1.667, which become steps of 1 and 2.
    const double xStep = niceTickStep((xMax_ - xMin_) * 0.125);
    const double yStep = niceTickStep((yMax_ - yMin_) / 6);
    const QList<double> xTicks = tickPositions(xStep, xMin_, xMax_);
    const QList<double> yTicks = tickPositions(yStep, yMin_, yMax_);

    painter.save();
    // Keeps curves and lines that run past the visible range out of the margins.
    painter.setClipRect(r);

    for (const Band& band : std::as_const(bands_)) {
        // The ends of a band may come in either order. It is cut to the visible range, and nothing
        // is drawn if no width remains.
        const double lo = std::max(std::min(band.x0, band.x1), xMin_);
        const double hi = std::min(std::max(band.x0, band.x1), xMax_);
        if (hi <= lo)
            continue;
        const double left = mapToPixel({lo, 0}).x();
        const double right = mapToPixel({hi, 0}).x();
        painter.fillRect(QRectF(left, r.top(), right - left, r.height()), band.color);
    }

    if (gridVisible_) {
        painter.setPen(gridPen_);
        for (const double x : xTicks) {
            const double px = mapToPixel({x, 0}).x();
            painter.drawLine(QPointF(px, r.top()), QPointF(px, r.bottom()));
        }
        for (const double y : yTicks) {
            const double py = mapToPixel({0, y}).y();
            painter.drawLine(QPointF(r.left(), py), QPointF(r.right(), py));
        }
    }

    painter.setPen(axisPen_);
    // The zero lines are drawn when zero lies within the range, ends included.
    if (xMin_ <= 0 && 0 <= xMax_) {
        const double px = mapToPixel({0, 0}).x();
        painter.drawLine(QPointF(px, r.top()), QPointF(px, r.bottom()));
    }
    if (yMin_ <= 0 && 0 <= yMax_) {
        const double py = mapToPixel({0, 0}).y();
        painter.drawLine(QPointF(r.left(), py), QPointF(r.right(), py));
    }

    struct LabelBox
    {
        QRect box;
        QString text;
        int alignment;
    };
    // Collected here and painted after the curves, so that no curve runs across a label.
    QList<LabelBox> labelBoxes;
    for (const Marker& marker : std::as_const(markers_)) {
        painter.setPen(linePen(marker.color, marker.penWidth, marker.penStyle));
        if (marker.orientation != 0) {
            if (marker.position < xMin_ || marker.position > xMax_)
                continue;
            const double px = mapToPixel({marker.position, 0}).x();
            painter.drawLine(QPointF(px, r.top()), QPointF(px, r.bottom()));
        } else {
            if (marker.position < yMin_ || marker.position > yMax_)
                continue;
            const double py = mapToPixel({0, marker.position}).y();
            painter.drawLine(QPointF(r.left(), py), QPointF(r.right(), py));
        }
        if (!marker.label.isEmpty()) {
            const int alignment =
                marker.orientation != 0 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
            labelBoxes.append({markerLabelBox(marker), marker.label, alignment});
        }
    }

    QPolygonF line;
    QPolygonF stroked;
    for (const QString& name : std::as_const(curveOrder_)) {
        // Relies on every name in curveOrder_ being present in curves_; a missing one would
        // dereference the end iterator.
        const Curve& curve = curves_.find(name).value();
        // A single point makes no line, and its symbol is not drawn either.
        if (curve.points.size() < 2)
            continue;
        // A non-finite point is left out and the line joins its neighbours.
        line.clear();
        for (const QPointF& point : curve.points) {
            if (!finitePoint(point))
                continue;
            const QPointF pixel = mapToPixel(point);
            // A finite value far outside a narrow range can overflow to infinity when scaled.
            if (finitePoint(pixel))
                line.append(pixel);
        }
        if (line.size() < 2)
            continue;
        painter.setPen(QPen(curve.color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        simplifyLine(line, stroked);
        strokeLine(painter, stroked, curve.color.alpha() == 255);
        if (curve.pointSymbol == NoSymbol)
            continue;
        painter.setPen(QPen(curve.color, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(curve.color);
        // Walks the original points and not the simplified line, so symbols stay on the data. The
        // step counts skipped points too: a step of 3 looks at points 0, 3, 6 and so on, finite or
        // not.
        for (qsizetype i = 0; i < curve.points.size(); i += curve.symbolStep) {
            const QPointF& point = curve.points.at(i);
            if (!finitePoint(point))
                continue;
            const QPointF pixel = mapToPixel(point);
            if (finitePoint(pixel))
                drawSymbol(painter, curve.pointSymbol, pixel, curve.symbolSize);
        }
        painter.setBrush(Qt::NoBrush);
    }

    for (const LabelBox& label : std::as_const(labelBoxes)) {
        painter.fillRect(label.box, QColor(0, 0, 0, 120));
        painter.setPen(QColor(230, 230, 230));
        const QRect textRect = label.alignment == Qt::AlignCenter ? label.box : label.box.adjusted(4, 0, -4, 0);
        painter.drawText(textRect, label.alignment, label.text);
    }
    // Lifts the clip, since tick values and units lie in the margins.
    painter.restore();

    painter.setPen(QColor(210, 210, 210));
    for (const double x : xTicks) {
        const QString text = formatTickValue(x, xStep);
        const double px = mapToPixel({x, 0}).x();
        // The position given is the left end of the text's baseline, hence half the width to
        // centre it on the tick and the ascent to bring it below the plot.
        painter.drawText(QPointF(px - metrics.boundingRect(text).width() / 2.0, r.bottom() + metrics.ascent() + 4),
                         text);
    }
    for (const double y : yTicks) {
        const QString text = formatTickValue(y, yStep);
        const double py = mapToPixel({0, y}).y();
        painter.drawText(QPointF(r.left() - metrics.boundingRect(text).width() - 6, py + metrics.ascent() / 2.0), text);
    }

    if (!xUnit_.isEmpty()) {
        painter.setFont(unitFont_);
        painter.setPen(xUnitColor_);
        // Placed below the row of tick values. With a bottom margin of 40 and a font height of 16,
        // 12 pixels remain for it; the height stops at 0 for smaller margins.
        const QRectF unitRect(r.left(), std::trunc(metrics.height() + r.bottom() + 8), r.width(),
                              std::max(marginBottom_ - metrics.height() - 12, 0));
        painter.drawText(unitRect, Qt::AlignHCenter | Qt::AlignTop, xUnit_);
    }
    if (!yUnit_.isEmpty()) {
        painter.setFont(unitFont_);
        painter.setPen(yUnitColor_);
        // The origin moves to the middle of the left margin and the axes turn, so the text reads
        // upwards. The rectangle's width therefore runs along the plot's height. Nothing is drawn
        // afterwards, so the transform is not undone.
        painter.translate(marginLeft_ / 2.0, r.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-r.height() / 2, -marginLeft_ / 2.0, r.height(), marginLeft_ - 8), Qt::AlignCenter,
                         yUnit_);
    }
}
