#include "ui/widgets/focused_wheel.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

class FocusedWheelFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        // Ignored, Qt hands it on to the parents: a scroll area around scrolls.
        event->ignore();
        return true;
    }
};

} // namespace

void takeWheelOnlyWithFocus(QAbstractScrollArea& area)
{
    auto* filter = new FocusedWheelFilter(&area);
    for (QWidget* widget : area.viewport()->findChildren<QWidget*>()) {
        // A scroll bar of a view on the page scrolls that view.
        const bool slider =
            qobject_cast<QAbstractSlider*>(widget) != nullptr && qobject_cast<QScrollBar*>(widget) == nullptr;
        if (!slider && qobject_cast<QAbstractSpinBox*>(widget) == nullptr && qobject_cast<QComboBox*>(widget) == nullptr)
            continue;
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(filter);
    }
}
