/*
 * Forwards tests to members of VantorelMainWindow through static functions, most of which take the
 * window as first argument, so the access struct holds no state and whatever is read or changed
 * lives in the window. Some wrappers assign a field and nothing else, so the work the window would
 * do around such a change does not happen; others run the window's own method. Tests usually plant
 * state with the first kind and then call the second. StepRecorder works apart from this: while it
 * lives, a static observer logs each lifecycle step, so it has to exist before the window it
 * watches.
 */
#pragma once

// The window's own members, for tests that check what construction and teardown leave behind,
// and a recorder that puts the construction and teardown steps into the log, so one log shows
// them in order with what the steps did.

#include "app/core/logger.h"
#include "ui/vantorel_main_window.h"
#include "updates/client_update_dialog.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <algorithm>
#include <string>

struct VantorelMainWindowTestAccess
{
    using Window = VantorelMainWindow;

    // Like the other getters that return a number or a flag, this gives a copy of the moment; read
    // it again after the step under test.
    static uint64_t paramPushFailures(const Window& w) { return w.paramPushFailures; }
    // Dereferences without a check, as lmuFileReadQueue does, so the window must hold the object
    // at that time.
    static RuntimeController& runtime(Window& w) { return *w.runtimeController; }
    // Gives null when the window holds no presenter. The window keeps ownership, and although it
    // is taken as const, the object behind the pointer can still be changed.
    static TrayPresenter* trayPresenter(const Window& w) { return w.trayPresenter.get(); }
    // The presenter held before is destroyed by the assignment, so a pointer taken from
    // trayPresenter earlier must not be used afterwards. Passing null leaves the window without
    // one.
    static void setTrayPresenter(Window& w, std::unique_ptr<TrayPresenter> tray) { w.trayPresenter = std::move(tray); }
    static CrashUploadController* crashUpload(const Window& w) { return w.crashUploadController.get(); }
    static DeviceBannerPresenter* banner(const Window& w) { return w.deviceBannerPresenter.get(); }
    static StatusBarPresenter* statusBarPresenter(const Window& w) { return w.statusBarPresenter.get(); }
    static DiagnosticsDetailsPresenter* detailsPresenter(const Window& w) { return w.diagnosticsDetailsPresenter.get(); }
    static QLabel* statusDotLabel(const Window& w) { return w.statusDotLabel; }
    static QLabel* saveFailureLabel(const Window& w) { return w.settingsSaveFailureLabel; }
    static QToolButton* updatesButton(const Window& w) { return w.updatesStatusButton; }
    // The dots come back as references to the window's own pixmaps, so a cache key read through
    // them is that of the picture the window holds.
    static const QPixmap& yellowDot(const Window& w) { return w.yellowDot; }
    static const QPixmap& redDot(const Window& w) { return w.redDot; }
    static const QPixmap& greenDot(const Window& w) { return w.greenDot; }
    static double baseUiScale(const Window& w) { return w.baseUiScale; }
    static const std::vector<Window::LayoutMetrics>& layoutMetrics(const Window& w) { return w.layoutMetrics; }
    static fp::StageBits stageBits(const Window& w, int mode = 0) { return w.stageBits(mode); }

    // Changes the stored factor alone; nothing is rescaled until a method that uses it runs, such
    // as the one behind applyGlobalDisplayScale.
    static void setBaseUiScale(Window& w, double scale) { w.baseUiScale = scale; }
    // Stores the bare pointer without taking ownership, so the broker has to outlive the window's
    // use of it.
    static void setSettingsBroker(Window& w, SettingsBroker* broker) { w.settingsBroker = broker; }
    static void setUpdateShutdownApproved(Window& w, bool approved) { w.updateShutdownApproved = approved; }
    // Writes lastSentPolarity, the window's record of what it sent. Nothing is sent from here.
    static void setInverted(Window& w, bool inverted) { w.lastSentPolarity = inverted; }
    static LMUFileReadQueue& lmuFileReadQueue(Window& w) { return *w.lmuFileReadQueue; }
    static LmuInputRateController* lmuRateController(const Window& w) { return w.lmuRateController.get(); }
    // Takes ownership and destroys the controller held before; after a null argument
    // lmuRateController returns null.
    static void setLmuRateController(Window& w, std::unique_ptr<LmuInputRateController> controller)
    {
        w.lmuRateController = std::move(controller);
    }

    static void applyGlobalDisplayScale(Window& w, double scale) { w.applyGlobalDisplayScale(scale); }

    // Runtime parameters, stage switches and paired sliders.
    static void initApplyParams(Window& w) { w.initApplyParams(); }
    // Comparing this count before and after initApplyParams shows whether another run adds
    // connections or replaces them. sliderSyncCount serves initSpinboxAndSliders in the same way.
    static std::size_t paramConnectionCount(const Window& w) { return w.paramConnections.size(); }
    static void retryDeferredRuntimePush(Window& w) { w.retryDeferredRuntimePush(); }
    // Being the window's real timer, it lets a test check that a retry is armed, or stop it,
    // without waiting for it to fire.
    static QTimer& paramPushTimer(Window& w) { return w.paramPushTimer; }
    static void initSpinboxAndSliders(Window& w, QWidget* root) { w.initSpinboxAndSliders(root); }
    static std::size_t sliderSyncCount(const Window& w) { return w.sliderSyncs.size(); }
    static void resyncAllSliders(Window& w) { w.resyncAllSliders(); }
    // A stored LUT switched on or off, and whether the engine accepted its activation.
    static void setLutStage(Window& w, bool switchedOn, bool accepted)
    {
        // Starts from a default calibration, so the one selected before is replaced whole and not
        // just in its LUT.
        vantorel::calibration::DeviceCalibration calibration;
        // Just a reference by name; no file is opened here, so lut.csv need not exist for this
        // step.
        calibration.lut = vantorel::calibration::LutReference{"lut.csv", switchedOn};
        w.selectedCalibration = calibration;
        // The id 1 is an arbitrary value meaning that some submission was accepted. Arguments
        // (true, false) give a LUT that is stored and switched on but has no accepted submission,
        // and (false, true) the reverse.
        w.acceptedLutSubmissionId = accepted ? std::optional<uint64_t>(1) : std::nullopt;
    }
    static void registerLayoutMetrics(Window& w, QLayout* layout) { w.registerLayoutMetrics(layout); }
    static void captureLayoutMetrics(Window& w) { w.captureLayoutMetrics(); }
    // Needs no window because the base font is static in the class. What one test leaves there is
    // seen by later windows of the same process, so fixtures call this in teardown.
    static void forgetDisplayScaleBaseFont() { Window::forgetDisplayScaleBaseFont(); }

    // Update hand-off and diagnostics hooks.
    using Approval = vantorel::updates::ShutdownApproval;
    // The answer is the return value here, while confirmClose hands its answer to a callback.
    static Approval requestUpdateShutdown(Window& w) { return w.requestUpdateShutdown(); }
    // Runs confirmCloseWithUnappliedEdits. A return from this call does not show that done has
    // run, so a test should wait for the callback itself.
    static void confirmClose(Window& w, std::function<void(Approval)> done)
    {
        w.confirmCloseWithUnappliedEdits(std::move(done));
    }
    static void restoreUi(Window& w) { w.restoreUiAfterUpdateRefusal(); }
    static void showCannotCloseYet(Window& w) { w.showCannotCloseYet(); }
    static void showUpdateDialog(Window& w) { w.showUpdateDialog(); }
    // A reference to the live string, like the other getters that return const QString&. Copy it
    // before a step if the text before and after is to be compared, or both sides will read the
    // new value.
    static const QString& refusalReason(const Window& w) { return w.updateShutdownRefusalReason; }
    static bool approved(const Window& w) { return w.updateShutdownApproved; }
    // Good for the moment it is read. Ask again after events have been processed, since the
    // message box may have been closed and deleted by then.
    static QMessageBox* draftPrompt(const Window& w) { return w.updateDraftPrompt.data(); }
    static QMessageBox* exitPrompt(const Window& w) { return w.exitPrompt.data(); }
    static void setConsentRecordPath(Window& w, const QString& path) { w.consentRecordPath = path; }
    static QMessageBox* shutdownNotice(const Window& w) { return w.updateShutdownNotice.data(); }
    static QWidget* updateDialog(const Window& w) { return w.updateDialog; }
    // Sets the count without starting or ending a load, so a test that raises it must also lower
    // it again.
    static void setProfileLoadsInProgress(Window& w, int loads) { w.profileLoadsInProgress = loads; }
    // Goes one way: the flag can be set here but not cleared, and the window is not actually
    // shown.
    static void setShownOnce(Window& w) { w.shownOnce = true; }
    static void applyDeveloperMode(Window& w, int mode) { w.applyDeveloperMode(mode); }
    static int developerMode(const Window& w) { return w.developerMode; }
    // ---- Game folder and the game's controller file ----
    static void queueLmuCalibrationRead(Window& w) { w.queueLmuCalibrationRead(); }
    // Queued and in flight are two separate flags. Their setters put the window into either state
    // without starting a read, and lmuReadRequestCount then tells whether a later call made a
    // request.
    static bool lmuReadQueued(const Window& w) { return w.lmuReadQueued; }
    static void setLmuReadQueued(Window& w, bool queued) { w.lmuReadQueued = queued; }
    static bool lmuReadInFlight(const Window& w) { return w.lmuReadInFlight; }
    static void setLmuReadInFlight(Window& w, bool inFlight) { w.lmuReadInFlight = inFlight; }
    static uint64_t lmuReadRequestCount(const Window& w) { return w.lmuReadRequestCount; }
    // Both parameters get default-constructed values, so this covers the plain request with
    // nothing attached.
    static void requestLmuCalibrationRead(Window& w) { w.requestLmuCalibrationRead({}, {}); }
    // Packs the two values into the window's choice type; kind is passed on as a raw number and is
    // not checked here.
    static void setLmuFolderChoice(Window& w, uint8_t kind, const QString& folder) { w.setLmuFolderChoice({kind, folder}); }
    static void useAutomaticLmuFolder(Window& w) { w.useAutomaticLmuFolder(); }
    static int32_t lmuStatusCode(const Window& w) { return w.lmuStatusCode; }
    static const QString& lmuStatusText(const Window& w) { return w.lmuStatusText; }
    static const std::shared_ptr<const vantorel::calibration::LmuControlSnapshot>& lmuControlsSnapshot(const Window& w)
    {
        return w.lmuControlsSnapshot;
    }
    // Tells just whether a retry is waiting, not for which path.
    static bool lmuPathRetryPending(const Window& w) { return w.lmuPathRetry.has_value(); }
    static void rememberLmuInstallationPath(Window& w, const QString& path) { w.rememberLmuInstallationPath(path); }
    // Swaps the function that opens the address, so a test can record the URL and decide the
    // returned result without starting a program. Whatever it captures by reference must live as
    // long as the window may call it.
    static void setOpenSteamUrl(Window& w, std::function<bool(const QUrl&)> open) { w.openSteamUrl = std::move(open); }
    // An empty value means that no wheel is resolved. completeLmuRead copies this id into its
    // request, so set it before that call.
    static void setResolvedDeviceId(Window& w, std::optional<QString> id) { w.resolvedDeviceId = std::move(id); }
    static const QString& lastLinkText(const Window& w) { return w.lastLinkText; }
    static const std::optional<QString>& pendingCalibrationDialog(const Window& w) { return w.pendingCalibrationDialog; }
    // A read's completion as the queue runs it, for what it found.
    static void completeLmuRead(Window& w, std::optional<vantorel::LMUInstallation> installation,
                                std::shared_ptr<const vantorel::calibration::LmuControlSnapshot> snapshot)
    {
        // The default request must already hold its two result slots, because the installation and
        // snapshot are written through them below.
        Window::LmuReadRequest request;
        // Raises the window's generation and stamps the request with the new value, so with 4
        // before, both hold 5 and the result belongs to the newest read. Wheel and folder choice
        // come from the window's present state for the same reason: the request then agrees with
        // what the window holds when the completion looks at it.
        request.generation = ++w.lmuReadGeneration;
        request.wheel = w.resolvedDeviceId;
        request.choice = w.appliedLmuFolderChoice();
        *request.installation = std::move(installation);
        *request.snapshot = std::move(snapshot);
        // No read was started, so the flag is set by hand; the completion then finds a read under
        // way whatever the flag was before.
        w.lmuReadInFlight = true;
        w.completeLmuCalibrationRead(request);
    }
    // ---- end of game folder ----
    static bool hooksInstalled(const Window& w) { return w.installerShutdownHooksInstalled; }

    static QJsonObject deviceSnapshot(const Window& w) { return w.deviceSnapshotJson(); }
    static void setSavedWheel(Window& w, const QString& name, const QString& guid)
    {
        // The first member stays empty and the guid goes into the third. saveWheelChoice below
        // fills the first and leaves the third empty, so the two build different choices from the
        // same name and guid.
        w.savedWheel = Window::WheelChoice{QString(), name, guid};
    }
    // Wheel selection and the calibration gate.
    static std::optional<Window::WheelChoice> savedWheel(const Window& w) { return w.savedWheel; }
    // Calls a different window method from freshDeviceId, so a test can compare the two answers.
    static std::optional<QString> currentDeviceId(const Window& w) { return w.currentDeviceId(); }
    static std::optional<QString> freshDeviceId(const Window& w) { return w.readCurrentDeviceId(); }
    static vantorel::calibration::ui::CalibrationUiGate& calibrationGate(Window& w) { return w.calibrationGate; }
    static DeviceChangeWatcher& deviceChangeWatcher(Window& w) { return w.deviceChangeWatcher; }
    static bool pendingDeviceListRefresh(const Window& w) { return w.pendingDeviceListRefresh; }
    // The wheel's output, LUT and torque test.
    static void setDataState(Window& w, int state) { w.dataState = state; }
    static void setPendingCalibrationDialog(Window& w, std::optional<QString> wheel)
    {
        w.pendingCalibrationDialog = std::move(wheel);
    }
    static std::optional<fp::LutIntent> deferredLutActivation(const Window& w) { return w.deferredLutActivation; }
    static void submitLutActivation(Window& w, fp::LutIntent intent) { w.submitLutActivation(intent); }
    // Sets both pointers in one call, so the window does not pair a new dialog with an old
    // presenter. Ownership stays with the caller; pass two nulls before destroying them if the
    // window lives on.
    static void setCalibrationDialog(Window& w, CalibrationDialog* dialog, CalibrationPresenter* presenter)
    {
        w.calibrationDialog = dialog;
        w.calibrationPresenter = presenter;
    }
    // The request has a fixed length of three seconds, and its last member is true just for origin
    // 1: origins 0 and 2 give false. The strength is not clamped here, so out-of-range values
    // reach the window as they are.
    static bool requestTorqueTest(Window& w, float strength, int origin)
    {
        return w.requestTorqueTest({strength, origin, std::chrono::seconds(3), origin == 1});
    }
    static void refreshCalibrationGate(Window& w) { w.refreshCalibrationGate(); }
    static bool saveWheelChoice(Window& w, const QString& guid, const QString& name, int mode)
    {
        return w.saveWheelChoice(Window::WheelChoice{guid, name, QString()}, mode);
    }
    static TelemetryController* telemetry(const Window& w) { return w.telemetryController.get(); }
    static DiagnosticsConsentController* consent(const Window& w) { return w.diagnosticsConsentController.get(); }
    static void initDiagnosticsConsent(Window& w) { w.initDiagnosticsConsent(); }
    static void syncConsentBoxes(Window& w) { w.syncDiagnosticsConsentBoxes(); }
    static void scheduleSnapshotRefresh(Window& w) { w.scheduleTelemetrySnapshotRefresh(); }
    // The window's name for this timer is profileContextRefreshTimer; search for that when
    // following its use.
    static QTimer& snapshotRefreshTimer(Window& w) { return w.profileContextRefreshTimer; }
    // An empty optional stands for no telemetry, so that case can be tested as directly as a
    // filled one.
    static void applyTelemetryContext(Window& w, const std::optional<fp::ToUiTelemetry>& t)
    {
        w.applyTelemetryContext(t);
    }
    static void setAutoProfileController(Window& w, std::unique_ptr<AutoProfileController> c)
    {
        w.autoProfileController = std::move(c);
    }
    static TransparentPlotLabel* pedalsOverlay(const Window& w) { return w.pedalsOverlay.get(); }
    // Feeds in a chosen reachability, so each value can be tried without changing the machine's
    // network.
    static void logNetworkReachability(Window& w, QNetworkInformation::Reachability r)
    {
        w.logNetworkReachability(r);
    }
    static void setServiceBaseUrl(Window& w, const QUrl& url) { w.setServiceBaseUrl(url); }
    static void applyTelemetryUiSummary(Window& w, const TelemetryController::TelemetryUiSummary& summary)
    {
        w.applyTelemetryUiSummary(summary);
    }
    static void onDocumentationLinkActivated(Window& w, const QString& link) { w.onDocumentationLinkActivated(link); }
    static MainWindowForm& form(Window& w) { return w.ui; }

    // ---- Window shell, overlays, placement and notices ----
    using Definition = Window::OverlayPlotDefinition;
    static bool shownOnce(const Window& w) { return w.shownOnce; }
    static WId lastNativeWindowId(const Window& w) { return w.lastNativeWindowId; }
    static void setLastNativeWindowId(Window& w, WId id) { w.lastNativeWindowId = id; }
    static bool paramsPendingAfterRestore(const Window& w) { return w.paramsPendingAfterRestore; }
    // Overwrites the counter without opening a scope, so no endRestoreScope belongs to it and the
    // test has to put the depth back itself.
    static void setRestoreDepth(Window& w, int depth) { w.restoreDepth = depth; }
    static void onCutMaxFreqToggled(Window& w) { w.onCutMaxFreqToggled(); }
    static void setAlwaysOnTop(Window& w, Qt::CheckState state) { w.setAlwaysOnTop(state); }
    static bool saveMainWindowGeometry(Window& w) { return w.saveMainWindowGeometry(); }
    static void clearPanelLayoutSaveNotice(Window& w) { w.clearPanelLayoutSaveNotice(); }
    static const QSet<QString>& unsavedPanelKeys(const Window& w) { return w.unsavedPanelKeys; }
    static const QSet<QString>& unsavedSettingKeys(const Window& w) { return w.unsavedSettingKeys; }
    static QSet<QString>& unsavedOverlayKeys(Window& w) { return w.unsavedOverlayKeys; }
    static QMessageBox* retryNotice(const Window& w) { return w.settingsRetryNotice; }
    // Takes a plain failed flag and allows the popup unless told otherwise. onSettingsWriteResult
    // is the other way in, with a numeric result and a notice mode.
    static void noteSettingsWriteResult(Window& w, const QStringList& keys, bool failed, bool popupAllowed = true)
    {
        w.noteSettingsWriteResult(keys, failed, popupAllowed);
    }
    static void onSettingsWriteResult(Window& w, const QStringList& keys, int result, int noticeMode)
    {
        w.onSettingsWriteResult(keys, result, noticeMode);
    }

    // ---- Settings, restore scopes and profiles ----
    static SettingsController* settings(const Window& w) { return w.settingsController.get(); }
    static SettingsBroker* broker(const Window& w) { return w.settingsBroker; }
    static bool lmuManualFolder(const Window& w) { return w.lmuManualFolder; }
    static const QString& lmuManualRoot(const Window& w) { return w.lmuManualRoot; }
    static const QString& lmuInstallationPath(const Window& w) { return w.lmuInstallationPath; }
    // Opens a scope that the test must close with endRestoreScope; restoreDepth shows how deep the
    // nesting is in between.
    static void beginRestoreScope(Window& w, bool settleAtEnd,
                                  SettingsController::RestoreKind kind = SettingsController::RestoreKind::Replacement)
    {
        w.beginRestoreScope(settleAtEnd, kind);
    }
    // The argument is fixed at true, so the other way of ending a scope is not reachable through
    // this wrapper.
    static void endRestoreScope(Window& w) { w.endRestoreScope(true); }
    static int restoreDepth(const Window& w) { return w.restoreDepth; }
    static bool eqGainsChangedInScope(const Window& w) { return w.eqGainsChangedInScope; }
    static void reapplyRestoredSettings(Window& w, bool panelOnly) { w.reapplyRestoredSettings(panelOnly); }
    // Plants the pending kind and both revisions together. With (0, 5, 4) a submit of kind 0 is
    // pending and the current revision is one ahead of the submitted one; kind 0 is a value and
    // differs from an empty optional. The saved revision is left as it was.
    static void setPendingEqSubmit(Window& w, std::optional<int> kind, uint64_t revision, uint64_t submitted)
    {
        w.pendingEqSubmit = kind;
        w.eqRevision = revision;
        w.eqSubmittedRevision = submitted;
    }
    static std::optional<int> pendingEqSubmit(const Window& w) { return w.pendingEqSubmit; }
    static uint64_t eqSubmittedRevision(const Window& w) { return w.eqSubmittedRevision; }
    static uint64_t eqSavedRevision(const Window& w) { return w.eqSavedRevision; }
    static QTimer& eqFlushTimer(Window& w) { return w.eqFlushTimer; }
    // ---- EQ submission ----
    static uint64_t eqRevision(const Window& w) { return w.eqRevision; }
    // The first argument is fixed at false, so a test chooses just the kind of edit and the widget
    // it came from.
    static void noteEqEdited(Window& w, int kind, QObject* widget) { w.noteEqEdited(false, kind, widget); }
    static bool flushEqTopology(Window& w, bool force) { return w.flushEqTopology(force); }
    static void setEqBandSliderHoldCount(Window& w, int count) { w.eqBandSliderHoldCount = count; }
    static int lastEqSaveResult(const Window& w) { return w.lastEqSaveResult; }
    static void setLastEqSaveResult(Window& w, int result) { w.lastEqSaveResult = result; }
    // Write failures are set to notify in this wrapper; the preparation is the part a test can
    // vary.
    static SettingsController::ProfileChangeReadiness
    profileChangeReadiness(Window& w, SettingsController::ProfileChangePreparation preparation)
    {
        return w.profileChangeReadiness(SettingsController::WriteFailureNotice::Notify, preparation);
    }
    static std::optional<QJsonObject> eqPresetDocument(const Window& w) { return w.eqPresetDocument(); }
    static bool applyEqState(Window& w, const vantorel::presets::EqPresetState& state) { return w.applyEqState(state); }
    // ---- end of EQ submission ----
    static void copyLinkedUndersteerValues(Window& w) { w.copyLinkedUndersteerValues(); }

    // ---- EQ panel ----
    static bool eqBandEditingEnabled(const Window& w) { return w.eqBandEditingEnabled; }
    static void setEqAdvancedVisible(Window& w, bool advanced) { w.setEqAdvancedVisible(advanced); }
    static const QList<double>& eqWeightReferenceGains(const Window& w) { return w.eqWeightReferenceGains; }
    // Static in the window, so the weighting can be checked with plain lists and no window at all.
    static QList<double> weightedEqGains(const QList<double>& reference, const QList<double>& centres, int weight)
    {
        return Window::weightedEqGains(reference, centres, weight);
    }
    // Writes previousInputStatus. Together with the configured rate below it is planted state: set
    // these first, then call refreshEqPreviewRate or eqPreviewTiming to see what the window makes
    // of them.
    static void setInputStatus(Window& w, std::optional<fp::UiInputStats> status) { w.previousInputStatus = status; }
    static void setConfiguredInputRate(Window& w, std::optional<lmu::InputRateSpec> rate)
    {
        w.configuredInputRate = rate;
    }
    static void refreshEqPreviewRate(Window& w) { w.refreshEqPreviewRate(); }
    // Runs the window's method at the time of the call, whereas lastEqPreviewTiming reads the
    // stored value, which is empty after forgetEqPreviewTiming.
    static EqPreviewTiming eqPreviewTiming(const Window& w) { return w.eqPreviewTiming(); }
    static const std::optional<EqPreviewTiming>& lastEqPreviewTiming(const Window& w) { return w.lastEqPreviewTiming; }
    static void forgetEqPreviewTiming(Window& w) { w.lastEqPreviewTiming.reset(); }
    static void updateEqBandEnergies(Window& w) { w.updateEqBandEnergies(); }
    // Refers to the window's own vector, so take a copy before updateEqBandEnergies if old and new
    // values are to be compared.
    static const std::vector<double>& eqBandEnergies(const Window& w) { return w.eqBandEnergies; }
    static void appendPreviewRateNote(QWidget* widget, const QString& text)
    {
        Window::appendPreviewRateNote(widget, text);
    }
    // ---- end of EQ panel ----
    // ---- EQ presets ----
    using EqPresetSaveRequest = Window::EqPresetSaveRequest;
    static void setCurrentEqPresetMember(Window& w, std::optional<vantorel::presets::PresetEntry> entry)
    {
        w.currentEqPreset = std::move(entry);
    }
    // Returned by value, so the request a test has taken stays readable after the window saves or
    // drops its own.
    static std::optional<EqPresetSaveRequest> pendingEqPresetAutoSave(const Window& w)
    {
        return w.pendingEqPresetAutoSave;
    }
    static std::optional<vantorel::presets::PresetEntry> currentEqPreset(const Window& w) { return w.currentEqPreset; }
    static void updateEqPresetEditedMarks(Window& w) { w.updateEqPresetEditedMarks(); }
    static void reportPresetProblem(Window& w, const vantorel::presets::PresetIssue& failure)
    {
        w.reportPresetProblem(failure);
    }
    // The report number is cast to the window's enum without a check, so callers must pass the
    // number of an existing enumerator.
    static void reportPresetSaveFailure(Window& w, const vantorel::presets::PresetIssue& failure, int report)
    {
        w.reportPresetSaveFailure(failure, static_cast<Window::PresetFailureReport>(report));
    }
    // ---- end of EQ presets ----

    // ---- Vehicle presets: panel 1 slew, 2 under/oversteer ----
    static Window::PresetPanel panelOf(int panel) { return static_cast<Window::PresetPanel>(panel); }
    static QString selectedIdentity(const Window& w, int panel) { return w.vehiclePanel(panelOf(panel)).selectedIdentity; }
    static std::optional<vantorel::presets::PresetEntry> selectedVehicleEntry(const Window& w, int panel)
    {
        return w.vehiclePanel(panelOf(panel)).selectedEntry;
    }
    static bool hasPendingPresetSave(const Window& w, int panel)
    {
        return w.vehiclePanel(panelOf(panel)).pendingSave.has_value();
    }
    // A save that failed and is tried again: panel 0 the EQ, 1 slew, 2 under/oversteer.
    static bool owesPresetSave(const Window& w, int panel)
    {
        // False for an empty list, and true once even if the panel owes several saves.
        return std::any_of(w.owedPresetSaves.cbegin(), w.owedPresetSaves.cend(),
                           [panel](const Window::OwedPresetSave& owed) { return owed.panel == panelOf(panel); });
    }
    static QTimer& owedPresetRetryTimer(Window& w) { return w.owedPresetRetryTimer; }
    // A deferred save for a profile that is not active: stale at its next flush.
    static void plantStalePresetSave(Window& w, int panel)
    {
        // Overwrites a save already pending for the panel, so hasPendingPresetSave is true right
        // after this. The name is a made-up profile, which is what makes the entry stale;
        // flushPendingPresetSaves then shows how the window treats it.
        w.vehiclePanel(panelOf(panel)).pendingSave = Window::PendingPresetSave{QStringLiteral("<gone>"), {}, {}};
    }
    static QJsonObject presetPanelValues(const Window& w, int panel) { return w.presetPanelValues(panelOf(panel)); }
    static QJsonObject sectionValues(const Window& w, int panel, const QJsonObject& section)
    {
        return w.sectionValues(panelOf(panel), section);
    }
    static void refreshVehiclePresetPanels(Window& w, bool adoptDigests) { w.refreshVehiclePresetPanels(adoptDigests, {}); }
    static bool flushPendingPresetSaves(Window& w) { return w.flushPendingPresetSaves(); }
    // Makes sure the library exists before dereferencing it, so this getter can create it as a
    // side effect. Do not use it to find out whether the window has built its library yet.
    static vantorel::presets::PresetLibrary& presetLibrary(Window& w)
    {
        w.ensurePresetLibrary();
        return *w.presetLibrary;
    }
    // ---- end of vehicle presets ----
    static void refreshProfileList(Window& w) { w.refreshProfileList(); }
    static void setPreferredProfileName(Window& w, const QString& name) { w.preferredProfileName = name; }
    static void setProfileListUpdating(Window& w, bool updating) { w.profileListUpdating = updating; }
    static QString switchProfileByHand(Window& w, const QString& name) { return w.switchProfileByHand(name, false); }
    static QString proposedCopyName(const Window& w, const QString& source) { return w.proposedCopyName(source); }
    static void showSettingsWriteFailureDialog(Window& w) { w.showSettingsWriteFailureDialog(); }
    static void setAutomaticUpdateChecks(Window& w, int preference) { w.setAutomaticUpdateChecks(preference); }
    // Not the same window method as the one behind applyDeveloperMode, so a test has to pick the
    // one it means to exercise.
    static void setDeveloperMode(Window& w, int mode) { w.setDeveloperMode(mode); }
    static void setPendingNotice(Window& w, bool pending)
    {
        // The folder name just has to be present for a notice to count as pending; no folder is
        // created. Nothing is shown or scheduled either: canShowPendingNotice,
        // schedulePendingNotice and showPendingNotice run those steps one by one.
        w.pendingNoticeFolder = pending ? std::optional<QString>(QStringLiteral("backups")) : std::nullopt;
    }
    static bool isRuntimeSettled(Window& w) { return w.isRuntimeSettled(); }
    static QTimer& noticeTimer(Window& w) { return w.noticeTimer; }
    // With a clock of its own a test can move time forward without sleeping. The function must
    // stay callable, and what it refers to must stay alive, for as long as the window may ask for
    // the time.
    static void setClock(Window& w, std::function<std::chrono::steady_clock::time_point()> clock)
    {
        w.clock = std::move(clock);
    }
    static std::vector<Definition> overlayDefinitions(const Window& w) { return w.overlayPlotDefinitions(); }
    static std::vector<Definition> visibleOverlayDefinitions(const Window& w) { return w.visibleOverlayDefinitions(); }
    // The window's live list, so it changes under the reference when overlays are shown or hidden;
    // copy it to compare orders.
    static const std::vector<TransparentPlotLabel*>& overlayShowOrder(const Window& w) { return w.overlayShowOrder; }
    static void setOverlayShown(Window& w, TransparentPlotLabel* plot, bool shown) { w.setOverlayShown(plot, shown); }
    static void setAllOverlaysShown(Window& w, bool shown) { w.setAllOverlaysShown(shown); }
    static void layoutOverlayWindows(Window& w) { w.layoutOverlayWindows(); }
    static bool saveOverlayGeometry(Window& w, const Definition& d, bool sizeOnly)
    {
        return w.saveOverlayGeometry(d, sizeOnly);
    }
    // Hands back pairs of plot and position for screens described by the caller, so layouts over
    // several monitors can be checked on a machine with one.
    static std::vector<std::pair<TransparentPlotLabel*, QPoint>> placeOverlayWindows(
        const Window& w, const std::vector<Definition>& definitions,
        const std::vector<vantorel::overlays::OverlayScreenCandidate>& candidates, int margin, int gap)
    {
        return w.placeOverlayWindows(definitions, candidates, margin, gap);
    }

    // ---- Calibration of the selected wheel ----
    static void setDeviceHintDatabase(Window& w, const std::string& path)
    {
        // Replaces the window's hint database with one created from the path; resolving again is a
        // separate call.
        w.deviceHintDatabase = vantorel::calibration::DeviceHintDatabase::create(path);
    }
    static const QString& calibrationStateText(const Window& w) { return w.calibrationStateText; }
    static const vantorel::calibration::ResolvedCalibration& resolvedCalibration(const Window& w)
    {
        return w.resolvedCalibration;
    }
    static const vantorel::calibration::CalibrationSources& calibrationSources(const Window& w)
    {
        return w.calibrationSources;
    }
    static const std::optional<vantorel::calibration::DeviceCalibration>& selectedCalibration(const Window& w)
    {
        return w.selectedCalibration;
    }
    static void resolveCalibration(Window& w)
    {
        // Fixes the three modes at matching LMU, sending the settings and keeping the hold, so
        // this is one particular way of resolving. To plant a finished result without running it,
        // use setResolvedCalibration.
        w.resolveSelectedDeviceCalibration(Window::ResolveMode::MatchLmu, Window::SettingsDispatch::Send,
                                           Window::HoldRelease::Keep);
    }
    static void showPreparedCalibrationDialog(Window& w) { w.showPreparedCalibrationDialog(); }
    static CalibrationDialog* calibrationDialog(const Window& w) { return w.calibrationDialog; }
    static CalibrationPresenter* calibrationPresenter(const Window& w) { return w.calibrationPresenter; }
    // ---- end of calibration ----

    // ---- Runtime data ----
    static int dataState(const Window& w) { return w.dataState; }
    static const QString& dataErrorText(const Window& w) { return w.dataErrorText; }
    static void setResolvedCalibration(Window& w, const vantorel::calibration::ResolvedCalibration& calibration)
    {
        w.resolvedCalibration = calibration;
    }
    static std::optional<uint64_t> outstandingWheelRequest(const Window& w) { return w.outstandingWheelRequest; }
    // ---- end of runtime data ----

    // ---- Panel views, attack smoothness, clear-all, automatic profiles, profiles notice ----
    static AutoProfileController* autoProfiles(const Window& w) { return w.autoProfileController.get(); }
    static void syncSlewAttackSmoothness(Window& w, int mode) { w.syncSlewAttackSmoothness(mode); }
    static void applySlewAttackSmoothness(Window& w, int step) { w.applySlewAttackSmoothness(step); }
    static void updatePanelModeTexts(Window& w) { w.updatePanelModeTexts(); }
    static void setUnderOverAdvancedVisible(Window& w, bool advanced) { w.setUnderOverAdvancedVisible(advanced); }
    static void setSlewAdvancedVisible(Window& w, bool advanced) { w.setSlewAdvancedVisible(advanced); }
    static void restoreAdvancedViewToggles(Window& w) { w.restoreAdvancedViewToggles(); }
    static void refreshAssignMenu(Window& w) { w.refreshAssignMenu(); }
    // Reports a count and a folder as if profiles had been carried over; no profile is copied by
    // this call.
    static void onReleasedProfilesCarried(Window& w, int count, const QString& folder)
    {
        w.onReleasedProfilesCarried(count, folder);
    }
    static bool canShowPendingNotice(Window& w) { return w.canShowPendingNotice(); }
    static void showPendingNotice(Window& w) { w.showPendingNotice(); }
    static void schedulePendingNotice(Window& w) { w.schedulePendingNotice(); }
    static QDialog* profilesNotice(const Window& w) { return w.profilesNoticeDialog.data(); }
    static bool noticePending(const Window& w) { return w.pendingNoticeFolder.has_value(); }
    // The same set as unsavedSettingKeys, but writable. A key inserted here is seen there at once,
    // though inserting it does not by itself raise or clear a notice.
    static QSet<QString>& unsavedKeys(Window& w) { return w.unsavedSettingKeys; }
    // ---- end of panel views and profile flows ----
};

// Logs "construction N" and "teardown N" at Debug level at the start of each step, and hands the
// window to extra at every step. Removed again when it goes.
class StepRecorder
{
public:
    using Extra = std::function<void(VantorelMainWindow&, VantorelMainWindow::Lifecycle, int)>;

    // Create it before the window to catch construction and keep it until the window is gone to
    // catch teardown. The observer holds its own copy of extra, but what extra captured by
    // reference must live as long as the recorder.
    explicit StepRecorder(Extra extra = {})
    {
        VantorelMainWindow::setStepObserverForTesting(
            [extra](VantorelMainWindow& window, VantorelMainWindow::Lifecycle phase, int step) {
                // Whatever is not construction is logged as teardown.
                const char* name = phase == VantorelMainWindow::Lifecycle::Construction ? "construction" : "teardown";
                // Written before extra runs, so lines that extra logs at step 3 of construction
                // follow "construction 3".
                Logger::instance().logFormatted(kLogDebug, QString(), "{} {}", name, step);
                // Calling an empty std::function would throw, and a recorder without extra is the
                // default.
                if (extra)
                    extra(window, phase, step);
            });
    }
    // Installs an empty observer and does not bring back an earlier one, so use one recorder at a
    // time.
    ~StepRecorder() { VantorelMainWindow::setStepObserverForTesting({}); }

    // A copy would have a destructor of its own, and the first of the two to go would remove the
    // observer while the other still lives.
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;
};

// Inline because several test programs' sources can include this header without defining the
// function twice. The operation goes in front unchanged: "Export" gives "Export is not available
// in this version".
inline std::string notAvailable(const std::string& operation)
{
    return operation + " is not available in this version";
}
