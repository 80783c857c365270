// The window shell: closing, quitting from the tray, bringing the window to the front, the global
// shortcut actions, the always-on-top switch, the saved geometry and the advanced-panel toggles.
//
// Least forms here (the window shell work completes them): setAlwaysOnTop,
// saveMainWindowGeometry, wireAdvancedPanelToggles and the event table of event(); closeEvent
// keeps the close of a window that has no tray icon yet.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QToolTip>

void VantorelMainWindow::bringToFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void VantorelMainWindow::runGlobalShortcutAction(GlobalShortcut shortcut)
{
    switch (shortcut) {
    case GlobalShortcut::ToggleWindow:
        toggleWindow(Qt::WindowNoState);
        break;
    case GlobalShortcut::ToggleWindowMaximized:
        toggleWindow(Qt::WindowMaximized);
        break;
    case GlobalShortcut::HideAllOverlays:
        setAllOverlaysShown(false);
        break;
    case GlobalShortcut::ShowAllOverlays:
        setAllOverlaysShown(true);
        break;
    case GlobalShortcut::ToggleFfbOverlay:
        toggleIfEnabled(ui.showFFBWidgetCheckBox);
        break;
    case GlobalShortcut::ToggleSlipOverlay:
        toggleIfEnabled(ui.showSlipAnglesWidgetCheckBox);
        break;
    case GlobalShortcut::TogglePedalOverlay:
        toggleIfEnabled(ui.showThrottleBrakeCheckBox);
        break;
    }
}

void VantorelMainWindow::toggleWindow(Qt::WindowState shownState)
{
    if (isVisible() && !isMinimized() && isActiveWindow()) {
        showMinimized();
        return;
    }
    if (shownState == Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void VantorelMainWindow::setAllOverlaysShown(bool shown)
{
    for (QCheckBox* box : {ui.showFFBWidgetCheckBox, ui.showSlipAnglesWidgetCheckBox, ui.showThrottleBrakeCheckBox}) {
        if (box != nullptr && box->isEnabled())
            box->setChecked(shown);
    }
}

void VantorelMainWindow::toggleIfEnabled(QCheckBox* box)
{
    if (box != nullptr && box->isEnabled())
        box->toggle();
}

void VantorelMainWindow::showShortcutConflicts(const QList<int>& fKeys)
{
    if (fKeys.isEmpty())
        return;
    QStringList keys;
    for (const int fKey : fKeys)
        keys.append(shortcutDisplayText(fKey));
    ui.statusbar->showMessage(
        tr("Another program already uses %1, so those Vantorel shortcuts do not work.").arg(keys.join(QStringLiteral(", "))));
}

bool VantorelMainWindow::canHandleSetupCloseRequest() const
{
    return updateController && updateController->canHandleSetupClose();
}

void VantorelMainWindow::handleSetupCloseRequest()
{
    if (updateController)
        updateController->onSetupCloseRequested();
}

void VantorelMainWindow::onTrayQuitRequested()
{
    if (close())
        QCoreApplication::quit();
}

void VantorelMainWindow::setAlwaysOnTop(Qt::CheckState)
{
    logNotAvailable("VantorelMainWindow::setAlwaysOnTop");
}

bool VantorelMainWindow::saveMainWindowGeometry()
{
    logNotAvailable("VantorelMainWindow::saveMainWindowGeometry");
    return false;
}

void VantorelMainWindow::wireAdvancedPanelToggles()
{
    logNotAvailable("VantorelMainWindow::wireAdvancedPanelToggles");
}

bool VantorelMainWindow::event(QEvent* event)
{
    return QMainWindow::event(event);
}

bool VantorelMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The calibration state may be elided on screen, so its tooltip carries the full text above
    // the explanation.
    QLabel* label = ui.calibrationStateLabel;
    if (label != nullptr && watched == label && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(),
                           QStringLiteral("<qt>%1<br><br>%2</qt>")
                               .arg(label->text().toHtmlEscaped(), label->toolTip().toHtmlEscaped()),
                           label, QRect());
        event->accept();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void VantorelMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // With a tray, start-up keeps the program running after the last window closes, but there is
    // no tray icon yet to come back through: closing the window ends the program.
    if (event->isAccepted() && tray == TrayAvailability::Available)
        QCoreApplication::quit();
}
