#include "ui/widgets/held_controls.h"

#include "support/held_key.h"
#include "support/shown_value.h"
#include "support/window_system_wheel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::HeldKey;
using testsupport::Trackpad;
using testsupport::MouseWheel;

// A window with a slider, a scroll bar, a spin box, a check box, a combo box and a control of
// another kind (with a child that takes its presses, as a view's viewport does).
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
        spinBox->setRange(0, 1000);
        spinBox->setDecimals(0);
        spinBox->setValue(500);
        checkBox->setText(QStringLiteral("Enable"));
        for (const char* item : {"A", "B", "C", "D", "E", "F", "G", "H"})
            combo->addItem(QString::fromLatin1(item));
        view->setMinimumHeight(40);
        inner->setGeometry(0, 0, 100, 40);
        for (QWidget* widget : {static_cast<QWidget*>(slider), static_cast<QWidget*>(scrollBar),
                                static_cast<QWidget*>(spinBox), static_cast<QWidget*>(checkBox),
                                static_cast<QWidget*>(combo), view})
            layout->addWidget(widget);
        top.resize(300, 160);
        top.setAttribute(Qt::WA_DontShowOnScreen);
        top.show();
    }

    QWidget top;
    QSlider* slider = new QSlider(&top);
    QScrollBar* scrollBar = new QScrollBar(&top);
    QDoubleSpinBox* spinBox = new QDoubleSpinBox(&top);
    QCheckBox* checkBox = new QCheckBox(&top);
    QComboBox* combo = new QComboBox(&top);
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

// A scroll bar holds no value of the user's. A control of another kind ends its gesture its own
// way, for a press on any widget inside it, and ends what it began without the hand (a dialog it
// opened) at every let-go.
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
    EXPECT_EQ(ownLetGo, 1) << "unheld, it still ends what it began";
    QTest::mouseRelease(window.scrollBar, Qt::LeftButton, {}, middle);

    QTest::mousePress(window.inner, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(held.holds(window.view));
    held.letGoOfAll();
    EXPECT_EQ(ownLetGo, 2);
    ASSERT_EQ(letGo.count(), 1);
    EXPECT_EQ(letGo.at(0).at(0).value<QWidget*>(), window.view);
    QTest::mouseRelease(window.inner, Qt::LeftButton, {}, QPoint(5, 5));
}

// A spin box under a held key steps on its own timer from the keyboard's first repeat, whether
// the keyboard goes on repeating or not, up to the key's release: let go, it steps no more and
// tells nobody, the rest of the hold reaches nothing, and the next press steps as ever.
TEST(HeldControls, ASpinBoxUnderAHeldKeyStepsNoFurtherOnceLetGo)
{
    for (const bool keyboardRepeats : {true, false}) {
        SCOPED_TRACE(keyboardRepeats ? "the keyboard repeats" : "the repeats stop");
        Window window;
        HeldControls held(&window.top);
        QSignalSpy letGo(&held, &HeldControls::letGo);
        QDoubleSpinBox* box = window.spinBox;
        QStyle* style = box->style();
        // Long enough for the box's own timer to start and step a few times.
        const int stepsMs = style->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, box)
                            + 3 * style->styleHint(QStyle::SH_SpinBox_KeyPressAutoRepeatRate, nullptr, box);
        const auto goOn = [&](HeldKey& key) {
            if (keyboardRepeats) {
                key.repeatFor(stepsMs);
            } else {
                key.repeatFor(2 * HeldKey::kRepeatIntervalMs);
                HeldKey::holdFor(stepsMs);
            }
        };

        HeldKey up(box, Qt::Key_Up);
        up.press();
        EXPECT_EQ(box->value(), 501);
        goOn(up);
        ASSERT_GE(box->value(), 503) << "the box steps on by itself";
        EXPECT_TRUE(held.holds(box));

        QSignalSpy changed(box, &QDoubleSpinBox::valueChanged);
        held.letGoOfAll();
        ASSERT_EQ(letGo.count(), 1);
        EXPECT_EQ(letGo.at(0).at(0).value<QWidget*>(), box);
        const double atLetGo = box->value();
        goOn(up);
        up.release();
        EXPECT_EQ(box->value(), atLetGo);
        EXPECT_EQ(changed.count(), 0);

        QTest::keyClick(box, Qt::Key_Up);
        EXPECT_EQ(box->value(), atLetGo + 1) << "the next press steps";
    }
}

// A check box pressed and not yet released, by mouse or by Space: let go, it is up again, and its
// release neither toggles it nor says anything; the next click toggles it.
TEST(HeldControls, APressedCheckBoxLetGoIsUpWithoutAClick)
{
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Space" : "mouse");
        Window window;
        HeldControls held(&window.top);
        QCheckBox* box = window.checkBox;
        QSignalSpy clicked(box, &QCheckBox::clicked);
        QSignalSpy released(box, &QCheckBox::released);
        // On the box itself: the widget is wider than its box and text.
        const QPoint centre(6, box->height() / 2);
        if (byKey)
            QTest::keyPress(box, Qt::Key_Space);
        else
            QTest::mousePress(box, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(box->isDown());
        EXPECT_TRUE(held.holds(box));

        held.letGoOfAll();
        EXPECT_FALSE(box->isDown());
        if (byKey) {
            HeldKey space(box, Qt::Key_Space);
            space.repeatFor(4 * HeldKey::kRepeatIntervalMs);
            space.release();
        } else {
            QTest::mouseMove(box, centre + QPoint(1, 0));
            EXPECT_FALSE(box->isDown()) << "a move while held presses it no more";
            QTest::mouseRelease(box, Qt::LeftButton, {}, centre + QPoint(1, 0));
        }
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isDown());
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_EQ(released.count(), 0);

        QTest::mouseClick(box, Qt::LeftButton, {}, centre);
        EXPECT_TRUE(box->isChecked()) << "the next click toggles";
    }
}

// The window's popups close without a pick: a combo box's list, a menu run in a nested loop and
// its submenu (which hangs on the menu by its action only). A popup of another window stays.
TEST(HeldControls, TheWindowsPopupsCloseWithoutAPick)
{
    Window window;
    HeldControls held(&window.top);
    QSignalSpy activated(window.combo, &QComboBox::activated);
    window.combo->showPopup();
    QWidget* list = QApplication::activePopupWidget();
    ASSERT_NE(list, nullptr);
    held.letGoOfAll();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(window.combo->currentIndex(), 0);

    QMenu menu(&window.top);
    QMenu submenu(QStringLiteral("More"));
    submenu.addAction(QStringLiteral("Deep"));
    menu.addAction(QStringLiteral("Pick"));
    menu.addMenu(&submenu);
    QMenu elsewhere;
    elsewhere.addAction(QStringLiteral("Other"));
    bool sawSubmenu = false;
    QTimer::singleShot(0, &window.top, [&] {
        elsewhere.popup(QPoint(400, 400));
        submenu.popup(QPoint(10, 10));
        sawSubmenu = QApplication::activePopupWidget() == &submenu;
        held.letGoOfAll();
    });
    const QAction* picked = menu.exec(QPoint(0, 0));
    EXPECT_TRUE(sawSubmenu);
    EXPECT_EQ(picked, nullptr);
    EXPECT_FALSE(submenu.isVisible());
    EXPECT_FALSE(menu.isVisible());
    EXPECT_TRUE(elsewhere.isVisible()) << "not the window's";
    elsewhere.close();
}

// A key held in a combo box's open list: the list closes, and the repeats, which the keyboard
// now sends to the box, pick nothing there up to the key's release.
TEST(HeldControls, AKeyHeldInAClosedListPicksNothingInTheBoxUnderIt)
{
    Window window;
    HeldControls held(&window.top);
    QSignalSpy activated(window.combo, &QComboBox::activated);
    window.combo->showPopup();
    QAbstractItemView* list = window.combo->view();
    ASSERT_TRUE(list->isVisible());
    QTest::keyPress(list, Qt::Key_Down);

    held.letGoOfAll();
    EXPECT_FALSE(list->isVisible());
    HeldKey down(window.combo, Qt::Key_Down);
    down.repeatFor(6 * HeldKey::kRepeatIntervalMs);
    down.release();
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(window.combo->currentIndex(), 0);

    QTest::keyClick(window.combo, Qt::Key_Down);
    EXPECT_EQ(window.combo->currentIndex(), 1) << "the next press moves";
}

// A trackpad's scroll on each value control, delivered as the window system delivers it: a
// slider ignores the begin, which carries no distance, so Qt passes it on to the window, while a
// spin box takes it from its text field; either way the updates go to the control. Let go after
// the scroll's first updates, before any, or between the fingers' lift and the momentum, the rest
// of the scroll changes nothing and nobody hears of it; a plain wheel's notch and the next scroll
// change the control again.
TEST(HeldControls, AScrollLetGoReachesNoValueControlUpToTheNextScrollOrNotch)
{
    enum class LetGo { AfterUpdates, BeforeUpdates, BeforeMomentum };
    for (const LetGo when : {LetGo::AfterUpdates, LetGo::BeforeUpdates, LetGo::BeforeMomentum}) {
        for (const char* kind : {"slider", "spin box", "combo box"}) {
            SCOPED_TRACE(::testing::Message() << kind << ", let go " << static_cast<int>(when));
            Window window;
            HeldControls held(&window.top);
            QSignalSpy letGo(&held, &HeldControls::letGo);
            const std::string name(kind);
            QWidget* control = name == "slider" ? static_cast<QWidget*>(window.slider)
                               : name == "spin box" ? static_cast<QWidget*>(window.spinBox)
                                                    : static_cast<QWidget*>(window.combo);
            const auto shown = [control] { return shownValue(control); };
            // Down the list, up the others.
            const int delta = name == "combo box" ? -120 : 120;

            Trackpad pad(control);
            const double start = shown();
            pad.begin();
            if (when != LetGo::BeforeUpdates) {
                pad.update(2, delta);
                ASSERT_NE(shown(), start) << "the scroll moves the control";
            }
            if (when == LetGo::BeforeMomentum)
                pad.end();
            const double atLetGo = shown();
            held.letGoOfAll();
            EXPECT_EQ(letGo.count(), 0) << "a scroll holds nothing back";
            if (when != LetGo::BeforeMomentum) {
                pad.update(2, delta);
                pad.end();
            }
            pad.momentum(2, delta);
            pad.end();
            EXPECT_EQ(shown(), atLetGo);

            MouseWheel(control).notch(delta);
            const double afterNotch = shown();
            EXPECT_NE(afterNotch, atLetGo) << "a notch is a new act";
            Trackpad next(control);
            next.begin();
            next.update(1, delta);
            next.end();
            EXPECT_NE(shown(), afterNotch) << "so is the next scroll";
        }
    }
}

// A scroll bar holds no value of the user's: its scroll goes on after a let-go.
TEST(HeldControls, AScrollOnAScrollBarGoesOnAfterALetGo)
{
    Window window;
    HeldControls held(&window.top);
    Trackpad pad(window.scrollBar);
    pad.begin();
    pad.update(1, -120);
    held.letGoOfAll();
    const int before = window.scrollBar->value();
    pad.update(1, -120);
    pad.end();
    EXPECT_NE(window.scrollBar->value(), before);
}

} // namespace
