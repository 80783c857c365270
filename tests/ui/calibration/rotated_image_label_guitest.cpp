#include "ui/calibration/rotated_image_label.h"

#include "support/paint_counter.h"

#include <QEvent>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::PaintCounter;

QPixmap filled(int width, int height, const QColor& color)
{
    QPixmap pixmap(width, height);
    pixmap.fill(color);
    return pixmap;
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

TEST(RotatedImageLabel, SizeHintLeavesRoomForThePictureAtAnyAngle)
{
    RotatedImageLabel label;
    EXPECT_EQ(label.sizeHint(), QSize(128, 128));
    EXPECT_EQ(label.minimumSize(), QSize(128, 128));
    label.setText(QStringLiteral("text"));
    label.setSourcePixmap(filled(100, 100, Qt::blue));
    EXPECT_EQ(label.sizeHint(), QSize(142, 142));
    EXPECT_TRUE(label.text().isEmpty());
    label.setSourcePixmap(QPixmap());
    EXPECT_EQ(label.sizeHint(), QSize(128, 128));
    EXPECT_TRUE(label.sourcePixmap().isNull());
}

TEST(RotatedImageLabel, TheRedPointerShowsTheAngleAndTheSameAngleRepaintsNothing)
{
    RotatedImageLabel label;
    label.setFixedSize(128, 128);
    label.setSourcePixmap(filled(100, 100, Qt::blue));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    PaintCounter counter(&label);

    const QPoint centre = label.contentsRect().center();
    const QImage upright = label.grab().toImage();
    EXPECT_TRUE(isRed(upright.pixel(centre + QPoint(0, -25))));
    EXPECT_FALSE(isRed(upright.pixel(centre + QPoint(25, 0))));
    // The picture itself is painted, scaled to the label.
    EXPECT_EQ(upright.pixel(centre + QPoint(-25, 25)), QColor(Qt::blue).rgb());

    EXPECT_EQ(counter.paintsCausedBy([&label] {
        label.setRotationAngle(0.0);
        label.setRotationAngle(1e-13);
    }),
              0);
    EXPECT_EQ(label.rotationAngle(), 0.0);

    EXPECT_EQ(counter.paintsCausedBy([&label] { label.setProperty("rotationAngle", 90.0); }), 1);
    EXPECT_EQ(label.rotationAngle(), 90.0);
    const QImage turned = label.grab().toImage();
    EXPECT_TRUE(isRed(turned.pixel(centre + QPoint(25, 0))));
    EXPECT_FALSE(isRed(turned.pixel(centre + QPoint(0, -25))));
}

TEST(RotatedImageLabel, TheWheelPictureComesWithTheLibrary)
{
    const QPixmap wheel(QStringLiteral(":/images/wheel.png"));
    ASSERT_FALSE(wheel.isNull());
    RotatedImageLabel label;
    label.setSourcePixmap(wheel);
    EXPECT_GT(label.sizeHint().width(), wheel.width());
}

} // namespace
