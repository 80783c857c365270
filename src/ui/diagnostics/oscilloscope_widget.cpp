#include "ui/diagnostics/oscilloscope_widget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const QColor kBackground(30, 30, 30);
const QColor kGridLine(70, 70, 70);
const QColor kGridText(170, 170, 170);

// Device pixels beyond the half width of the trace's pen that a drawing of some columns reaches
// on either side: the values there, and their joins, are drawn with them.
constexpr int kTraceReach = 2;

// The rows from..to - 1 of the columns of source, from..from + count - 1, into target at column at.
void copyColumns(const QImage& source, int from, int count, QImage& target, int at, int top, int bottom)
{
    const auto bytes = static_cast<std::size_t>(count) * 4;
    for (int y = top; y < bottom; ++y)
        std::memcpy(target.scanLine(y) + static_cast<std::ptrdiff_t>(at) * 4,
                    source.constScanLine(y) + static_cast<std::ptrdiff_t>(from) * 4, bytes);
}

} // namespace

OscilloscopeWidget::OscilloscopeWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(80);
    setAutoFillBackground(true);
    // The paint covers every pixel: the background is not filled first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

OscilloscopeWidget::~OscilloscopeWidget() = default;

void OscilloscopeWidget::addSample(double value, bool repaint)
{
    // It has no place on the scale, and would reach the painter as a point that is not one.
    if (!std::isfinite(value))
        return;
    const bool wasFull = count_ == kCapacity;
    const double old = samples_[head_];
    samples_[head_] = value;
    ++added_;
    head_ = (head_ + 1) % kCapacity;
    if (count_ < kCapacity)
        ++count_;
    if (value >= peak_) {
        peak_ = value;
    } else if (wasFull && old >= peak_) {
        // The maximum has just left the ring: find the largest value still in it.
        peak_ = std::max(0.0, *std::max_element(samples_.begin(), samples_.end()));
    }
    if (autoRange_)
        rescale();
    if (repaint)
        updateValues();
}

void OscilloscopeWidget::updateValues()
{
    ShownRows rows{size(), bottom_, top_, hasValueAxis()};
    if (count_ > 0) {
        const std::size_t oldest = (head_ + kCapacity - count_) % kCapacity;
        double low = samples_[oldest];
        double high = low;
        for (std::size_t i = 1; i < count_; ++i) {
            const double value = samples_[(oldest + i) % kCapacity];
            low = std::min(low, value);
            high = std::max(high, value);
        }
        const QRectF plot = plotRect();
        const double reach = ColumnRing::reach(tracePen_.widthF(), kTraceReach);
        rows.top = static_cast<int>(std::floor(valueToY(high, plot) - reach));
        rows.bottom = static_cast<int>(std::ceil(valueToY(low, plot) + reach));
    }
    // Beyond the rows the line crossed before and crosses now, the widget shows what it showed.
    if (rows.size == shownRows_.size && rows.bottomValue == shownRows_.bottomValue && rows.topValue == shownRows_.topValue
        && rows.axis == shownRows_.axis) {
        const int top = std::min(rows.top, shownRows_.top);
        const int bottom = std::max(rows.bottom, shownRows_.bottom);
        if (top <= bottom)
            update(QRect(0, top, width(), bottom - top + 1));
    } else {
        update();
    }
    shownRows_ = rows;
}

void OscilloscopeWidget::rescale()
{
    const double span = std::max(minimumSpan_, 1.25 * peak_);
    // Without a positive span there is no scale to choose: keep the one shown.
    if (!(span > 0.0) || !std::isfinite(span))
        return;
    const double quarter = span / 4.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(quarter)));
    double nice = 10.0;
    for (const double candidate : {1.0, 2.0, 5.0}) {
        if (candidate * magnitude >= quarter * 0.999999999) {
            nice = candidate;
            break;
        }
    }
    step_ = nice * magnitude;
    top_ = step_ * std::ceil(span / step_ - 1e-9);
    bottom_ = 0.0;
}

void OscilloscopeWidget::setRange(double bottom, double top)
{
    bottom_ = bottom;
    top_ = top;
    update();
}

void OscilloscopeWidget::setAutoRange(bool on)
{
    autoRange_ = on;
    update();
}

void OscilloscopeWidget::setMinimumSpan(double span)
{
    minimumSpan_ = span;
    update();
}

void OscilloscopeWidget::setUnit(const QString& unit)
{
    unit_ = unit;
    update();
}

void OscilloscopeWidget::setThreshold(double value)
{
    threshold_ = value;
    update();
}

void OscilloscopeWidget::setThresholdColor(const QColor& color)
{
    thresholdColor_ = color;
    update();
}

void OscilloscopeWidget::setTraceColor(const QColor& color)
{
    tracePen_.setColor(color);
    update();
}

QString OscilloscopeWidget::valueLabel(double value) const
{
    if (value == 0.0)
        return QStringLiteral("0");
    const int decimals = step_ > 0.0 ? std::max(0, static_cast<int>(-std::floor(std::log10(step_)))) : 0;
    const QString number = QString::number(value, 'f', decimals);
    if (value < top_ - step_ / 2.0)
        return number;
    return QStringLiteral("%1 %2").arg(number, unit_.value_or(QString()));
}

double OscilloscopeWidget::valueToY(double value, const QRectF& plot) const
{
    const double range = top_ - bottom_;
    const double fraction = std::abs(range) < 1e-9 ? 0.5 : std::clamp((value - bottom_) / range, 0.0, 1.0);
    return plot.top() + plot.height() * (1.0 - fraction);
}

void OscilloscopeWidget::drawGrid(QPainter& painter, const QRectF& plot) const
{
    const QFontMetricsF metrics(font());
    const double fontHeight = metrics.height();
    const auto lines = static_cast<long>(std::lround(top_ / step_));
    for (long i = 0; i <= lines; ++i) {
        const double value = static_cast<double>(i) * step_;
        const double y = valueToY(value, plot);
        painter.setPen(QPen(kGridLine, 1.0, Qt::SolidLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(kGridText);
        const QRectF box(0.0, y - fontHeight / 2.0, std::max(0.0, plot.left() - 4.0), fontHeight);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, valueLabel(value));
    }
}

QRectF OscilloscopeWidget::plotRect() const
{
    const double w = width();
    const double h = height();
    if (!hasValueAxis())
        return QRectF(1.0, 1.0, std::max(1.0, w - 2.0), std::max(1.0, h - 2.0));
    const QFontMetricsF metrics(font());
    const double labelWidth = metrics.horizontalAdvance(valueLabel(top_));
    const double fontHeight = metrics.height();
    return QRectF(labelWidth + 8.0, fontHeight / 2.0, std::max(1.0, w - (labelWidth + 8.0) - 1.0),
                  std::max(1.0, h - fontHeight));
}

void OscilloscopeWidget::paintEvent(QPaintEvent*)
{
    const double ratio = devicePixelRatioF();
    const QSize deviceSize(std::max(1, qRound(width() * ratio)), std::max(1, qRound(height() * ratio)));
    const QRectF plot = plotRect();
    const StillLayout still{deviceSize, ratio, plot,        bottom_, top_, step_, unit_, threshold_, thresholdColor_,
                            font(),     logicalDpiX(), logicalDpiY()};
    if (still_.isNull() || !(still == stillLayout_))
        drawStill(still);
    const QRectF devicePlot(plot.x() * ratio, plot.y() * ratio, plot.width() * ratio, plot.height() * ratio);
    const int left = qRound(devicePlot.left());
    QPen pen = tracePen_;
    pen.setWidthF(tracePen_.widthF() * ratio);
    drawPicture({deviceSize, ratio, left, std::max(1, qRound(devicePlot.right()) - left), devicePlot, bottom_, top_, pen});

    QPainter painter(this);
    if (pictureValid_)
        picture_.draw(painter, ratio);
    if (count_ > 1 && bottom_ < 0.0 && top_ > 0.0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(tracePen_.color().lighter(150), 1.0, Qt::DashLine));
        const double y = valueToY(0.0, plot);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

void OscilloscopeWidget::drawStill(const StillLayout& layout)
{
    constexpr double kInchesPerMetre = 1.0 / 0.0254;
    still_ = QImage(layout.deviceSize, QImage::Format_RGB32);
    still_.setDevicePixelRatio(layout.ratio);
    // Text takes the size it would take on the window.
    still_.setDotsPerMeterX(qRound(layout.dpiX * kInchesPerMetre));
    still_.setDotsPerMeterY(qRound(layout.dpiY * kInchesPerMetre));
    stillLayout_ = layout;
    pictureValid_ = false;
    // Every device pixel: at a fractional ratio an antialiased fill of the logical size can leave
    // the last device column short of full cover, and the new picture's memory shows through.
    still_.fill(kBackground);

    QPainter painter(&still_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(layout.font);
    if (hasValueAxis())
        drawGrid(painter, layout.plot);
    if (threshold_ && *threshold_ <= top_) {
        painter.setPen(QPen(thresholdColor_, 1.0, Qt::DashLine));
        const double y = valueToY(*threshold_, layout.plot);
        painter.drawLine(QPointF(layout.plot.left(), y), QPointF(layout.plot.right(), y));
    }
}

int OscilloscopeWidget::traceColumn(std::size_t i) const
{
    const auto width = static_cast<uint64_t>(traceLayout_.width);
    if (tracedCount_ < kCapacity)
        return traceLayout_.left + static_cast<int>(i * width / (tracedCount_ - 1));
    // A full ring: the value numbered n since construction sits at column n * width / 511 of a
    // strip that moves with the oldest value; only the remainder of the oldest's number matters,
    // as 511 values take exactly the width.
    constexpr uint64_t kIntervals = kCapacity - 1;
    const uint64_t oldest = (tracedAdded_ - kCapacity) % kIntervals;
    return traceLayout_.left + static_cast<int>((oldest + i) * width / kIntervals - oldest * width / kIntervals);
}

int OscilloscopeWidget::traceReach() const
{
    return static_cast<int>(ColumnRing::reach(traceLayout_.pen.widthF(), kTraceReach));
}

void OscilloscopeWidget::drawPicture(const TraceLayout& layout)
{
    const bool sameLayout = pictureValid_ && layout == traceLayout_;
    const uint64_t fresh = added_ - tracedAdded_;
    if (sameLayout && fresh == 0 && tracedCount_ == count_)
        return;
    const bool scrolls = sameLayout && tracedCount_ == kCapacity && count_ == kCapacity && fresh < kCapacity;
    const int previousNewest = scrolls ? static_cast<int>(kCapacity - 1 - fresh) : 0;
    traceLayout_ = layout;
    tracedAdded_ = added_;
    tracedCount_ = count_;
    const int width = layout.deviceSize.width();
    const int height = layout.deviceSize.height();
    const int reach = traceReach();
    const int ringLeft = std::clamp(layout.left - reach, 0, width - 1);
    // Where the newest value of the last drawing is now.
    const int kept = scrolls ? traceColumn(static_cast<std::size_t>(previousNewest)) : 0;
    const int shift = layout.left + layout.width - kept;
    if (!scrolls || shift >= width - ringLeft) {
        pictureValid_ = picture_.setSize(layout.deviceSize, QImage::Format_RGB32, ringLeft);
        if (!pictureValid_)
            return;
        copyColumns(still_, 0, ringLeft, picture_.image(), 0, 0, height);
        redraw(QRect(ringLeft, 0, width - ringLeft, height));
        return;
    }
    Q_ASSERT(ringLeft == picture_.left());
    picture_.scroll(shift);
    // The columns of the new values with the join to the last one, and the trace's new start.
    redraw(QRect(QPoint(kept - reach, 0), QPoint(width - 1, height - 1)));
    redraw(QRect(QPoint(ringLeft, 0), QPoint(layout.left + reach, height - 1)));
    // The dashed threshold beneath the line is not the same along its row: its rows are drawn
    // where they now are.
    const auto redrawRows = [&](double y, double penWidth) {
        const int top = static_cast<int>(std::floor(y - penWidth / 2.0)) - 1;
        const int bottom = static_cast<int>(std::ceil(y + penWidth / 2.0)) + 1;
        redraw(QRect(QPoint(ringLeft, top), QPoint(width - 1, bottom)));
    };
    if (threshold_ && *threshold_ <= top_)
        redrawRows(valueToY(*threshold_, stillLayout_.plot) * layout.ratio, layout.ratio);
}

void OscilloscopeWidget::redraw(QRect area)
{
    area &= QRect(picture_.left(), 0, picture_.width(), picture_.image().height());
    if (area.isEmpty())
        return;
    picture_.forEachRun(area.left(), area.width(), [this, &area](int stored, int shown, int count) {
        drawRun(shown, count, stored, area.top(), area.bottom() + 1);
    });
}

void OscilloscopeWidget::drawRun(int from, int count, int stored, int top, int bottom)
{
    copyColumns(still_, from, count, picture_.image(), stored, top, bottom);
    const std::size_t values = tracedCount_;
    if (values <= 1)
        return;
    const int to = from + count;
    QPainter painter(&picture_.image());
    painter.setClipRect(QRect(stored, top, count, bottom - top));
    // Whole device pixels, so the line falls on the pixels as it would unmoved.
    painter.translate(stored - from, 0);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(traceLayout_.pen);
    painter.setBrush(Qt::NoBrush);

    // The values from the last one at least the pen's reach left of the columns to the first one
    // as far right of them: every piece of the line that touches the columns.
    const int reach = traceReach();
    const auto firstAtOrRightOf = [this, values](int column) {
        std::size_t low = 0;
        std::size_t high = values;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (traceColumn(middle) < column)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    const std::size_t afterFirst = firstAtOrRightOf(from - reach + 1);
    const std::size_t firstValue = afterFirst > 0 ? afterFirst - 1 : 0;
    const std::size_t lastValue = std::min(firstAtOrRightOf(to + reach), values - 1);
    // Of those, the runs of pieces that come within the reach of the rows, each drawn with the
    // piece before and after it, so no end of a drawn line touches the area. Runs closer than two
    // reaches are drawn as one: where the pieces of one line overlap, their coverage adds up as
    // one shape's, not as two shapes laid one over the other.
    const std::size_t oldest = (head_ + kCapacity - count_) % kCapacity;
    const auto pointAt = [&](std::size_t i) {
        return QPointF(traceColumn(i), valueToY(samples_[(oldest + i) % kCapacity], traceLayout_.plot));
    };
    const double near = top - reach;
    const double far = bottom + reach;
    const auto drawValues = [&](std::size_t first, std::size_t last) {
        tracePoints_.clear();
        for (std::size_t i = first; i <= last; ++i)
            tracePoints_.push_back(pointAt(i));
        painter.drawPolyline(tracePoints_.data(), static_cast<int>(tracePoints_.size()));
    };
    std::optional<std::pair<std::size_t, std::size_t>> run; // its first and last piece
    QPointF previous = pointAt(firstValue);
    for (std::size_t i = firstValue; i < lastValue; ++i) {
        const QPointF next = pointAt(i + 1);
        if (std::max(previous.y(), next.y()) >= near && std::min(previous.y(), next.y()) <= far) {
            if (run && previous.x() - traceColumn(run->second + 1) >= 2 * reach) {
                drawValues(run->first > firstValue ? run->first - 1 : run->first, run->second + 2);
                run.reset();
            }
            if (run)
                run->second = i;
            else
                run.emplace(i, i);
        }
        previous = next;
    }
    if (run)
        drawValues(run->first > firstValue ? run->first - 1 : run->first, std::min(run->second + 2, lastValue));
}
