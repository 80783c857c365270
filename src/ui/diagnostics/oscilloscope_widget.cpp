#include "ui/diagnostics/oscilloscope_widget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(30, 30, 30);
const QColor kGridLine(70, 70, 70);
const QColor kGridText(170, 170, 170);

} // namespace

OscilloscopeWidget::OscilloscopeWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(80);
    setAutoFillBackground(true);
}

OscilloscopeWidget::~OscilloscopeWidget() = default;

void OscilloscopeWidget::addSample(double value, bool repaint)
{
    const bool wasFull = count_ == kCapacity;
    const double old = samples_[head_];
    samples_[head_] = value;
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

void OscilloscopeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), kBackground);

    const double w = width();
    const double h = height();
    QRectF plot;
    if (hasValueAxis()) {
        const QFontMetricsF metrics(font());
        const double labelWidth = metrics.horizontalAdvance(valueLabel(top_));
        const double fontHeight = metrics.height();
        plot = QRectF(labelWidth + 8.0, fontHeight / 2.0, std::max(1.0, w - (labelWidth + 8.0) - 1.0),
                      std::max(1.0, h - fontHeight));
        drawGrid(painter, plot);
    } else {
        plot = QRectF(1.0, 1.0, std::max(1.0, w - 2.0), std::max(1.0, h - 2.0));
    }

    if (threshold_ && *threshold_ <= top_) {
        painter.setPen(QPen(thresholdColor_, 1.0, Qt::DashLine));
        const double y = valueToY(*threshold_, plot);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    if (count_ <= 1)
        return;
    QPainterPath path;
    const std::size_t oldest = (head_ + kCapacity - count_) % kCapacity;
    const double last = static_cast<double>(count_ - 1);
    for (std::size_t i = 0; i < count_; ++i) {
        const QPointF point(plot.left() + plot.width() * static_cast<double>(i) / last,
                            valueToY(samples_[(oldest + i) % kCapacity], plot));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    painter.setPen(tracePen_);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (bottom_ < 0.0 && top_ > 0.0) {
        painter.setPen(QPen(tracePen_.color().lighter(150), 1.0, Qt::DashLine));
        const double y = valueToY(0.0, plot);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}
