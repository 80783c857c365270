#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "app/core/path_helpers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QStatusBar>
#include <QStringList>


namespace {

// Adopts a controller of the bundle; the window deletes it with itself.
template <typename Controller>
Controller* adopt(std::unique_ptr<Controller>& slot, QObject* parent)
{
    Controller* controller = slot.release();
    if (controller != nullptr)
        controller->setParent(parent);
    return controller;
}

} // namespace

VantorelMainWindow::VantorelMainWindow(UiControllerBundle bundle, EqResponseFunction eqResponse,
                                       SpectrumFunction spectrum, LutSubmitFunction submitLut, TrayAvailability tray,
                                       QWidget* parent, QStringList baseDirs, QString presetRoot)
    : QMainWindow(parent)
    , eqResponse_(std::move(eqResponse))
    , spectrum_(std::move(spectrum))
    , submitLut_(std::move(submitLut))
    , tray_(tray)
    , baseDirs_(baseDirs.isEmpty() ? applicationBaseDirs() : std::move(baseDirs))
    , presetRoot_(std::move(presetRoot))
{
    if (!bundle.runtime)
        qFatal("RuntimeController must be supplied via UiControllerBundle");
    if (!bundle.update)
        qFatal("ClientUpdateController must be supplied via UiControllerBundle");
    if (!bundle.installationReport)
        qFatal("InstallationReportingController must be supplied via UiControllerBundle");

    telemetry_ = adopt(bundle.telemetry, this);
    runtime_ = adopt(bundle.runtime, this);
    crashUpload_ = adopt(bundle.crashUpload, this);
    update_ = adopt(bundle.update, this);
    installationReport_ = adopt(bundle.installationReport, this);

    ui_.setupUi(this);
}

VantorelMainWindow::~VantorelMainWindow() = default;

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
        toggleIfEnabled(ui_.showFFBWidgetCheckBox);
        break;
    case GlobalShortcut::ToggleSlipOverlay:
        toggleIfEnabled(ui_.showSlipAnglesWidgetCheckBox);
        break;
    case GlobalShortcut::TogglePedalOverlay:
        toggleIfEnabled(ui_.showThrottleBrakeCheckBox);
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
    for (QCheckBox* box : {ui_.showFFBWidgetCheckBox, ui_.showSlipAnglesWidgetCheckBox, ui_.showThrottleBrakeCheckBox}) {
        if (box->isEnabled())
            box->setChecked(shown);
    }
}

void VantorelMainWindow::toggleIfEnabled(QCheckBox* box)
{
    if (box->isEnabled())
        box->toggle();
}

void VantorelMainWindow::showShortcutConflicts(const QList<int>& fKeys)
{
    if (fKeys.isEmpty())
        return;
    QStringList keys;
    for (const int fKey : fKeys)
        keys.append(shortcutDisplayText(fKey));
    ui_.statusbar->showMessage(
        tr("Another program already uses %1, so those Vantorel shortcuts do not work.").arg(keys.join(QStringLiteral(", "))));
}

void VantorelMainWindow::handleSetupCloseRequest()
{
    if (update_ != nullptr)
        update_->onSetupCloseRequested();
}

void VantorelMainWindow::postFfbDeviceList(fp::FfbDeviceList list)
{
    // A window destroyed before the call runs takes the queued call with it.
    QMetaObject::invokeMethod(
        this, [this, list = std::move(list)]() mutable { applyFfbDeviceList(std::move(list)); }, Qt::QueuedConnection);
}

void VantorelMainWindow::applyFfbDeviceList(fp::FfbDeviceList list)
{
    ffbDevices_ = std::move(list);
    Logger::instance().logFormatted(kLogDebug, QString(), "FFB device list: {} device(s){}", ffbDevices_.devices.size(),
                                    ffbDevices_.incomplete ? ", incomplete" : "");
}

void VantorelMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // With a tray, start-up keeps the program running after the last window closes, but this
    // window has no tray icon to come back through: closing it ends the program.
    if (event->isAccepted() && tray_ == TrayAvailability::Available)
        QCoreApplication::quit();
}
