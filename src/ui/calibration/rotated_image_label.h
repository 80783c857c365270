#pragma once

// A label that paints its picture turned by an angle, with a red pointer from the centre that
// shows the angle: the wheel on the Vehicle page and in the calibration dialog. The picture
// ":/images/wheel.png" is among this library's resources. GUI thread only.
//
// The wheel turns with every answer of the wheel, many times a second: the picture is scaled to
// the size it is drawn at once per size and device pixel ratio, so that a paint only turns it, and
// a new angle repaints only when it moves the picture's outer edge by half a device pixel or more
// from the angle last drawn.

#include <QImage>
#include <QLabel>
#include <QPixmap>

class RotatedImageLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(double rotationAngle READ rotationAngle WRITE setRotationAngle)

public:
    explicit RotatedImageLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~RotatedImageLabel() override;

    // Makes the picture the one to paint (a null pixmap clears it), drops the label's own text
    // and picture and repaints.
    void setSourcePixmap(const QPixmap& pixmap);
    const QPixmap& sourcePixmap() const { return sourcePixmap_; }

    // Degrees, clockwise on screen; 0 is upright. A change below 1e-12 degrees is no change; one
    // too small to see is kept and drawn with the next paint. A non-finite angle draws no
    // picture, only the background; the next finite one is drawn at once.
    void setRotationAngle(double degrees);
    double rotationAngle() const { return angleDeg_; }

    // Room for the picture at any angle: a square as wide as its diagonal, 128 x 128 without one.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // How much the picture is scaled to fit the contents at any angle.
    double pictureScale() const;

    QPixmap sourcePixmap_;
    // The picture at the device size it is drawn at; made from the pixmap on the first paint
    // after it was set or after that size changed.
    QImage cachedImage_;
    bool imageDirty_ = true;
    double angleDeg_ = 0.0;
    double drawnAngleDeg_ = 0.0;
};
