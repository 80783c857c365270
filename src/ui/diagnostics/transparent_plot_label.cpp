#include "ui/diagnostics/transparent_plot_label.h"

#include "ui/widgets/device_pixel_ratio_change.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const std::array<QRgb, 6> kChannelPalette{0xffff0000, 0xffffff00, 0xff00ff00, 0xffffa500, 0xff00bfff, 0xffff69b4};

} // namespace

PlotValueFormat PlotValueFormat::withUnit(const QString& unit)
{
    return {1.0, 2, unit};
}

PlotValueFormat PlotValueFormat::percent()
{
    return {100.0, 0, QStringLiteral("%")};
}

TransparentPlotLabel::TransparentPlotLabel(QWidget* parent)
    : QLabel(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Shown over the game, it must not take the keyboard from it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    refreshScaledSize();
}

void TransparentPlotLabel::setTitle(const QString& title)
{
    title_ = title;
    setWindowTitle(title);
    update();
}

void TransparentPlotLabel::setValueFormat(const PlotValueFormat& format)
{
    format_ = format;
}

void TransparentPlotLabel::setChannels(const QList<Channel>& channels)
{
    channels_ = channels;
    defaultColors_.clear();
    for (qsizetype i = 0; i < channels_.size(); ++i) {
        if (!channels_[i].color.isValid())
            channels_[i].color = QColor::fromRgba(kChannelPalette[static_cast<std::size_t>(i) % kChannelPalette.size()]);
        defaultColors_.append(channels_[i].color);
    }
    update();
}

void TransparentPlotLabel::setChannelColor(int index, const QColor& color)
{
    if (index < 0 || index >= channels_.size())
        return;
    channels_[index].color = color.isValid() ? color : defaultColors_[index];
    update();
}

void TransparentPlotLabel::setBackgroundColor(const QColor& color)
{
    if (!color.isValid())
        return;
    background_ = color;
    update();
}

void TransparentPlotLabel::setBackgroundAlpha(int alpha)
{
    backgroundAlpha_ = std::clamp(alpha, 0, 255);
    update();
}

void TransparentPlotLabel::setUpperLimitLineColor(const QColor& color)
{
    upperLimitColor_ = color;
    update();
}

void TransparentPlotLabel::setLowerLimitLineColor(const QColor& color)
{
    lowerLimitColor_ = color;
    update();
}

void TransparentPlotLabel::setAxisLabelsAlwaysShown(bool shown)
{
    axisLabelsAlwaysShown_ = shown;
    update();
}

bool TransparentPlotLabel::setYAxisRange(double min, double max)
{
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(max - min) || !(min < max))
        return false;
    yMin_ = min;
    yMax_ = max;
    update();
    return true;
}

void TransparentPlotLabel::setPlotSize(const QSizeF& size)
{
    if (size.isEmpty())
        return;
    plotSize_ = size;
    refreshScaledSize();
    emit screenContextChanged();
}

QSize TransparentPlotLabel::scaledPlotSize(const UiScale& scale) const
{
    return UiScale::scaledSize(plotSize_, scale);
}

void TransparentPlotLabel::refreshScaledSize()
{
    const QSize size = scaledPlotSize(UiScale::forWidget(this));
    if (size.isValid())
        resize(size);
}

void TransparentPlotLabel::commitRequestedPlotSize()
{
    if (requestedPlotSize_.isEmpty() || requestedPlotSize_ == plotSize_)
        return;
    plotSize_ = requestedPlotSize_;
    refreshScaledSize();
    emit screenContextChanged();
}

void TransparentPlotLabel::appendSamples(int64_t timestampNs, const std::vector<double>& values)
{
    if (channels_.isEmpty() || values.size() != static_cast<size_t>(channels_.size()))
        return;
    latestSampleTime_ = timestampNs;
    latestSamples_ = values;
}

bool TransparentPlotLabel::event(QEvent* event)
{
    const bool handled = QLabel::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::ScreenChangeInternal || type == vantorel::widgets::kDevicePixelRatioChangeEvent) {
        refreshScaledSize();
        emit screenContextChanged();
    } else if (type == QEvent::UngrabMouse && dragState_ != DragState::Idle) {
        endDrag(Cancelled);
    }
    return handled;
}

void TransparentPlotLabel::closeEvent(QCloseEvent* event)
{
    emit closeRequested();
    QLabel::closeEvent(event);
}

void TransparentPlotLabel::hideEvent(QHideEvent* event)
{
    if (dragState_ != DragState::Idle)
        endDrag(Cancelled);
    QLabel::hideEvent(event);
}

void TransparentPlotLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    dragState_ = DragState::Pressed;
    dragOffset_ = event->globalPosition().toPoint() - pos();
    event->accept();
}

void TransparentPlotLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (dragState_ == DragState::Idle || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    const QPoint target = event->globalPosition().toPoint() - dragOffset_;
    if (target != pos() || dragState_ == DragState::Dragging) {
        dragState_ = DragState::Dragging;
        move(target);
    }
    event->accept();
}

void TransparentPlotLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || dragState_ == DragState::Idle) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    endDrag(dragState_ == DragState::Dragging ? Moved : Clicked);
    event->accept();
}

void TransparentPlotLabel::endDrag(int outcome)
{
    dragState_ = DragState::Idle;
    emit userDragEnded(outcome, pos());
}

void TransparentPlotLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = background_;
    fill.setAlpha(backgroundAlpha_);
    painter.fillRect(rect(), fill);

    const int pad = std::max(4, height() / 20);
    painter.setPen(upperLimitColor_);
    painter.drawLine(pad, pad, width() - pad, pad);
    painter.setPen(lowerLimitColor_);
    painter.drawLine(pad, height() - pad, width() - pad, height() - pad);

    const QFontMetrics metrics(font());
    int x = pad * 2;
    const int y = pad * 2 + metrics.ascent();
    painter.setPen(Qt::white);
    painter.drawText(x, y, title_);
    x += metrics.horizontalAdvance(title_) + pad * 3;
    for (const Channel& channel : channels_) {
        painter.setPen(channel.color);
        painter.drawText(x, y, channel.name);
        x += metrics.horizontalAdvance(channel.name) + pad * 2;
    }
}
