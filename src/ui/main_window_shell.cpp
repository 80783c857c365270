// The window shell: closing to the tray or for real, quitting from the tray, bringing the window
// to the front, the global shortcut actions, the always-on-top switch, the saved geometry, the
// advanced-panel toggles with their retry message, and the window's event table.

#include "ui/vantorel_main_window.h"

#include "app/core/application_quitting.h"
#include "app/core/logger.h"
#include "settings/store/settings_broker.h"
#include "ui/diagnostics/restore_window.h"
#include "ui/widgets/device_pixel_ratio_change.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>

void VantorelMainWindow::bringToFront()
{
    restoreWindow(this);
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

void VantorelMainWindow::handleSetupCloseRequest()
{
    if (!updateController)
        return;
    // A request that overtakes the queued installation of the hooks finds them in place.
    if (installerUpdatesInitialized)
        initializeInstallerUpdates();
    updateController->onSetupCloseRequested();
}

void VantorelMainWindow::onTrayQuitRequested()
{
    if (close())
        QCoreApplication::quit();
}

namespace {

const char* const kPanelLayoutRetryMessage = "Could not save panel layout. Click again to retry.";

QString panelLayoutRetryMessage()
{
    return VantorelMainWindow::tr(kPanelLayoutRetryMessage);
}

} // namespace

void VantorelMainWindow::setAlwaysOnTop(Qt::CheckState state)
{
    if (ui.alwaysOnTopCheckBox != nullptr)
        ui.alwaysOnTopCheckBox->setCheckState(state);
    if (trayPresenter)
        trayPresenter->setAlwaysOnTopChecked(state);
    const bool wanted = state == Qt::Checked;
    if (wanted == windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return; // re-creating the native window for nothing would hide and show it
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, wanted);
    if (wasVisible)
        show();
}

bool VantorelMainWindow::saveMainWindowGeometry()
{
    if (!shownOnce)
        return true; // a window never shown has no geometry worth keeping
    if (settingsBroker == nullptr)
        return false;
    if (!saveSingleValue(QStringLiteral("Runtime"), QStringLiteral("MainWindowGeometry"), saveGeometry())) {
        logWarning("Failed to save main-window geometry");
        return false;
    }
    return true;
}

std::vector<VantorelMainWindow::AdvancedPanelToggle> VantorelMainWindow::advancedPanelToggles()
{
    return {
        {ui.advancedEqControlsPushButton, QStringLiteral("eq"), &VantorelMainWindow::setEqAdvancedVisible},
        {ui.advancedSlewParametersPushButton, QStringLiteral("slew"), &VantorelMainWindow::setSlewAdvancedVisible},
        {ui.underOverAdvancedPushButton, QStringLiteral("underOver"), &VantorelMainWindow::setUnderOverAdvancedVisible},
    };
}

void VantorelMainWindow::wireAdvancedPanelToggles()
{
    for (const AdvancedPanelToggle& row : advancedPanelToggles()) {
        if (row.button == nullptr)
            continue;
        connect(row.button, &QPushButton::toggled, this,
                [this, viewSwitch = row.viewSwitch](bool on) { (this->*viewSwitch)(on); });
        // clicked comes only from the user, never from setChecked: restoring or reverting never writes.
        connect(row.button, &QPushButton::clicked, this, [this, row] { savePanelLayout(row); });
    }
    connect(ui.statusbar, &QStatusBar::messageChanged, this,
            [this](const QString& text) { onStatusMessageChanged(text); });
}

void VantorelMainWindow::savePanelLayout(const AdvancedPanelToggle& row)
{
    if (row.button == nullptr)
        return;
    const bool checked = row.button->isChecked();
    if (!saveSingleValue(QStringLiteral("Runtime/AdvancedPanels"), row.key, checked)) {
        row.button->setChecked(storedAdvancedPanelState(row.key)); // the panel's view follows back
        unsavedPanelKeys.insert(row.key);
        ui.statusbar->showMessage(panelLayoutRetryMessage(), 5000);
        return;
    }
    const bool wasUnsaved = unsavedPanelKeys.remove(row.key);
    if (wasUnsaved && unsavedPanelKeys.isEmpty())
        clearPanelLayoutSaveNotice();
}

void VantorelMainWindow::clearPanelLayoutSaveNotice()
{
    unsavedPanelKeys.clear();
    if (ui.statusbar->currentMessage() == panelLayoutRetryMessage())
        ui.statusbar->clearMessage();
}

void VantorelMainWindow::onStatusMessageChanged(const QString& text)
{
    // The failed keys are forgotten once their message times out or another one replaces it.
    if (text != panelLayoutRetryMessage())
        unsavedPanelKeys.clear();
}

void VantorelMainWindow::onCutMaxFreqToggled()
{
    if (restoreDepth < 1) {
        if (runtimeController)
            runtimeController->scheduleParamsFlush();
    } else {
        paramsPendingAfterRestore = true;
    }
}

bool VantorelMainWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        shownOnce = true;
        if (!installerUpdatesInitialized) {
            installerUpdatesInitialized = true;
            QTimer::singleShot(0, this, [this] { initializeInstallerUpdates(); });
        }
        schedulePendingNotice();
        QTimer::singleShot(0, this, [this] { raiseOverlayWindows(); });
        scheduleScreenFrame();
        break;
    case QEvent::Hide:
        if (pendingCalibrationDialog) {
            pendingCalibrationDialog.reset();
            refreshCalibrationGate();
        }
        break;
    case QEvent::WindowActivate:
        if (statusBarPresenter)
            queueLmuCalibrationRead();
        break;
    case QEvent::WindowStateChange:
        if (!isMinimized()) {
            schedulePendingNotice();
            scheduleScreenFrame();
        }
        QTimer::singleShot(0, this, [this] { raiseOverlayWindows(); });
        break;
    case QEvent::WinIdChange: {
        const WId id = internalWinId();
        if (id != 0 && id != lastNativeWindowId) {
            const WId previous = lastNativeWindowId;
            lastNativeWindowId = id;
            // The wheel device is bound to the native window; a new one needs a re-bind.
            if (previous != 0 && runtimeController)
                runtimeController->setCooperativeWindow(static_cast<uint64_t>(id));
        }
        break;
    }
    case QEvent::ScreenChangeInternal:
        QTimer::singleShot(0, this, [this] { layoutOverlayWindows(); });
        break;
    default:
        if (event->type() == vantorel::widgets::kDevicePixelRatioChangeEvent)
            QTimer::singleShot(0, this, [this] { layoutOverlayWindows(); });
        break;
    }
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
    if (event->spontaneous() && isVisible() && trayPresenter && !vantorel::utils::isApplicationQuitting()) {
        // The title-bar button with a tray: keep running there, runtime and overlays included.
        event->ignore();
        hide();
        trayPresenter->handleCloseToTray();
        return;
    }
    if (!updateShutdownApproved) {
        flushEqTopology(true);
        flushPendingPresetSaves();
    }
    QMainWindow::closeEvent(event);
}
