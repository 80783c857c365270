#pragma once

// A label that paints its picture turned by an angle, with a red pointer from the centre that
// shows the angle: the wheel on the Vehicle page and in the calibration dialog. The picture
// ":/images/wheel.png" is among this library's resources. GUI thread only.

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

    // Degrees, clockwise on screen; 0 is upright. A change below 1e-12 degrees repaints nothing.
    void setRotationAngle(double degrees);
    double rotationAngle() const { return angleDeg_; }

    // Room for the picture at any angle: a square as wide as its diagonal, 128 x 128 without one.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap sourcePixmap_;
    // Converted from the pixmap on the first paint after it was set.
    QImage cachedImage_;
    bool imageDirty_ = true;
    double angleDeg_ = 0.0;
};
