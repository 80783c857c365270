// The main window on a small desktop: 1280 × 720 logical pixels less a taskbar. Registered once
// more at 100 % and 150 % with a screen of that size (see CMakeLists.txt).

#include "app/appearance/ui_scale.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_settings_keys.h"
#include "stored_values.h"
#include "support/shown_value.h"
#include "support/window_system_wheel.h"
#include "ui/main_window_form.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDataStream>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QScrollArea>
#include <QTabWidget>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using Access = VantorelMainWindowTestAccess;
using testsupport::MouseWheel;

// A 1280 × 720 desktop less its taskbar.
const QSize kSmallDesktop(1280, 680);

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The part of widget that its ancestors up to stop leave visible, in widget's own coordinates.
QRect unclippedPart(const QWidget* widget, const QWidget* stop)
{
    QRect part(QPoint(0, 0), widget->size());
    QPoint offset(0, 0);
    for (const QWidget* w = widget; w != stop && w->parentWidget() != nullptr; w = w->parentWidget()) {
        offset += w->pos();
        part &= w->parentWidget()->rect().translated(-offset);
    }
    return part;
}

QScrollArea* holdingScrollArea(const QWidget* widget)
{
    for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w); area != nullptr && area->widget() != nullptr
                                                         && area->widget()->isAncestorOf(widget))
            return area;
    }
    return nullptr;
}

// While it lives, the screen's free area leaves out a strip at its bottom, as a taskbar's: the
// offscreen screen has no free area of its own, so the test tells Qt one as a window system would.
class ReservedStrip
{
public:
    explicit ReservedStrip(int height)
        : screen_(QGuiApplication::primaryScreen())
        , geometry_(screen_->geometry())
        , saved_(screen_->availableGeometry())
    {
        tell(geometry_.adjusted(0, 0, 0, -height));
    }
    ~ReservedStrip() { tell(saved_); }
    ReservedStrip(const ReservedStrip&) = delete;
    ReservedStrip& operator=(const ReservedStrip&) = delete;

private:
    void tell(const QRect& available)
    {
        // The window system speaks in device pixels.
        const qreal ratio = screen_->devicePixelRatio();
        const auto native = [ratio](const QRect& r) { return QRect(r.topLeft() * ratio, r.size() * ratio); };
        QWindowSystemInterface::handleScreenGeometryChange(screen_, native(geometry_), native(available));
        QWindowSystemInterface::flushWindowSystemEvents();
    }

    QScreen* screen_;
    const QRect geometry_;
    const QRect saved_;
};

// What the window saves as its geometry, as saved on a screen of the given width.
QByteArray savedGeometry(const QRect& frame, const QRect& geometry, int screenWidth)
{
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << geometry << qint32(0) << quint8(0)
           << quint8(0) << qint32(screenWidth) << geometry;
    return saved;
}

// The columns of an image in which it differs from another of the same size.
std::pair<int, int> differingColumns(const QImage& a, const QImage& b)
{
    int first = a.width();
    int last = -1;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// The button against itself without a menu and without a text: the arrow and the text alone.
void expectTextClearOfArrow(QToolButton* button)
{
    ASSERT_NE(button->menu(), nullptr);
    const auto twin = [button](const QString& text) {
        QToolButton plain;
        plain.setText(text);
        plain.setFont(button->font());
        plain.setPalette(button->palette());
        plain.setToolButtonStyle(button->toolButtonStyle());
        plain.setAutoRaise(button->autoRaise());
        plain.resize(button->size());
        return plain.grab().toImage();
    };
    const QImage shown = button->grab().toImage();
    const QImage withoutMenu = twin(button->text());
    const QImage blank = twin(QString());
    ASSERT_EQ(shown.size(), withoutMenu.size());
    const auto [arrowFirst, arrowLast] = differingColumns(shown, withoutMenu);
    const auto [textFirst, textLast] = differingColumns(withoutMenu, blank);
    ASSERT_LE(arrowFirst, arrowLast) << "the arrow is painted";
    ASSERT_LE(textFirst, textLast) << "the text is painted";
    EXPECT_LT(textLast, arrowFirst) << "text ends at " << textLast << ", arrow starts at " << arrowFirst;
}

class SmallDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        form = &Access::form(*window);
        // The overlay plots are windows of their own, not part of this one.
        for (QCheckBox* box : {form->showFFBWidgetCheckBox, form->showSlipAnglesWidgetCheckBox, form->showThrottleBrakeCheckBox})
            box->setChecked(false);
    }
    void TearDown() override
    {
        window.reset();
        UiScale::setUserScale(1.0);
        QApplication::setFont(savedFont);
        Access::forgetDisplayScaleBaseFont();
    }

    void showAtSmallDesktop()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->resize(kSmallDesktop);
        settle();
        ASSERT_EQ(window->size(), kSmallDesktop);
    }

    // The named widgets shown now that are not wholly inside the window, nor brought wholly into
    // view by the scroll area that holds them.
    QStringList outOfReach()
    {
        QStringList names;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            // An empty widget (the menu bar without menus) has nothing to reach.
            if (!widget->isVisible() || widget->isWindow() || widget->size().isEmpty() || name.isEmpty()
                || name.startsWith(QLatin1String("qt_")))
                continue;
            QScrollArea* area = holdingScrollArea(widget);
            if (area != nullptr && area->widget() == widget)
                continue; // the page a scroll area moves
            const QWidget* stop = window.get();
            if (area != nullptr) {
                area->ensureWidgetVisible(widget, 0, 0);
                settle();
                stop = area->viewport();
            }
            if (unclippedPart(widget, stop).size() != widget->size())
                names.append(name);
        }
        return names;
    }

    const QFont savedFont = QApplication::font();
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    MainWindowForm* form = nullptr;
};

TEST_F(SmallDesktopTest, TheWindowOpensNoLargerThanTheScreen)
{
    const QSize available = window->screen()->availableGeometry().size();
    const QSize least = window->minimumSize();
    EXPECT_LE(window->width(), std::max(available.width(), least.width()));
    EXPECT_LE(window->height(), std::max(available.height(), least.height()));
}

// The whole frame, title bar included, opens within the screen's free area, a taskbar reserving
// the bottom of the screen: at the first start, and with a geometry stored on a desktop a quarter
// larger (as large as the window keeps a stored one) or on this one.
TEST(OpeningFrame, LiesWithinTheScreensFreeArea)
{
    const ReservedStrip taskbar(40);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect larger(screen.topLeft(), screen.size() * 1.25);
    const QRect inside(screen.topLeft() + QPoint(20, 20), QSize(1200, 620));
    const struct
    {
        const char* name;
        QByteArray stored;
    } cases[] = {
        {"first start", {}},
        {"stored on a larger desktop", savedGeometry(larger.adjusted(40, 30, -40, -30),
                                                     larger.adjusted(42, 32, -42, -32), larger.width())},
        {"stored on this desktop", savedGeometry(inside.adjusted(-2, -2, 2, 2), inside, screen.width())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowParts parts;
        if (!c.stored.isEmpty()) {
            QSettings store(parts.userSettings.windowStorePath(), QSettings::IniFormat);
            store.setValue(QStringLiteral("Runtime/MainWindowGeometry"), c.stored);
        }
        const std::unique_ptr<VantorelMainWindow> window = parts.makeWindow(parts.completeBundle());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        const QRect area = window->screen()->availableGeometry();
        ASSERT_LT(area.height(), screen.height()) << "the strip is reserved";
        const QRect frame = window->frameGeometry();
        ASSERT_NE(frame, window->geometry()) << "the platform frames the window";
        const std::string where = QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8")
                                      .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                      .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                                      .toStdString();
        EXPECT_EQ(window->size(), window->size().expandedTo(window->minimumSize()));
        // Across and down: within the area, or, where even the least frame is larger than the
        // area (a desktop below the window's minimum), from the area's start.
        const QSize leastFrame = frame.size() - window->size() + window->minimumSize();
        const auto expectFits = [&](int start, int length, int least, int areaStart, int areaLength) {
            if (least <= areaLength) {
                EXPECT_GE(start, areaStart) << where;
                EXPECT_LE(start + length, areaStart + areaLength) << where;
            } else {
                EXPECT_EQ(start, areaStart) << where << ": the title bar stays in reach";
            }
        };
        expectFits(frame.x(), frame.width(), leastFrame.width(), area.x(), area.width());
        expectFits(frame.y(), frame.height(), leastFrame.height(), area.y(), area.height());
        if (std::string(c.name) == "stored on this desktop" && area.contains(inside.adjusted(-2, -2, 2, 2))) {
            EXPECT_EQ(window->geometry(), inside) << "a stored geometry that fits stays";
        }
    }
}

TEST_F(SmallDesktopTest, AScrollingPageKeepsTheSettingsPathsOfItsControls)
{
    const QString tabs = QStringLiteral("VantorelMainWindow/centralwidget/tabWidget/qt_tabwidget_stackedwidget/");
    EXPECT_EQ(widgetSettingsPath(form->alwaysOnTopCheckBox), tabs + "settingsTab/alwaysOnTopCheckBox");
    EXPECT_EQ(widgetSettingsPath(form->calibratePushButton), tabs + "ffbTab/calibratePushButton");
}

TEST_F(SmallDesktopTest, EveryControlOfEveryPageIsInReach)
{
    showAtSmallDesktop();
    EXPECT_LE(window->minimumSize().width(), kSmallDesktop.width());
    EXPECT_LE(window->minimumSize().height(), kSmallDesktop.height());

    const struct
    {
        int page;
        QPushButton* advanced; // the page's other view, or none
    } views[] = {
        {0, nullptr}, {0, form->advancedEqControlsPushButton}, {1, nullptr},
        {1, form->underOverAdvancedPushButton}, {2, nullptr}, {2, form->advancedSlewParametersPushButton},
        {3, nullptr}, {4, nullptr}, {5, nullptr}, {6, nullptr}, {7, nullptr}, {8, nullptr},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(::testing::Message() << "page " << view.page << (view.advanced ? " advanced" : ""));
        form->tabWidget->setCurrentIndex(view.page);
        if (view.advanced != nullptr)
            view.advanced->setChecked(true);
        settle();
        EXPECT_EQ(outOfReach().join(u' ').toStdString(), "");
        if (view.advanced != nullptr)
            view.advanced->setChecked(false);
    }
}

// A larger minimum grows the window; once the minimum falls again the window gives that back,
// unless the user sized it meanwhile.
TEST_F(SmallDesktopTest, AWindowAMinimumGrewShrinksBackWithIt)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->resize(window->minimumSize());
    settle();
    const QSize least = window->size();
    const struct
    {
        QWidget* page;
        QPushButton* advanced;
    } views[] = {
        {form->ffbTab, form->advancedEqControlsPushButton},
        {form->underOversteerTab, form->underOverAdvancedPushButton},
        {form->extraEffectsTab, form->advancedSlewParametersPushButton},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.advanced->objectName().toStdString());
        form->tabWidget->setCurrentWidget(view.page);
        view.advanced->click();
        settle();
        view.advanced->click();
        settle();
        EXPECT_EQ(window->size(), least);
    }

    // A larger display scale surely raises the minimum.
    Access::applyGlobalDisplayScale(*window, 1.25);
    settle();
    ASSERT_GT(window->height(), least.height());
    Access::applyGlobalDisplayScale(*window, 1.0);
    settle();
    EXPECT_EQ(window->size(), least);

    Access::applyGlobalDisplayScale(*window, 1.25);
    settle();
    const QSize sized = window->size() + QSize(10, 10);
    window->resize(sized);
    settle();
    Access::applyGlobalDisplayScale(*window, 1.0);
    settle();
    EXPECT_EQ(window->size(), sized) << "the user's size stands";
}

TEST_F(SmallDesktopTest, AMenuArrowLeavesTheTextClear)
{
    showAtSmallDesktop();
    const struct
    {
        QWidget* page;
        QToolButton* button;
    } cases[] = {
        {form->ffbTab, form->eqPresetActionsToolButton},
        {form->underOversteerTab, form->underOverPresetActionsToolButton},
        {form->extraEffectsTab, form->slewPresetActionsToolButton},
    };
    // The text's width against the arrow's changes with the font: at the in-program display
    // scales too.
    for (const double scale : {0.8, 0.9, 1.0, 1.25}) {
        Access::applyGlobalDisplayScale(*window, scale);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.button->objectName().toStdString() << " at " << scale);
            form->tabWidget->setCurrentWidget(c.page);
            settle();
            expectTextClearOfArrow(c.button);
        }
    }
}

// Wheel notches with the pointer resting over each value control of the Settings page, which
// scrolls at this size, the page at its top and at its bottom: the page scrolls under the
// pointer, and no value changes, the controls it brings under the pointer included (the display
// scale among them). A control the user put the focus on changes by the wheel.
TEST_F(SmallDesktopTest, WheelNotchesOverTheSettingsPageScrollItAndChangeNoValue)
{
    showAtSmallDesktop();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QScrollArea* area = form->settingsScrollArea;
    form->tabWidget->setCurrentWidget(area);
    settle();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page scrolls";

    QList<QWidget*> controls;
    for (QWidget* widget : form->settingsTab->findChildren<QWidget*>()) {
        if ((qobject_cast<QSlider*>(widget) != nullptr || qobject_cast<QAbstractSpinBox*>(widget) != nullptr
             || qobject_cast<QComboBox*>(widget) != nullptr)
            && widget->isVisible() && widget->isEnabled())
            controls.append(widget);
    }
    ASSERT_TRUE(controls.contains(form->globalDisplayScaleHorizontalSlider));
    ASSERT_TRUE(controls.contains(form->dataStaleSpinBox));
    const auto shown = [&controls] {
        QStringList values;
        for (const QWidget* control : controls)
            values.append(control->objectName() + QLatin1Char('=') + QString::number(shownValue(control)));
        return values;
    };
    QSettings* store = Access::broker(*window)->store();
    const auto stored = [store] {
        QVariantMap values;
        for (const QString& key : store->allKeys())
            values.insert(key, store->value(key));
        return values;
    };
    const QStringList shownBefore = shown();
    const QVariantMap storedBefore = stored();
    const double scaleBefore = UiScale::userScale();
    for (QWidget* control : controls) {
        for (const bool fromTop : {true, false}) {
            SCOPED_TRACE(control->objectName().toStdString() + (fromTop ? ", from the top" : ", from the bottom"));
            bar->setValue(fromTop ? bar->minimum() : bar->maximum());
            area->ensureWidgetVisible(control, 0, 0);
            settle();
            MouseWheel wheel(control);
            for (int notch = 0; notch < 3; ++notch)
                wheel.notch(fromTop ? -120 : 120);
            EXPECT_EQ(bar->value(), fromTop ? bar->maximum() : bar->minimum()) << "the page scrolled";
            EXPECT_EQ(shown(), shownBefore);
            EXPECT_EQ(changedKeys(storedBefore, stored()), QStringList());
            EXPECT_EQ(UiScale::userScale(), scaleBefore);
        }
    }

    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString() + ", with the focus");
        area->ensureWidgetVisible(control, 0, 0);
        settle();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus());
        const double before = shownValue(control);
        // Down, or up from the end the control may sit at.
        int delta = -120;
        MouseWheel(control).notch(delta);
        if (shownValue(control) == before) {
            delta = 120;
            MouseWheel(control).notch(delta);
        }
        EXPECT_NE(shownValue(control), before);
        settle();
        area->ensureWidgetVisible(control, 0, 0);
        settle();
        MouseWheel(control).notch(-delta);
        EXPECT_EQ(shownValue(control), before);
    }
}

} // namespace
