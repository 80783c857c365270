/*
 * Checks a label that paints a picture turned to an angle, with a red pointer on top, and that
 * repaints only when the turn would be visible. Two kinds of evidence are combined: a paint
 * counter shows whether a new angle caused a paint, and grabbed images show what was drawn. Labels
 * whose paints are counted are shown and exposed first. The expected images come from a fresh
 * label that saw only one angle, or from a reference painter that draws the picture in a single
 * step.
 */
#include "ui/calibration/rotated_image_label.h"

#include "support/paint_counter.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using testsupport::PaintCounter;

QPixmap filled(int width, int height, const QColor& color)
{
    QPixmap pixmap(width, height);
    pixmap.fill(color);
    return pixmap;
}

// The margins around pure red let a pixel pass that smoothing has blended slightly with the
// picture.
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
    // The diagonal of a 100 x 100 picture is 141.4, rounded up to 142, so the corners fit at any
    // angle. Without a picture the hint falls back to 128.
    EXPECT_EQ(label.sizeHint(), QSize(142, 142));
    // Setting a picture drops the text set before it.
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
    // A window that is not exposed gets no paint events, so the counts below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    PaintCounter counter(&label);

    const QPoint centre = label.contentsRect().center();
    const QImage upright = label.grab().toImage();
    // The pointer runs from the centre upwards for 0.35 of the picture's diagonal. Here that is
    // 49.5 x 1.267, about 63 px, so a point 25 px above the centre lies on it and one 25 px to the
    // side does not.
    EXPECT_TRUE(isRed(upright.pixel(centre + QPoint(0, -25))));
    EXPECT_FALSE(isRed(upright.pixel(centre + QPoint(25, 0))));
    // The picture itself is painted, scaled to the label.
    EXPECT_EQ(upright.pixel(centre + QPoint(-25, 25)), QColor(Qt::blue).rgb());

    EXPECT_EQ(counter.paintsCausedBy([&label] {
        label.setRotationAngle(0.0);
        label.setRotationAngle(1e-13);
    }),
              0);
    // A change as small as 1e-13 is not even stored. This differs from a step that is merely too
    // small to see, which is kept and only not painted.
    EXPECT_EQ(label.rotationAngle(), 0.0);

    // Set through Qt's property system, which reaches the setter only if the property is declared
    // under this name. A quarter turn clockwise moves the pointer from above the centre to its
    // right.
    EXPECT_EQ(counter.paintsCausedBy([&label] { label.setProperty("rotationAngle", 90.0); }), 1);
    EXPECT_EQ(label.rotationAngle(), 90.0);
    const QImage turned = label.grab().toImage();
    EXPECT_TRUE(isRed(turned.pixel(centre + QPoint(25, 0))));
    EXPECT_FALSE(isRed(turned.pixel(centre + QPoint(0, -25))));
}

// A wheel read gone wrong may bring a non-finite angle: it paints the background alone and
// latches nothing. The next finite angle is drawn at once, as a label that never saw it draws
// it, and steps too small to see wait as ever.
TEST(RotatedImageLabel, ANonFiniteAngleDrawsNothingAndTheNextFiniteOneIsDrawnAsEver)
{
    const QPixmap picture = filled(100, 100, Qt::blue);
    // Each image comes from a new label with no earlier angle, so comparing with it shows whether
    // the tested label kept anything from the angles before.
    const auto shownAt = [&picture](double degrees) {
        RotatedImageLabel fresh;
        fresh.setFixedSize(128, 128);
        fresh.setSourcePixmap(picture);
        fresh.setRotationAngle(degrees);
        return fresh.grab().toImage();
    };
    const QImage at30 = shownAt(30.0);
    const QImage at31 = shownAt(31.0);

    RotatedImageLabel label;
    label.setFixedSize(128, 128);
    label.setSourcePixmap(picture);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    PaintCounter counter(&label);
    const QRgb window = label.palette().window().color().rgb();
    // Every round of the loop starts with 30 degrees drawn, and the last line of the loop restores
    // it for the next odd value.
    ASSERT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(30.0); }), 1);

    for (const double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(odd);
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(odd); }), 1) << "the picture goes";
        // RGB32 makes every pixel opaque, like the palette colour it is compared with. Its 32-bit
        // pixels also leave no padding between rows, so the image can be read as one run of width
        // times height values.
        const QImage blank = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(std::all_of(reinterpret_cast<const QRgb*>(blank.constBits()),
                                reinterpret_cast<const QRgb*>(blank.constBits()) + blank.width() * blank.height(),
                                [window](QRgb pixel) { return pixel == window; }));
        // NaN never equals itself, so a plain comparison with the previous angle would see a
        // change here and repaint a blank label.
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(std::nan("")); }), 0) << "still no position";

        // 30 was also the last angle drawn before the odd one. It must be painted again all the
        // same, because the picture has gone from the screen.
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(30.0); }), 1);
        EXPECT_EQ(label.rotationAngle(), 30.0);
        EXPECT_EQ(label.grab().toImage(), at30);
        // 0.1 degrees from the drawn angle moves the corners by less than half a pixel, so it
        // waits; the full degree that follows is painted.
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(30.1); }), 0);
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(31.0); }), 1);
        EXPECT_EQ(label.grab().toImage(), at31);
        ASSERT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(30.0); }), 1);
    }
}

// The picture as painted straight from the full-size image, scaled and turned in one step, as
// the label painted it before it kept the picture scaled.
QImage paintedInOneStep(const QPixmap& source, QSize size, double degrees, const QColor& window)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const double diagonal = std::hypot(source.width(), source.height());
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(area, window);
    painter.translate(area.center());
    painter.rotate(degrees);
    // The first factor fits the diagonal into the shorter side, and 1.4 then enlarges the result.
    // For 100 x 100 in 128 px that is 128 / 141.4 x 1.4 = 1.267, so the corners may reach past the
    // label's edge.
    const double scale = std::min(area.width(), area.height()) / diagonal * 1.4;
    painter.scale(scale, scale);
    // Transformations apply to the drawing in reverse order: the picture is centred on the origin,
    // scaled, turned, and only then moved to the middle of the label.
    painter.drawPixmap(QPointF(-source.width() / 2.0, -source.height() / 2.0), source);
    painter.setPen(QPen(Qt::red, 4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    // Drawn in the picture's own units, so the pointer scales and turns with it.
    painter.drawLine(QPointF(0, 0), QPointF(0, -0.35 * diagonal));
    return image;
}

TEST(RotatedImageLabel, AnAngleStepTooSmallToSeeWaitsForTheNextVisibleOne)
{
    RotatedImageLabel label;
    label.setFixedSize(128, 128);
    label.setSourcePixmap(filled(100, 100, Qt::blue));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    PaintCounter counter(&label);
    // The picture's corner lies 0.5 x 141.4 x (128 / 141.4 x 1.4) = 89.6 px from the centre: half
    // a pixel there is 0.32 degrees.
    struct Step
    {
        double degrees;
        int paints;
    } steps[] = {{0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 1}, {0.5, 0}, {0.7, 0}, {0.75, 1}, {0.5, 0}, {0.4, 1}, {-0.4, 1}};
    // Each step is measured from the angle last painted, not the one last set. After 0.4 is
    // painted, 0.5 and 0.7 wait, and 0.75 is painted because it lies 0.35 away, although it is
    // only 0.05 past 0.7. Going back, 0.5 is 0.25 away and waits, while 0.4 is 0.35 away and is
    // painted.
    for (const Step& step : steps) {
        EXPECT_EQ(counter.paintsCausedBy([&] { label.setRotationAngle(step.degrees); }), step.paints) << step.degrees;
        // The angle is stored even when the paint is put off, so a reader gets the true value and
        // not the drawn one.
        EXPECT_EQ(label.rotationAngle(), step.degrees);
    }
}

TEST(RotatedImageLabel, TheWheelLooksAsPaintedStraightFromItsPictureAtEverySize)
{
    const QPixmap wheel(QStringLiteral(":/images/wheel.png"));
    ASSERT_FALSE(wheel.isNull());
    RotatedImageLabel label;
    label.setSourcePixmap(wheel);
    for (const int side : {80, 128, 363}) {
        label.setFixedSize(side, side);
        for (const double degrees : {0.0, 17.5, -123.25}) {
            label.setRotationAngle(degrees);
            const QImage shown = label.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage expected = paintedInOneStep(wheel, label.size(), degrees, label.palette().window().color());
            ASSERT_EQ(shown.size(), expected.size());
            double total = 0;
            int far = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb a = shown.pixel(x, y);
                    const QRgb b = expected.pixel(x, y);
                    // The channel that differs most stands for the pixel, so a shift in one colour
                    // is not averaged away by the other two.
                    const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                     std::abs(qBlue(a) - qBlue(b))});
                    total += difference;
                    far += difference > 48 ? 1 : 0;
                }
            }
            const double pixels = shown.width() * shown.height();
            // Two limits work together: the mean catches a slight difference spread over the whole
            // picture, and the count catches strong ones in a few places. At 128 px the second
            // allows at most 163 of the 16384 pixels.
            EXPECT_LT(total / pixels, 2.0) << side << " px at " << degrees;
            // Scaled down in one step the picture skips pixels; scaled first, its edges are smoother.
            EXPECT_LT(far, pixels / 100) << side << " px at " << degrees;
        }
    }
}

// The path names a Qt resource compiled into the program, so a null picture means that the
// resource was not linked in.
TEST(RotatedImageLabel, TheWheelPictureComesWithTheLibrary)
{
    const QPixmap wheel(QStringLiteral(":/images/wheel.png"));
    ASSERT_FALSE(wheel.isNull());
    RotatedImageLabel label;
    label.setSourcePixmap(wheel);
    EXPECT_GT(label.sizeHint().width(), wheel.width());
}

} // namespace
