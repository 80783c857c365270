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

RotatedImageLabel::~RotatedImageLabel() = default;

void RotatedImageLabel::setSourcePixmap(const QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        sourcePixmap_ = QPixmap();
        cachedImage_ = QImage();
        imageDirty_ = false;
    } else {
        sourcePixmap_ = pixmap;
        cachedImage_ = QImage();
        imageDirty_ = true;
    }
    QLabel::clear();
    updateGeometry();
    update();
}

void RotatedImageLabel::setRotationAngle(double degrees)
{
    if (std::abs(degrees - angleDeg_) <= 1e-12)
        return;
    angleDeg_ = degrees;
    update();
}

QSize RotatedImageLabel::sizeHint() const
{
    if (sourcePixmap_.isNull())
        return {kMinimumSidePx, kMinimumSidePx};
    const int side = static_cast<int>(std::ceil(std::hypot(sourcePixmap_.width(), sourcePixmap_.height())));
    return {side, side};
}

void RotatedImageLabel::paintEvent(QPaintEvent* event)
{
    if (sourcePixmap_.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    if (imageDirty_ || cachedImage_.isNull()) {
        cachedImage_ = sourcePixmap_.toImage();
        imageDirty_ = false;
    }
    const double w = cachedImage_.width();
    const double h = cachedImage_.height();
    const double diagonal = std::hypot(w, h);
    const QRectF area = contentsRect();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), palette().window());
    painter.setClipRect(area);
    painter.translate(area.center());
    painter.rotate(angleDeg_);
    // The diagonal fits at any angle; 1.4 lets the round wheel fill the square instead.
    const double scale = std::min(area.width() / diagonal, area.height() / diagonal) * 1.4;
    painter.scale(scale, scale);
    painter.drawImage(QPointF(-w / 2, -h / 2), cachedImage_);
    painter.setPen(QPen(Qt::red, 4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(QPointF(0, 0), QPointF(0, -0.35 * diagonal));
}
