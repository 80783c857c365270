#include "ui/calibration/rotated_image_label.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kMinimumSidePx = 128;
// The diagonal fits at any angle; 1.4 lets the round wheel fill the square instead.
constexpr double kFillFactor = 1.4;
// The smallest move of the picture's outer edge, in device pixels, that is drawn at once.
constexpr double kVisibleStepPx = 0.5;
// Device rows turned in one draw: Qt's raster engine spreads a blend of 96 spans (here, rows) or
// more over its thread pool, whose wake-ups cost more than turning a picture this size alone.
constexpr int kBandRows = 64;

double diagonalOf(const QPixmap& pixmap)
{
    return std::hypot(pixmap.width(), pixmap.height());
}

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
    // With a picture every pixel is painted; without one the label draws its text on its parent.
    setAttribute(Qt::WA_OpaquePaintEvent, !sourcePixmap_.isNull());
    QLabel::clear();
    updateGeometry();
    update();
}

void RotatedImageLabel::setRotationAngle(double degrees)
{
    // A non-finite angle is no position: it draws no picture, and compared with any angle it
    // would tell no change ever after.
    const bool finite = std::isfinite(degrees);
    if (finite ? std::isfinite(angleDeg_) && std::abs(degrees - angleDeg_) <= 1e-12 : !std::isfinite(angleDeg_))
        return;
    angleDeg_ = degrees;
    if (sourcePixmap_.isNull())
        return;
    if (!finite || !std::isfinite(drawnAngleDeg_)) {
        update();
        return;
    }
    const double edgePx = 0.5 * diagonalOf(sourcePixmap_) * pictureScale() * devicePixelRatioF();
    const double movePx = std::abs(angleDeg_ - drawnAngleDeg_) * std::numbers::pi / 180.0 * edgePx;
    if (movePx >= kVisibleStepPx)
        update();
}

QSize RotatedImageLabel::sizeHint() const
{
    if (sourcePixmap_.isNull())
        return {kMinimumSidePx, kMinimumSidePx};
    const int side = static_cast<int>(std::ceil(diagonalOf(sourcePixmap_)));
    return {side, side};
}

double RotatedImageLabel::pictureScale() const
{
    const QRectF area = contentsRect();
    const double diagonal = diagonalOf(sourcePixmap_);
    return std::min(area.width() / diagonal, area.height() / diagonal) * kFillFactor;
}

void RotatedImageLabel::paintEvent(QPaintEvent* event)
{
    if (sourcePixmap_.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    const double ratio = devicePixelRatioF();
    const double scale = pictureScale();
    const QSize deviceSize(std::max(1, qRound(sourcePixmap_.width() * scale * ratio)),
                           std::max(1, qRound(sourcePixmap_.height() * scale * ratio)));
    if (imageDirty_ || cachedImage_.size() != deviceSize || cachedImage_.devicePixelRatio() != ratio) {
        cachedImage_ = sourcePixmap_.toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                           .scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        cachedImage_.setDevicePixelRatio(ratio);
        imageDirty_ = false;
    }
    const QRectF area = contentsRect();
    const double diagonal = diagonalOf(sourcePixmap_);

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), palette().window());
    drawnAngleDeg_ = angleDeg_;
    if (!std::isfinite(angleDeg_))
        return;
    const QTransform turn = QTransform().translate(area.center().x(), area.center().y()).rotate(angleDeg_);
    const QSizeF drawn = cachedImage_.deviceIndependentSize();
    // The picture's edges are smooth in its own transparency: its turned square needs no
    // antialiasing, which makes the turn several times slower.
    const QRect bands = contentsRect();
    const int bandHeight = std::max(1, static_cast<int>(kBandRows / ratio));
    for (int top = bands.top(); top <= bands.bottom(); top += bandHeight) {
        painter.setClipRect(QRect(bands.left(), top, bands.width(), std::min(bandHeight, bands.bottom() + 1 - top)));
        painter.setTransform(turn);
        painter.drawImage(QPointF(-drawn.width() / 2, -drawn.height() / 2), cachedImage_);
        painter.resetTransform();
    }
    painter.setClipRect(area);
    painter.setTransform(turn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::red, 4 * scale, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(QPointF(0, 0), QPointF(0, -0.35 * diagonal * scale));
}
