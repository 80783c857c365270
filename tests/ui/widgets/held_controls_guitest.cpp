#include "ui/widgets/held_controls.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A window with a slider, a scroll bar and a control of another kind (with a child that takes
// its presses, as a view's viewport does).
struct Window
{
    Window()
    {
        auto* layout = new QVBoxLayout(&top);
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setValue(50);
        scrollBar->setOrientation(Qt::Horizontal);
        scrollBar->setRange(0, 100);
        scrollBar->setValue(50);
        view->setMinimumHeight(40);
        inner->setGeometry(0, 0, 100, 40);
        for (QWidget* widget : {static_cast<QWidget*>(slider), static_cast<QWidget*>(scrollBar), view})
            layout->addWidget(widget);
        top.resize(300, 160);
        top.setAttribute(Qt::WA_DontShowOnScreen);
        top.show();
    }

    QWidget top;
    QSlider* slider = new QSlider(&top);
    QScrollBar* scrollBar = new QScrollBar(&top);
    QWidget* view = new QWidget(&top);
    QWidget* inner = new QWidget(view);
};

// The hand's gesture on a slider let go: it ends without a signal, the hand's further moves and
// release reach nothing, and its next press drags as ever, also when the release got lost.
TEST(HeldControls, ASliderLetGoIgnoresTheRestOfTheGestureUntilTheNextPress)
{
    for (const bool releaseLost : {false, true}) {
        SCOPED_TRACE(releaseLost);
        Window window;
        HeldControls held(&window.top);
        QSignalSpy letGo(&held, &HeldControls::letGo);
        QSignalSpy released(window.slider, &QSlider::sliderReleased);
        QSignalSpy moved(window.slider, &QSlider::valueChanged);
        const QPoint start(window.slider->width() / 2, window.slider->height() / 2);
        QTest::mousePress(window.slider, Qt::LeftButton, {}, start);
        ASSERT_TRUE(window.slider->isSliderDown());
        EXPECT_TRUE(held.holds(window.slider));
        QTest::mouseMove(window.slider, start + QPoint(20, 0));
        const int value = window.slider->value();
        ASSERT_GT(value, 50);
        moved.clear();

        held.letGoOfAll();
        EXPECT_FALSE(window.slider->isSliderDown());
        EXPECT_FALSE(held.holds(window.slider));
        ASSERT_EQ(letGo.count(), 1);
        EXPECT_EQ(letGo.at(0).at(0).value<QWidget*>(), window.slider);
        EXPECT_EQ(released.count(), 0);
        held.letGoOfAll();
        EXPECT_EQ(letGo.count(), 1) << "nothing held any more";

        if (!releaseLost) {
            QTest::mouseMove(window.slider, start + QPoint(60, 0));
            QTest::mouseRelease(window.slider, Qt::LeftButton, {}, start + QPoint(60, 0));
        }
        EXPECT_EQ(window.slider->value(), value);
        EXPECT_EQ(moved.count(), 0);
        EXPECT_EQ(released.count(), 0);

        const QPoint handle(window.slider->width() * value / 100, start.y());
        QTest::mousePress(window.slider, Qt::LeftButton, {}, handle);
        QTest::mouseMove(window.slider, handle - QPoint(30, 0));
        QTest::mouseRelease(window.slider, Qt::LeftButton, {}, handle - QPoint(30, 0));
        EXPECT_LT(window.slider->value(), value) << "the next gesture drags";
        EXPECT_EQ(released.count(), 1);
    }
}

// A scroll bar holds no value of the user's; a control of another kind ends its gesture its own
// way, for a press on any widget inside it.
TEST(HeldControls, OnlyValueControlsAreLetGoAndAnAddedOneItsOwnWay)
{
    Window window;
    HeldControls held(&window.top);
    int ownLetGo = 0;
    held.addControl(window.view, [&ownLetGo] { ++ownLetGo; });
    QSignalSpy letGo(&held, &HeldControls::letGo);

    const QPoint middle(window.scrollBar->width() / 2, window.scrollBar->height() / 2);
    QTest::mousePress(window.scrollBar, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(window.scrollBar->isSliderDown());
    held.letGoOfAll();
    EXPECT_TRUE(window.scrollBar->isSliderDown());
    EXPECT_EQ(letGo.count(), 0);
    QTest::mouseRelease(window.scrollBar, Qt::LeftButton, {}, middle);

    QTest::mousePress(window.inner, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(held.holds(window.view));
    held.letGoOfAll();
    EXPECT_EQ(ownLetGo, 1);
    ASSERT_EQ(letGo.count(), 1);
    EXPECT_EQ(letGo.at(0).at(0).value<QWidget*>(), window.view);
    QTest::mouseRelease(window.inner, Qt::LeftButton, {}, QPoint(5, 5));
}

} // namespace
