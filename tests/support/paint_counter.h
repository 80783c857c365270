#pragma once

// Counts the paint events a widget receives, so a test can tell whether a change repainted it.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace testsupport {

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace testsupport
