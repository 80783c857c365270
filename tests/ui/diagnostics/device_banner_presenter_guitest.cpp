/*
 * Checks which of its three inputs the banner shows: a selection problem comes before a LUT
 * failure, and that before the device state. The tests call the setters and read text, icon and
 * retry button back from plain widgets the presenter was given. Further tests cover the animated
 * recovering text and a presenter without labels.
 */
#include "ui/diagnostics/device_banner_presenter.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QPixmap dot(const QColor& color)
{
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

class Banner : public ::testing::Test
{
protected:
    Banner() : banner(nullptr, &icon, &text, &retry, dot(Qt::red), dot(Qt::yellow), dot(Qt::green))
    {
        text.setText(QStringLiteral("form text"));
    }

    // Tells the icons apart by one pixel, which works because dot() fills each pixmap with a
    // single colour. The colours follow the constructor's order: red error, yellow warning, green
    // ready.
    QString shownIcon() const
    {
        const QRgb pixel = icon.pixmap().toImage().pixel(0, 0);
        if (pixel == QColor(Qt::red).rgb())
            return QStringLiteral("error");
        if (pixel == QColor(Qt::yellow).rgb())
            return QStringLiteral("warning");
        if (pixel == QColor(Qt::green).rgb())
            return QStringLiteral("ready");
        return QStringLiteral("none");
    }

    QLabel icon;
    QLabel text;
    QPushButton retry;
    // Declared last so that it is built after the widgets it points to and destroyed before them.
    DeviceBannerPresenter banner;
};

TEST_F(Banner, SelectionProblemThenLutFailureThenDeviceState)
{
    EXPECT_EQ(text.text(), QStringLiteral("form text"));
    banner.setSelectionProblem(2, QString());
    EXPECT_EQ(text.text(), QStringLiteral("Saved wheel not connected. Connect it and press Refresh, or choose another wheel."));
    banner.setSelectionProblem(2, QStringLiteral("Rig"));
    EXPECT_EQ(text.text(),
              QStringLiteral("Saved wheel not connected: Rig. Connect it and press Refresh, or choose another wheel."));
    // The failure is kept but stays behind the selection problem, so the retry button must not
    // appear yet. It surfaces once problem 0 clears the selection.
    banner.setLutActivationFailure(QStringLiteral("/luts/a.csv"));
    EXPECT_EQ(shownIcon(), QStringLiteral("warning"));
    EXPECT_TRUE(retry.isHidden());
    banner.setSelectionProblem(1, QString());
    EXPECT_EQ(text.text(), QStringLiteral("No wheel selected: choose your wheel, or press Refresh if it is missing"));

    banner.setSelectionProblem(0, QString());
    EXPECT_EQ(text.text(), QStringLiteral("LUT could not be activated from /luts/a.csv. Fix the file and press Retry, "
                                          "or change it in Calibration."));
    EXPECT_EQ(shownIcon(), QStringLiteral("error"));
    EXPECT_FALSE(retry.isHidden());

    // State 3 is set under the still active failure and shows only when that is cleared.
    banner.setDeviceState(3);
    banner.setLutActivationFailure(std::nullopt);
    EXPECT_EQ(text.text(), QStringLiteral("Device error - check connection"));
    EXPECT_FALSE(retry.isHidden());
    // Numbers outside the known states 1 to 3 read the same as 0.
    for (int state : {0, 4, -1}) {
        banner.setDeviceState(state);
        EXPECT_EQ(text.text(), QStringLiteral("Starting the wheel"));
        EXPECT_EQ(shownIcon(), QStringLiteral("warning"));
        EXPECT_TRUE(retry.isHidden());
    }
}

TEST_F(Banner, RecoveringDotsCycleEveryHalfSecondAndStopWhenReady)
{
    banner.setDeviceState(2);
    EXPECT_EQ(text.text(), QStringLiteral("Device recovering"));
    EXPECT_TRUE(banner.isAnimating());
    for (const char* expected : {"Device recovering.", "Device recovering..", "Device recovering...", "Device recovering"})
        EXPECT_TRUE(QTest::qWaitFor([&] { return text.text() == QString::fromLatin1(expected); }, 5000)) << expected;
    // Any refresh starts the animation over from the bare text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.text().endsWith(QLatin1Char('.')); }, 5000));
    // No failure was set, yet the call still refreshes the banner and takes the dots away.
    banner.setLutActivationFailure(std::nullopt);
    EXPECT_EQ(text.text(), QStringLiteral("Device recovering"));

    banner.setDeviceState(1);
    EXPECT_FALSE(banner.isAnimating());
    EXPECT_EQ(text.text(), QStringLiteral("Device ready"));
    EXPECT_EQ(shownIcon(), QStringLiteral("ready"));
}

TEST(BannerWithoutLabels, StillTracksInputsAndTheRetryButton)
{
    QPushButton retry;
    DeviceBannerPresenter banner(nullptr, nullptr, nullptr, &retry, QPixmap(), QPixmap(), QPixmap());
    retry.click(); // no handler: nothing happens
    banner.setDeviceState(2);
    // With no text label there is nothing to animate, even while recovering.
    EXPECT_FALSE(banner.isAnimating());
    banner.setDeviceState(3);
    EXPECT_FALSE(retry.isHidden());
    int retries = 0;
    banner.setRetryHandler([&retries] { ++retries; });
    retry.click();
    EXPECT_EQ(retries, 1);
    banner.setSelectionProblem(1, QString());
    // State 3 alone would show the button; the selection problem outranks it.
    EXPECT_TRUE(retry.isHidden());
}

} // namespace
