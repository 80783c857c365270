#include "app/first_paint_release.h"

#include "app/core/after_first_paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

namespace {

// A window that counts its paint events.
class CountedPaintWindow : public QWidget
{
public:
    int paints = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QWidget::event(event);
    }
};

class FirstPaintReleaseTest : public ::testing::Test
{
protected:
    void TearDown() override { vantorel::dropWorkHeldForFirstPaint(); }

    // Holds a job that notes how many paints the window had when it ran.
    void holdJob()
    {
        vantorel::holdWorkUntilFirstPaint();
        vantorel::postAfterFirstPaint(&window_, [this] { paintsWhenRun_ = window_.paints; });
    }

    CountedPaintWindow window_;
    int paintsWhenRun_ = -1;
};

TEST_F(FirstPaintReleaseTest, HeldWorkRunsOnlyOnceTheShownWindowWasPainted)
{
    holdJob();
    window_.resize(240, 160);
    window_.show();
    releaseWorkAfterFirstPaintOf(window_);
    QCoreApplication::sendPostedEvents(); // what was posted, but no expose yet
    EXPECT_EQ(paintsWhenRun_, -1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return paintsWhenRun_ != -1; }));
    EXPECT_GE(paintsWhenRun_, 1);
}

TEST_F(FirstPaintReleaseTest, AWindowThatWillNotPaintLetsTheWorkGoAtOnce)
{
    for (const bool shownThenHidden : {false, true}) {
        paintsWhenRun_ = -1;
        holdJob();
        if (shownThenHidden) {
            window_.show();
            releaseWorkAfterFirstPaintOf(window_);
            window_.hide();
        } else {
            releaseWorkAfterFirstPaintOf(window_); // never shown
        }
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(paintsWhenRun_, 0) << "shown then hidden: " << shownThenHidden;
    }
}

} // namespace
