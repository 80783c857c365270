#pragma once

// Least form of the label that paints a picture turned by an angle (the wheel on the Vehicle page
// and in the calibration dialog). It holds and paints its picture upright and centred; turning
// it by an angle comes with the calibration dialog, which completes this class in place.

#include <QLabel>
#include <QPixmap>

class RotatedImageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit RotatedImageLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Makes the picture the one to paint (a null pixmap clears it), drops the label's own text
    // and picture and repaints.
    void setSourcePixmap(const QPixmap& pixmap);
    const QPixmap& sourcePixmap() const { return sourcePixmap_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap sourcePixmap_;
};
