#pragma once

// The value controls of a window that the hand holds right now, and the one way to make them all
// let go without a commit. A slider dragged or its groove held, a spin box's arrow held down
// (which steps on by itself), a key held down on a control (which repeats), a handle dragged in
// a view: each goes on changing a value until the hand lets go. When the values under it are
// replaced (a profile applied), the gesture must end there, or its further steps and its release
// would land in what replaced them.
//
// It watches the presses and keys that reach the window's widgets (an application event filter,
// the one place that sees every widget's), and letGoOfAll:
// - gives a held slider or spin box the release the hand would give it, with the control's
//   signals blocked: no sliderReleased or valueChanged follows, and its repeat timers stop;
// - runs the let-go of a control added with addControl instead (a view ends a handle drag);
// - keeps the hand's further moves, key repeats and release from every widget they would reach,
//   up to its next press;
// - emits letGo for each control it let go, for owners that keep state per gesture.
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

class HeldControls : public QObject
{
    Q_OBJECT

public:
    // window: whose widgets are watched (itself and its children in the same window).
    explicit HeldControls(QWidget* window);
    ~HeldControls() override;

    // A control of another kind: a gesture begun on it or inside it ends by letGo, which must
    // commit nothing.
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
    bool filterMouse(QWidget* widget, QMouseEvent& event);
    bool filterKey(QWidget* widget, QKeyEvent& event);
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
};
