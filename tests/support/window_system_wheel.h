#pragma once

// A mouse wheel and a trackpad as the window system hands them to Qt (QWindowSystemInterface):
// Qt finds the widget under the pointer, gives it the focus its policy asks of a wheel, passes
// what it ignores on to its parents, and sends a phased scroll's later phases to the widget its
// begin was delivered to. A QWheelEvent sent to a widget skips all of that.
//
// Needs Qt6::GuiPrivate (vantorel_test_window_system).

#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <private/qhighdpiscaling_p.h>
#include <qpa/qwindowsysteminterface.h>

namespace testsupport {

// One wheel event with the pointer at global (logical pixels) over widget's window, delivered at
// once. The window takes positions in its platform's pixels.
inline void deliverWheel(QWidget* widget, QPoint global, QPoint angleDelta, Qt::ScrollPhase phase,
                         Qt::MouseEventSource source)
{
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    if (window == nullptr)
        return;
    const qreal factor = QHighDpiScaling::factor(window);
    const QPointF local = QPointF(top->mapFromGlobal(global)) * factor;
    // A trackpad's pixels follow its angle (a quarter of it, as several platforms send).
    QWindowSystemInterface::handleWheelEvent(window, local, QPointF(global) * factor, angleDelta / 4, angleDelta,
                                             Qt::NoModifier, phase, source);
    QWindowSystemInterface::flushWindowSystemEvents();
}

// A mouse wheel with the pointer resting where it was put.
class MouseWheel
{
public:
    // The pointer over the centre of widget, or over at in its coordinates.
    explicit MouseWheel(QWidget* widget)
        : MouseWheel(widget, widget->rect().center())
    {
    }
    MouseWheel(QWidget* widget, QPoint at)
        : widget_(widget)
        , global_(widget->mapToGlobal(at))
    {
    }

    // One notch is 120, positive away from the user.
    void notch(int angleDelta)
    {
        if (!widget_.isNull())
            deliverWheel(widget_.data(), global_, QPoint(0, angleDelta), Qt::NoScrollPhase,
                         Qt::MouseEventNotSynthesized);
    }

private:
    QPointer<QWidget> widget_;
    QPoint global_;
};

// Two fingers on a trackpad with the pointer resting where it was put: the begin and the ends
// carry no distance, updates and momentum about 16 ms apart. A scroll left open (a test that
// failed half way) is ended, so that Qt sends no later one to the widget it began on.
class Trackpad
{
public:
    static constexpr int kIntervalMs = 16;

    // The pointer over the centre of widget, or over at in its coordinates.
    explicit Trackpad(QWidget* widget)
        : Trackpad(widget, widget->rect().center())
    {
    }
    Trackpad(QWidget* widget, QPoint at)
        : widget_(widget)
        , global_(widget->mapToGlobal(at))
    {
    }
    ~Trackpad()
    {
        if (open_)
            end();
    }
    Trackpad(const Trackpad&) = delete;
    Trackpad& operator=(const Trackpad&) = delete;

    void begin()
    {
        open_ = true;
        send(Qt::ScrollBegin, 0);
    }
    // angleDelta: positive away from the user.
    void update(int count, int angleDelta) { repeat(Qt::ScrollUpdate, count, angleDelta); }
    // The fingers lifted, the scroll going on by itself.
    void momentum(int count, int angleDelta)
    {
        open_ = true;
        repeat(Qt::ScrollMomentum, count, angleDelta);
    }
    void end()
    {
        send(Qt::ScrollEnd, 0);
        open_ = false;
    }

private:
    void repeat(Qt::ScrollPhase phase, int count, int angleDelta)
    {
        for (int i = 0; i < count; ++i) {
            QTest::qWait(kIntervalMs);
            send(phase, angleDelta);
        }
    }
    void send(Qt::ScrollPhase phase, int angleDelta)
    {
        if (!widget_.isNull())
            deliverWheel(widget_.data(), global_, QPoint(0, angleDelta), phase, Qt::MouseEventSynthesizedBySystem);
    }

    QPointer<QWidget> widget_;
    QPoint global_;
    bool open_ = false;
};

} // namespace testsupport
