// Settings that could not be written (the status-bar label, the retry notice, the tray alert)
// and the start-up notice held back until the window is shown and the game input is quiet.
//
// Least forms (the notices work completes them): noteSettingsWriteResult,
// refreshSettingsWriteNotice and onNoticeTimerTimeout. The unsaved-key sets and the status-bar
// label exist; nothing fills them yet.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"

void VantorelMainWindow::noteSettingsWriteResult(const QStringList&, bool)
{
    logNotAvailable("VantorelMainWindow::noteSettingsWriteResult");
}

void VantorelMainWindow::refreshSettingsWriteNotice()
{
    logNotAvailable("VantorelMainWindow::refreshSettingsWriteNotice");
}

void VantorelMainWindow::onNoticeTimerTimeout()
{
    logNotAvailable("VantorelMainWindow::onNoticeTimerTimeout");
}
