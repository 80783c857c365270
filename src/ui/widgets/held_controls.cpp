#include "ui/widgets/held_controls.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

HeldControls::HeldControls(QWidget* window)
    : QObject(window)
    , window_(window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

HeldControls::~HeldControls()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void HeldControls::addControl(QWidget* control, std::function<void()> letGo)
{
    if (control != nullptr && letGo)
        added_.append({control, std::move(letGo)});
}

bool HeldControls::holds(const QWidget* control) const
{
    return control != nullptr
        && ((mouse_ && mouse_->control.data() == control) || (key_ && key_->control.data() == control));
}

bool HeldControls::inWindow(const QWidget* widget) const
{
    // Unlike isAncestorOf, through the windows between: a popup is a window of its own, and a
    // submenu hangs on its menu by its action only.
    for (const QWidget* inner = widget; inner != nullptr && !window_.isNull();) {
        if (inner == window_)
            return true;
        const QWidget* parent = inner->parentWidget();
        if (parent == nullptr) {
            if (const auto* menu = qobject_cast<const QMenu*>(inner)) {
                for (QObject* owner : menu->menuAction()->associatedObjects()) {
                    if (owner->isWidgetType()) {
                        parent = static_cast<QWidget*>(owner);
                        break;
                    }
                }
            }
        }
        inner = parent;
    }
    return false;
}

QWidget* HeldControls::controlOf(QWidget* widget) const
{
    if (widget == nullptr || window_.isNull() || (widget != window_ && !window_->isAncestorOf(widget)))
        return nullptr;
    // A view takes its presses in its viewport, a child of its own.
    for (QWidget* inner = widget; inner != nullptr; inner = inner->parentWidget()) {
        const auto added = std::find_if(added_.cbegin(), added_.cend(),
                                        [inner](const auto& entry) { return entry.first.data() == inner; });
        if (added != added_.cend())
            return inner;
        if (inner == window_)
            break;
    }
    if (qobject_cast<QScrollBar*>(widget) != nullptr)
        return nullptr;
    if (qobject_cast<QAbstractSlider*>(widget) != nullptr || qobject_cast<QAbstractSpinBox*>(widget) != nullptr
        || qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) != nullptr)
        return widget;
    return nullptr;
}

bool HeldControls::runAddedLetGo(const QWidget* control) const
{
    if (control == nullptr)
        return false;
    const auto added = std::find_if(added_.cbegin(), added_.cend(),
                                    [control](const auto& entry) { return entry.first.data() == control; });
    if (added == added_.cend())
        return false;
    added->second();
    return true;
}

bool HeldControls::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return watched->isWidgetType()
            && filterMouse(static_cast<QWidget*>(watched), *static_cast<QMouseEvent*>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return watched->isWidgetType() && filterKey(static_cast<QWidget*>(watched), *static_cast<QKeyEvent*>(event));
    case QEvent::Wheel:
        return watched->isWidgetType()
            && filterWheel(static_cast<QWidget*>(watched), *static_cast<QWheelEvent*>(event));
    default:
        return false;
    }
}

bool HeldControls::filterMouse(QWidget* widget, QMouseEvent& event)
{
    const bool swallowed = !swallowedMouse_.isNull() && swallowedMouse_.data() == widget;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (swallowed) {
            // Another button while the let-go gesture's is still down.
            if (event.buttons() != event.button())
                return true;
            // A new gesture: the hand let go where nothing saw it.
            swallowedMouse_.clear();
        }
        // A press the widget ignored goes on to its parents as a copy.
        if (mouse_ && mouse_->timestamp == event.timestamp() && mouse_->button == event.button()
            && mouse_->globalPosition == event.globalPosition())
            return false;
        if (event.buttons() != event.button() && mouse_ && !mouse_->widget.isNull())
            return false;
        mouse_ = MousePress{widget, controlOf(widget), event.button(), event.timestamp(), event.globalPosition()};
        return false;
    }
    case QEvent::MouseMove:
        if (!swallowed)
            return false;
        if (event.buttons() != Qt::NoButton)
            return true;
        swallowedMouse_.clear();
        return false;
    case QEvent::MouseButtonRelease:
        if (swallowed) {
            if (event.buttons() == Qt::NoButton)
                swallowedMouse_.clear();
            return true;
        }
        if (event.buttons() == Qt::NoButton)
            mouse_.reset();
        return false;
    default:
        return false;
    }
}

bool HeldControls::filterKey(QWidget* widget, QKeyEvent& event)
{
    const bool swallowed = swallowedKey_ && *swallowedKey_ == event.key();
    if (event.isAutoRepeat())
        return swallowed && inWindow(widget);
    if (event.type() == QEvent::KeyPress) {
        if (swallowed)
            swallowedKey_.reset();
        // A key the widget ignored goes on to its parents.
        if (key_ && key_->key == event.key() && !key_->widget.isNull() && widget->isAncestorOf(key_->widget))
            return false;
        key_ = KeyHold{widget, controlOf(widget), event.key()};
        return false;
    }
    if (swallowed) {
        // A control had its release when it was let go.
        swallowedKey_.reset();
        return inWindow(widget);
    }
    if (key_ && key_->key == event.key())
        key_.reset();
    return false;
}

bool HeldControls::filterWheel(QWidget* widget, QWheelEvent& event)
{
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        // A plain wheel's notch: a new act, after any scroll.
        scroll_ = Scroll::None;
        return false;
    case Qt::ScrollBegin:
        scroll_ = Scroll::UnderWay;
        return false;
    default: {
        // An update, momentum after the fingers lifted, or an end; with no begin before it, a
        // scroll all the same (Qt allows sequences that start later).
        if (scroll_ == Scroll::None)
            scroll_ = Scroll::UnderWay;
        if (scroll_ != Scroll::LetGo || !inWindow(widget))
            return false;
        // A button takes no wheel: a page behind it would scroll.
        QWidget* control = controlOf(widget);
        if (control == nullptr || qobject_cast<QAbstractButton*>(control) != nullptr)
            return false;
        // Ignored, Qt hands it on to the control's parents.
        event.ignore();
        return true;
    }
    }
}

void HeldControls::endMouseGesture()
{
    const MousePress press = *std::exchange(mouse_, std::nullopt);
    QWidget* control = press.control.data();
    if (runAddedLetGo(control)) {
        // Its let-go ends the gesture its own way.
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // Up without the release, which would click it; the release itself reaches it no more.
        button->setDown(false);
    } else if (!press.widget.isNull()) {
        // The release the hand would give, unheard: the control ends its drag or its repeats and
        // tells nobody.
        const QSignalBlocker blocker(control);
        QMouseEvent release(QEvent::MouseButtonRelease, press.widget->mapFromGlobal(press.globalPosition),
                            press.globalPosition, press.button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(press.widget, &release);
        if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            slider->setSliderDown(false);
    }
    swallowedMouse_ = press.widget;
}

void HeldControls::endKeyGesture()
{
    const KeyHold hold = *std::exchange(key_, std::nullopt);
    QWidget* control = hold.control.data();
    if (runAddedLetGo(control)) {
        // Its let-go ends the gesture its own way.
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setDown(false);
    } else if (control != nullptr && !hold.widget.isNull()) {
        // A spin box steps on by its own timer once the key repeats, up to the key's release.
        const QSignalBlocker blocker(control);
        QKeyEvent release(QEvent::KeyRelease, hold.key, Qt::NoModifier);
        QCoreApplication::sendEvent(hold.widget, &release);
    }
    swallowedKey_ = hold.key;
}

void HeldControls::closePopups()
{
    if (QApplication::activePopupWidget() == nullptr)
        return;
    // Every one of the window's, wherever it lies in the stack of popups.
    QList<QPointer<QWidget>> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::Popup && widget->isVisible() && inWindow(widget))
            popups.append(widget);
    }
    for (const QPointer<QWidget>& popup : popups) {
        if (popup.isNull() || !popup->isVisible())
            continue;
        // A combo box's list through the box, which ends what it began for it (a search).
        if (auto* combo = qobject_cast<QComboBox*>(popup->parentWidget()))
            combo->hidePopup();
        if (!popup.isNull() && popup->isVisible())
            popup->close();
    }
}

void HeldControls::letGoOfAll()
{
    closePopups();
    QList<QPointer<QWidget>> released;
    if (mouse_ && !mouse_->control.isNull()) {
        released.append(mouse_->control);
        endMouseGesture();
    }
    // A key held anywhere in the window: in a list that just closed, its repeats would go on to
    // the box under it.
    if (key_ && inWindow(key_->widget)) {
        if (!key_->control.isNull() && !released.contains(key_->control))
            released.append(key_->control);
        endKeyGesture();
    }
    // A scroll goes on after its fingers lifted (momentum), so one under way is let go whether or
    // not they still touch, and whichever control its updates reached.
    if (scroll_ == Scroll::UnderWay)
        scroll_ = Scroll::LetGo;
    // What an added control began without the hand still on it (a dialog it opened).
    for (qsizetype i = 0; i < added_.size(); ++i) {
        const auto& [control, end] = added_.at(i);
        if (!control.isNull() && !released.contains(control))
            end();
    }
    for (const QPointer<QWidget>& control : released) {
        if (!control.isNull())
            emit letGo(control);
    }
}

void HeldControls::letGoOf(QWidget* control)
{
    if (control == nullptr || !holds(control))
        return;
    if (mouse_ && mouse_->control.data() == control)
        endMouseGesture();
    if (key_ && key_->control.data() == control)
        endKeyGesture();
    emit letGo(control);
}
