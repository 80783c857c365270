// The update hand-off in the window: the update dialog, the status bar's updates button, the
// installer's shutdown hooks and the developer mode.
//
// Least forms (the update hand-off work completes them): refreshUpdatesStatusButton keeps the
// button's initial "Updates not checked", and showUpdateDialog opens nothing.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"

void VantorelMainWindow::refreshUpdatesStatusButton()
{
    logNotAvailable("VantorelMainWindow::refreshUpdatesStatusButton");
}

void VantorelMainWindow::showUpdateDialog()
{
    logNotAvailable("VantorelMainWindow::showUpdateDialog");
}
