/*
 * Picks one window, a modal one first because it blocks input to the others, then raises it in the
 * stacking order and asks for keyboard focus.
 */
#include "app/bring_application_to_front.h"

#include <QApplication>
#include <QWidget>

void bringApplicationToFront()
{
    QWidget* widget = QApplication::activeModalWidget();
    if (widget == nullptr)
        widget = QApplication::activeWindow();
    if (widget == nullptr) {
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible())
                widget = candidate;
        }
    }
    if (widget == nullptr)
        return;
    widget->raise();
    widget->activateWindow();
}
