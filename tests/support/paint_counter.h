#pragma once

// Counts the paint events a widget receives, so a test can tell whether a change repainted it.
//
// A shown window keeps painting for a while on its own: the show's own paints, a second expose,
// a timer that came due. On a loaded machine those arrive whenever the event loop next runs, so
// a test counts only what its action can cause: everything pending is delivered first,
// uncounted (settlePendingPaints), and after the action exactly what it asked for is delivered
// (deliverRequestedPaints), with no event loop and so no timer or window system event in between.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

namespace testsupport {

// Delivers what a shown window still has pending: window system events and timers that are due,
// then the layout and update requests they posted, and those posted in turn.
inline void settlePendingPaints()
{
    QCoreApplication::processEvents();
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents();
}

// Delivers at once what code just run asked of the widgets of window: their layout requests (a
// layout laid out may ask its parent's for one in turn, posted for the next delivery; every level
// of the tree is given its round), then the repaint of what it marked dirty, which Qt asks of the
// window as one posted update request.
inline void deliverRequestedPaints(QWidget* window)
{
    for (int level = 0; level < 32; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget)
        : widget_(widget)
    {
        widget->installEventFilter(this);
    }

    int paints = 0;

    // The paints that action causes, and only those.
    int paintsCausedBy(const std::function<void()>& action)
    {
        settlePendingPaints();
        paints = 0;
        action();
        deliverRequestedPaints(widget_->window());
        return paints;
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QWidget* widget_;
};

// Counts the events of one type an object receives.
class EventTypeCounter : public QObject
{
public:
    EventTypeCounter(QObject* watched, QEvent::Type type)
        : type_(type)
    {
        watched->installEventFilter(this);
    }

    int events = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == type_)
            ++events;
        return false;
    }

private:
    QEvent::Type type_;
};

} // namespace testsupport
