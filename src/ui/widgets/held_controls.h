#pragma once

// What the hand has begun in a window and not yet ended, and the one way to end it all without a
// commit. A slider dragged or its groove held, a spin box's arrow or a key held down on it (which
// step on by themselves), a key held on a combo box (which repeats), a button or check box pressed
// and not yet released (whose release would click it), a trackpad's phased scroll (whose updates
// and momentum go on changing the control under it), a handle dragged in a view, a popup open, a
// dialog opened from a view: each goes on to change a value when the hand moves on. When the
// values under it are replaced (a profile applied), the gesture must end there, or its further
// steps, its pick or its release would land in what replaced them.
//
// It watches the presses, keys and scrolls that reach the window's widgets (an application event
// filter, the one place that sees every widget's), and letGoOfAll:
// - closes the window's open popups (menus, a combo box's list) without a pick;
// - gives a held slider or spin box the release the hand would give it, by mouse or key, with
//   the control's signals blocked: no sliderReleased or valueChanged follows, and its repeat
//   timers stop;
// - sets a pressed button back up without a click;
// - runs the let-go of every control added with addControl (a view ends a handle drag and closes
//   the dialogs it opened);
// - keeps the hand's further moves, key repeats and release from every widget they would reach,
//   up to its next press (for a key held anywhere in the window, a popup's list included);
// - passes the remaining updates, momentum and end of a scroll under way by every value control
//   they reach, up to the next scroll's begin or a plain wheel's notch, each a new act of the
//   hand. Its begin decides nothing: it carries no distance, so a slider ignores it and Qt passes
//   it on to the window, and a scroll let go before its first update is the hand's all the same.
//   What lies behind a control (a page that scrolls) takes them as if it were not there;
// - emits letGo for each control the hand held, for owners that keep state per gesture (a scroll
//   holds nothing back for an end: each of its updates is a whole edit).
// Scroll bars are no value controls and are left alone.
//
// GUI thread only.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

class HeldControls : public QObject
{
    Q_OBJECT

public:
    // window: whose widgets are watched (itself and its children in the same window).
    explicit HeldControls(QWidget* window);
    ~HeldControls() override;

    // A control of another kind: a gesture begun on it or inside it, or a dialog it opened, ends
    // by letGo, which must commit nothing and does nothing when nothing is under way.
    void addControl(QWidget* control, std::function<void()> letGo);

    // Whether the hand holds control: a mouse button pressed on it, or a key held down on it.
    bool holds(const QWidget* control) const;

    void letGoOfAll();
    // Lets go of control only, when the hand holds it.
    void letGoOf(QWidget* control);

signals:
    // After control let go without a commit.
    void letGo(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The value control a press or key on widget belongs to, or none.
    QWidget* controlOf(QWidget* widget) const;
    // Whether widget is the window or lies in it, in a popup of it included.
    bool inWindow(const QWidget* widget) const;
    void closePopups();
    // Runs the let-go of control when it was added.
    bool runAddedLetGo(const QWidget* control) const;
    bool filterMouse(QWidget* widget, QMouseEvent& event);
    bool filterKey(QWidget* widget, QKeyEvent& event);
    bool filterWheel(QWidget* widget, QWheelEvent& event);
    void endMouseGesture();
    void endKeyGesture();

    QPointer<QWidget> window_;
    QList<std::pair<QPointer<QWidget>, std::function<void()>>> added_;

    // The press of the gesture under way: the widget that took it (and takes its moves and
    // release), the control it belongs to (none for any other widget), and the press itself,
    // which a widget that ignores it passes on to its parents.
    struct MousePress
    {
        QPointer<QWidget> widget;
        QPointer<QWidget> control;
        Qt::MouseButton button = Qt::NoButton;
        quint64 timestamp = 0;
        QPointF globalPosition;
    };
    std::optional<MousePress> mouse_;
    // The widget whose moves and release are the let-go gesture's, which nothing may see.
    QPointer<QWidget> swallowedMouse_;

    struct KeyHold
    {
        QPointer<QWidget> widget;
        QPointer<QWidget> control;
        int key = 0;
    };
    // The last key pressed and not yet released (only the last one repeats), and the key of a
    // let-go gesture, whose repeats nothing may see.
    std::optional<KeyHold> key_;
    std::optional<int> swallowedKey_;

    // The phased scroll since the last begin or partial sequence, up to a plain notch; a let-go
    // one's remaining phases reach no value control.
    enum class Scroll { None, UnderWay, LetGo };
    Scroll scroll_ = Scroll::None;
};
