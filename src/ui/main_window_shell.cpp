// The window shell: closing to the tray or for real (what every way out settles or asks first),
// quitting from the tray, bringing the window to the front, the global shortcut actions, the
// always-on-top switch, the saved geometry and the frame's fit on the screen when the window
// opens, the native window the wheel follows, the advanced-panel toggles with their retry
// message, and the window's event table.

#include "ui/vantorel_main_window.h"

#include "app/core/application_quitting.h"
#include "app/core/logger.h"
#include "settings/store/settings_broker.h"
#include "ui/diagnostics/restore_window.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/device_pixel_ratio_change.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <functional>
#include <utility>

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

namespace {

// The window's own geometry that puts its frame within area: no larger than the area leaves room
// for, nor smaller than the window's minimum, then moved in the least. A frame the area cannot
// hold keeps its title bar at the area's top-left.
QRect frameFittedGeometry(const QRect& geometry, const QMargins& frame, QSize minimum, const QRect& area)
{
    const QSize size = geometry.size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimum);
    const QPoint corner(frame.left(), frame.top());
    const QPoint frameTopLeft =
        vantorel::overlays::clampPointIntoRect(geometry.topLeft() - corner, size.grownBy(frame), area, 0);
    return {frameTopLeft + corner, size};
}

} // namespace

void VantorelMainWindow::fitOpeningFrame()
{
    openingFitQueued = false;
    const QWindow* handle = windowHandle();
    const QScreen* shownOn = screen();
    constexpr Qt::WindowStates kNotPlacedByUs = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if (openingFrameFitted || !isVisible() || handle == nullptr || shownOn == nullptr
        || (windowState() & kNotPlacedByUs) != 0)
        return;
    // A window manager tells the frame's size some time after the window is shown: until then
    // the frame counts as none, and each size it tells is fitted once.
    const QMargins frame = handle->frameMargins();
    if (openingFrameMargins == frame)
        return;
    openingFrameMargins = frame;
    openingFrameFitted = !frame.isNull();
    // Scaled, each size and place is rounded to a logical pixel; a pixel more of frame on every
    // side keeps the rounding inside the area.
    const QMargins room = handle->devicePixelRatio() == 1.0 ? frame : frame + QMargins(1, 1, 1, 1);
    const QRect fitted = frameFittedGeometry(geometry(), room, minimumSize(), shownOn->availableGeometry());
    if (fitted != geometry())
        setGeometry(fitted);
}

void VantorelMainWindow::followMinimumSize(const QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const QSize old = static_cast<const QResizeEvent*>(event)->oldSize();
        const QSize least = minimumSize();
        // Only a risen minimum makes a window smaller than it: the layout grew the window.
        const bool grown = old.isValid() && (old.width() < least.width() || old.height() < least.height())
                           && size() == old.expandedTo(least);
        if (grown)
            minimumGrowth = {minimumGrowth ? minimumGrowth->first : old, size()};
        else
            minimumGrowth.reset(); // sized by the user or by the program: that size stands
        return;
    }
    // After a layout pass the minimum may have fallen again.
    if (minimumGrowth && size() == minimumGrowth->second) {
        const QSize wanted = minimumGrowth->first.expandedTo(minimumSize());
        if (wanted != size()) {
            minimumGrowth.reset();
            resize(wanted);
        }
    }
}

WId VantorelMainWindow::shownNativeWindow() const
{
    // X11 makes a new native window at a show after a stays-on-top change without telling the
    // widget, whose winId() keeps naming the old one.
    const QWindow* handle = windowHandle();
    return handle != nullptr && handle->handle() != nullptr ? handle->winId() : 0;
}

WId VantorelMainWindow::nativeWindowForWheel() const
{
    winId(); // makes the native window when there is none yet
    return shownNativeWindow();
}

void VantorelMainWindow::followNativeWindow()
{
    const WId id = shownNativeWindow();
    if (id == 0 || id == lastNativeWindowId)
        return;
    const WId previous = std::exchange(lastNativeWindowId, id);
    // The wheel device is bound to the native window; a new one needs a re-bind.
    if (previous != 0 && runtimeController)
        runtimeController->setCooperativeWindow(static_cast<uint64_t>(id));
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
        ui.statusbar->showMessage(panelLayoutRetryMessage(), kTransientStatusMs);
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
        // The native window the platform shows is known once the show is done.
        QTimer::singleShot(0, this, [this] { followNativeWindow(); });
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
    case QEvent::WinIdChange:
        followNativeWindow();
        break;
    case QEvent::ScreenChangeInternal:
        QTimer::singleShot(0, this, [this] { layoutOverlayWindows(); });
        break;
    default:
        if (event->type() == vantorel::widgets::kDevicePixelRatioChangeEvent)
            QTimer::singleShot(0, this, [this] { layoutOverlayWindows(); });
        break;
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        followMinimumSize(event);
    const bool placed =
        event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (placed && !openingFrameFitted && !openingFitQueued) {
        openingFitQueued = true;
        QTimer::singleShot(0, this, [this] { fitOpeningFrame(); });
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
    const bool quitting = vantorel::utils::isApplicationQuitting();
    if (event->spontaneous() && isVisible() && trayPresenter && !quitting) {
        // The title-bar button with a tray: keep running there, runtime and overlays included.
        event->ignore();
        hide();
        trayPresenter->handleCloseToTray();
        return;
    }
    // A real close ends the program: the tray's Quit, or any close without a tray.
    if (quitting || exitSettled || updateShutdownApproved) {
        settleAtQuit(); // the quit's own settle came first; the hand-off's ends at the quit
        QMainWindow::closeEvent(event);
        return;
    }
    if (QMessageBox* open = exitPrompt ? exitPrompt.data() : updateDraftPrompt.data()) {
        event->ignore(); // the question already asked stays the one to answer
        open->raise();
        open->activateWindow();
        return;
    }
    const ExitReadiness readiness = settleBeforeExit(exitLossesAccepted);
    if (readiness == ExitReadiness::Ready) {
        finishExit(true);
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (readiness == ExitReadiness::LoadingProfile) {
        updateShutdownRefusalReason = profileLoadingReason();
        logInfo("Close postponed: {}", updateShutdownRefusalReason);
        showCannotCloseYet();
        return;
    }
    askBeforeExit(readiness);
}

QString VantorelMainWindow::profileLoadingReason()
{
    return tr("Vantorel is loading a profile. Wait for it to finish, then try again.");
}

VantorelMainWindow::ExitReadiness VantorelMainWindow::settleBeforeExit(const ExitLosses& accepted)
{
    if (profileLoadsInProgress != 0)
        return ExitReadiness::LoadingProfile;
    // An editor that still holds its value commits it when it loses the focus.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // Only the very edits the user agreed to discard: the same settings source, the same groups,
    // the same refused texts.
    const EditorWork work = unappliedEditorWork();
    if (!work.isEmpty() && !(confirmedUnappliedChanges && *confirmedUnappliedChanges == work))
        return ExitReadiness::UnappliedEdits;
    const bool previous = std::exchange(stagedEditsLetGo, !work.edits.groups.isEmpty());
    flushEqTopology(true);
    const bool presetsSaved = flushPendingPresetSaves();
    stagedEditsLetGo = previous;
    if (!presetsSaved && !accepted.presetSaves)
        return ExitReadiness::PresetsUnsaved;
    if (diagnosticsConsentController) {
        diagnosticsConsentController->persistPending();
        if (diagnosticsConsentController->hasUnkeptWithdrawal() && !accepted.consentWithdrawal)
            return ExitReadiness::ConsentUnsaved;
    }
    return ExitReadiness::Ready;
}

namespace {

// Sees the application's quit, whichever way it came: the tray's Quit, the system's request to
// end, a logout, setup. Qt closes only the windows that are shown, so a window in the tray hears
// of the quit here alone.
class ApplicationQuitWatch final : public QObject
{
public:
    ApplicationQuitWatch(std::function<void()> onQuit, QObject* parent)
        : QObject(parent)
        , onQuit_(std::move(onQuit))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            onQuit_();
        return false;
    }

private:
    std::function<void()> onQuit_;
};

} // namespace

void VantorelMainWindow::watchApplicationQuit()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    // Deleted with the window, which takes it off the application's filters.
    application->installEventFilter(new ApplicationQuitWatch(
        [this] {
            quitSettled = false;
            settleAtQuit();
        },
        this));
}

void VantorelMainWindow::settleAtQuit()
{
    if (exitSettled || quitSettled)
        return;
    quitSettled = true;
    if (updateShutdownApproved)
        finishExit(true); // the hand-off settled and asked; what it let go goes now
    else
        settleWithoutAsking();
}

void VantorelMainWindow::settleWithoutAsking()
{
    // A quit (the system's request to end, a logout) cannot wait for an answer: what can be saved
    // is, an open question goes unanswered, and what is lost is said in the log.
    for (QPointer<QMessageBox>* prompt : {&exitPrompt, &updateDraftPrompt}) {
        if (QMessageBox* box = prompt->data()) {
            prompt->clear(); // its finished then answers nobody
            box->reject();
            box->deleteLater();
        }
    }
    // The Profile Editor's edits go anyway: they hold no preset save back. (A refused text the
    // editor still offers goes with the editor, which logs it.)
    confirmedUnappliedChanges = unappliedEditorWork();
    settleBeforeExit({true, true});
    finishExit(false);
}

void VantorelMainWindow::finishExit(bool asked)
{
    if (const PendingEditsSnapshot snapshot = unappliedEditorChanges(); !snapshot.groups.isEmpty()) {
        if (!asked)
            logWarning("Closing without asking: the Profile Editor's unapplied changes are discarded");
        ui.settingsEditorWidget->model()->dropSnapshotEdits(snapshot);
    }
    confirmedUnappliedChanges.reset();
    if (!owedPresetSaves.empty()) {
        const QString causes = owedPresetSaveCauses().replace(QLatin1Char('\n'), QStringLiteral("; "));
        if (asked)
            logWarning("Closing without the preset changes that could not be saved: {}", causes);
        else
            logWarning("Closing without asking: preset changes that could not be saved are lost: {}", causes);
    }
    if (diagnosticsConsentController && diagnosticsConsentController->hasUnkeptWithdrawal()) {
        if (asked)
            logWarning("Closing without the withdrawn diagnostics consent saved: the next start counts it as given");
        else
            logWarning("Closing without asking: the withdrawn diagnostics consent could not be saved, and the next "
                       "start counts it as given");
    }
    exitSettled = true;
}

QMessageBox* VantorelMainWindow::openExitQuestion(ExitReadiness reason, const QString& objectName)
{
    // Every way out asks the same question about the same work.
    QString text;
    switch (reason) {
    case ExitReadiness::UnappliedEdits: {
        text = tr("Profile Editor has unapplied changes. Closing Vantorel will discard those changes. Saved profiles "
                  "will be kept.");
        for (const SettingsTreeView::RefusedText& refused : unappliedEditorWork().refused)
            text += QLatin1Char('\n') + tr("%1: \"%2\" is not stored.").arg(refused.row, refused.text);
        break;
    }
    case ExitReadiness::ConsentUnsaved:
        text = tr("You turned off a diagnostics choice, and Vantorel could not save that. Quitting now, Vantorel "
                  "will count that choice as on when it next starts. Check that the settings folder can be written, "
                  "then try again.");
        break;
    default:
        text = tr("Vantorel could not save your preset changes:\n%1\nQuitting now loses those changes.")
                   .arg(owedPresetSaveCauses());
        break;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Unfinished work before closing"), text,
                                QMessageBox::Discard | QMessageBox::Cancel, this,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setTextFormat(Qt::PlainText); // the causes name paths
    box->setObjectName(objectName);
    box->setWindowModality(Qt::WindowModal);
    box->button(QMessageBox::Discard)
        ->setText(reason == ExitReadiness::UnappliedEdits ? tr("Close anyway") : tr("Quit anyway"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    if (!isVisible() || isMinimized())
        showNormal();
    // Window-modal and not blocking: the answer comes through finished, after the caller returned.
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

void VantorelMainWindow::takeGoOn(ExitReadiness reason, const EditorWork& work, ExitLosses& losses)
{
    if (reason == ExitReadiness::UnappliedEdits)
        confirmedUnappliedChanges = work;
    else if (reason == ExitReadiness::PresetsUnsaved)
        losses.presetSaves = true;
    else
        losses.consentWithdrawal = true;
}

void VantorelMainWindow::askBeforeExit(ExitReadiness reason)
{
    EditorWork work = reason == ExitReadiness::UnappliedEdits ? unappliedEditorWork() : EditorWork{};
    QMessageBox* box = openExitQuestion(reason, QStringLiteral("exitPrompt"));
    exitPrompt = box;
    connect(box, &QMessageBox::finished, this, [this, box, reason, work = std::move(work)] {
        if (box != exitPrompt.data())
            return; // closed unanswered by a program that ends anyway
        exitPrompt.clear();
        const bool accepted = box->clickedButton() == box->button(QMessageBox::Discard);
        box->deleteLater();
        if (!accepted) {
            // The program stays, and so does everything; the next way out asks again.
            confirmedUnappliedChanges.reset();
            return;
        }
        // The world may have changed while the question was open: the close decides again, and
        // an answer covers only what it was asked about.
        ExitLosses losses = exitLossesAccepted;
        takeGoOn(reason, work, losses);
        const ExitLosses previous = std::exchange(exitLossesAccepted, losses);
        onTrayQuitRequested();
        exitLossesAccepted = previous;
    });
}
