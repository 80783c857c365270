#include "ui/calibration/rotated_image_label.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinimumSidePx = 128;

} // namespace

RotatedImageLabel::RotatedImageLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
    setScaledContents(false);
    setMinimumSize(kMinimumSidePx, kMinimumSidePx);
}

void RotatedImageLabel::setSourcePixmap(const QPixmap& pixmap)
{
    sourcePixmap_ = pixmap;
    QLabel::clear();
    updateGeometry();
    update();
}

QSize RotatedImageLabel::sizeHint() const
{
    if (sourcePixmap_.isNull())
        return {kMinimumSidePx, kMinimumSidePx};
    // Room for the picture at any angle: a square as wide as its diagonal.
    const int side = static_cast<int>(std::ceil(std::hypot(sourcePixmap_.width(), sourcePixmap_.height())));
    return {side, side};
}

void RotatedImageLabel::paintEvent(QPaintEvent* event)
{
    if (sourcePixmap_.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = contentsRect();
    const QSizeF picture = sourcePixmap_.size();
    const double scale = std::min({1.0, area.width() / picture.width(), area.height() / picture.height()});
    const QSizeF shown = picture * scale;
    const QRectF target(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    painter.drawPixmap(target, sourcePixmap_, QRectF(QPointF(0, 0), picture));
}
