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

// Moves the rows first..last of the picture left by the columns.
void scrollRowsLeft(QImage& image, int columns, int first, int last)
{
    const int bytesPerPixel = image.depth() / 8;
    const auto kept = static_cast<std::size_t>(image.width() - columns) * static_cast<std::size_t>(bytesPerPixel);
    for (int y = std::max(0, first); y <= std::min(last, image.height() - 1); ++y) {
        uchar* row = image.scanLine(y);
        std::memmove(row, row + static_cast<std::ptrdiff_t>(columns) * bytesPerPixel, kept);
    }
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
        update();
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
    drawTrace({deviceSize, ratio, left, std::max(1, qRound(devicePlot.right()) - left), devicePlot, bottom_, top_, pen});

    QPainter painter(this);
    painter.drawImage(QPointF(0.0, 0.0), still_);
    if (count_ <= 1)
        return;
    // The trace's picture holds nothing left of its pen's reach from the plot.
    const int from = std::max(0, left - static_cast<int>(std::ceil(pen.widthF() / 2.0)) - kTraceReach);
    const QRectF source(from, 0, trace_.width() - from, trace_.height());
    painter.drawImage(QRectF(source.x() / ratio, 0.0, source.width() / ratio, source.height() / ratio), trace_, source);

    if (bottom_ < 0.0 && top_ > 0.0) {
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

    QPainter painter(&still_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(layout.font);
    painter.fillRect(QRectF(QPointF(0.0, 0.0), still_.deviceIndependentSize()), kBackground);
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

void OscilloscopeWidget::drawTrace(const TraceLayout& layout)
{
    const bool sameLayout = traced_ && layout == traceLayout_;
    if (!sameLayout) {
        trace_ = QImage(layout.deviceSize, QImage::Format_ARGB32_Premultiplied);
        traceLayout_ = layout;
    }
    const uint64_t fresh = added_ - tracedAdded_;
    const bool scrolls = sameLayout && tracedCount_ == kCapacity && count_ == kCapacity && fresh < kCapacity;
    if (sameLayout && fresh == 0 && tracedCount_ == count_)
        return;
    const int previousNewest = scrolls ? static_cast<int>(kCapacity - 1 - fresh) : 0;
    tracedAdded_ = added_;
    tracedCount_ = count_;
    traced_ = true;
    const int reach = static_cast<int>(std::ceil(layout.pen.widthF() / 2.0)) + kTraceReach;
    const int end = layout.left + layout.width;
    // Where the newest value of the last drawing is now.
    const int kept = scrolls ? traceColumn(static_cast<std::size_t>(previousNewest)) : 0;
    const int shift = end - kept;
    if (!scrolls || shift >= trace_.width()) {
        drawTraceColumns(0, trace_.width());
        return;
    }
    if (shift > 0) {
        scrollRowsLeft(trace_, shift, static_cast<int>(std::floor(layout.plot.top())) - reach,
                       static_cast<int>(std::ceil(layout.plot.bottom())) + reach);
    }
    // The columns of the new values with the join to the last one, and the trace's new start.
    drawTraceColumns(kept - reach, trace_.width());
    drawTraceColumns(0, layout.left + reach + 1);
}

void OscilloscopeWidget::drawTraceColumns(int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, trace_.width());
    if (from >= to)
        return;
    const QRect columns(from, 0, to - from, trace_.height());
    QPainter painter(&trace_);
    painter.setClipRect(columns);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(columns, Qt::transparent);
    if (tracedCount_ <= 1)
        return;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The values from the last one at least the pen's reach left of the columns to the first
    // one as far right of them: every piece of the line that touches the columns, and no end.
    const int reach = static_cast<int>(std::ceil(traceLayout_.pen.widthF() / 2.0)) + kTraceReach;
    const std::size_t count = tracedCount_;
    const auto firstAtOrRightOf = [this, count](int column) {
        std::size_t low = 0;
        std::size_t high = count;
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
    const std::size_t first = afterFirst > 0 ? afterFirst - 1 : 0;
    const std::size_t last = std::min(firstAtOrRightOf(to + reach), count - 1);

    const std::size_t oldest = (head_ + kCapacity - count_) % kCapacity;
    tracePoints_.clear();
    for (std::size_t i = first; i <= last; ++i)
        tracePoints_.emplace_back(traceColumn(i), valueToY(samples_[(oldest + i) % kCapacity], traceLayout_.plot));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(traceLayout_.pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(tracePoints_.data(), static_cast<int>(tracePoints_.size()));
}
