/*
 * Brings a minimised widget back while keeping its other state bits, such as maximised.
 */
#include "ui/diagnostics/restore_window.h"

#include <QWidget>

void restoreWindow(QWidget* widget)
{
    if (widget == nullptr)
        return;
    if (widget->windowState() & Qt::WindowMinimized)
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    widget->show();
}
