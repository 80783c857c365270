#pragma once

// The one window of the program. It adopts the UI-side controllers of the bundle, builds its
// form and the presenters around it in one fixed order, and feeds itself from the runtime
// controller's 1 ms drain. The class has two halves: the shell (construction and teardown,
// status bar, display scale, tray, overlays, notices, update hand-off, diagnostics hooks) and
// the feature panels (tuning, wheel, EQ, presets, profiles). Each concern lives in a source file
// of its own, named main_window_<concern>.cpp; the panels' operations are declared here once
// and completed in their files without a change of call.
// GUI thread only, except postFfbDeviceList.

#include "app/core/global_shortcut.h"
#include "calibration/calibration_sources.h"
#include "calibration/calibration_store.h"
#include "calibration/calibration_ui_gate.h"
#include "calibration/device_hint_database.h"
#include "calibration/lmu_control_snapshot.h"
#include "diagnostics/crash_upload_controller.h"
#include "diagnostics/diagnostics_consent_controller.h"
#include "diagnostics/installation_reporting_controller.h"
#include "diagnostics/telemetry_controller.h"
#include "lmu/lmu_file_read_queue.h"
#include "lmu/lmu_installation_resolver.h"
#include "platform/steady_time.h"
#include "presets/eq_preset_state.h"
#include "presets/preset_library.h"
#include "platform/device_notifications.h"
#include "runtime/core/device_settings.h"
#include "runtime/core/device_status.h"
#include "runtime/core/lut_submission.h"
#include "runtime/core/msg_set_params.h"
#include "runtime/core/stage_bits.h"
#include "runtime/device/device_change_watcher.h"
#include "runtime/device/ffb_device_list.h"
#include "runtime/engine/runtime_controller.h"
#include "settings/auto_profile_controller.h"
#include "settings/settings_controller.h"
#include "ui/diagnostics/device_banner_presenter.h"
#include "ui/diagnostics/diagnostics_details_presenter.h"
#include "ui/diagnostics/status_bar_presenter.h"
#include "ui/diagnostics/transparent_plot_label.h"
#include "ui/overlay_placement.h"
#include "ui/diagnostics/tray_presenter.h"
#include "ui/diagnostics/under_oversteer_presenter.h"
#include "ui/game_files/lmu_input_rate_controller.h"
#include "ui/main_window_form.h"
#include "ui/calibration/test_pulse_sender.h"
#include "ui/eq_editor/eq_preview_timing.h"
#include "ui/ui_controller_bundle.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "ui/settings_editor/settings_tree_view.h"
#include "updates/client_update_controller.h"
#include "updates/installer_shutdown_hooks.h"

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMargins>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractSlider;
class QAction;
class QButtonGroup;
class QDialog;
class QGridLayout;
class QLayoutItem;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLayout;
class QMessageBox;
class QPushButton;
class QScreen;
class QToolButton;
class SettingsBroker;
class DeviceHealthWidget;
class CalibrationDialog;
class CalibrationPresenter;
struct VantorelMainWindowTestAccess;
struct RuntimeParamRows;
class VantorelMainWindow;

// One row of the table that binds a tuning control to a runtime parameter key
// (main_window_panels.cpp): apply reads the control into exactly one entry of a message, connect
// hooks the control's change signal to the window.
struct RuntimeParamBinding
{
    void (*apply)(VantorelMainWindow& window, fp::MsgSetParams& message) = nullptr;
    QMetaObject::Connection (*connect)(VantorelMainWindow& window) = nullptr;
    bool enabled = true; // a row that is not is neither connected nor applied
};

namespace vantorel::updates {
class ClientUpdateDialog;
}

class DeviceListRelay;
class HeldControls;

class VantorelMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum class TrayAvailability : int32_t
    {
        Available = 0,
        Unavailable = 1, // no tray presenter is made; closing the window ends the program
    };

    // The EQ's response in dB at a frequency in Hz.
    using EqResponseFunction = std::function<double(double frequencyHz)>;
    // Fills the latest per-band EQ levels for a frame token, or empties the vector.
    using SpectrumFunction = std::function<void(std::vector<double>& levels, uint64_t frameToken)>;
    using LutSubmitFunction =
        std::function<fp::LutSubmission(const std::string& path, fp::StageBits bits, fp::LutIntent intent)>;

    // A layout's margins and spacing as built, so that every display scale starts from them.
    struct LayoutMetrics
    {
        QPointer<QLayout> layout; // null once the layout is deleted
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        int spacing = 0;
    };

    // Builds the complete window, hidden: start-up shows it once the runtime runs. Takes every
    // controller out of the bundle into an owning member and re-parents it to the window; a
    // missing runtime, update or installation-report controller is a programming error that ends
    // the process, a missing crash-upload controller is made here. Empty baseDirs: the
    // application's own base folders; empty presetRoot: the preset library's default.
    VantorelMainWindow(UiControllerBundle bundle, EqResponseFunction eqResponse, SpectrumFunction spectrum,
                       LutSubmitFunction submitLut, TrayAvailability tray, QWidget* parent = nullptr,
                       QStringList baseDirs = {}, QString presetRoot = {});
    ~VantorelMainWindow() override;

    // From the moment the window agreed to close for an update until that is withdrawn.
    bool isUpdateShutdownApproved() const { return updateShutdownApproved; }

    // Names the F-keys another program holds, on the status bar until replaced; nothing when empty.
    void showShortcutConflicts(const QList<int>& fKeys);

    // Any thread (the device driver's): hands the list to applyFfbDeviceList on the GUI thread.
    // Only safe while the window lives: the driver's thread posts through deviceListRelay().
    void postFfbDeviceList(fp::FfbDeviceList list);
    const std::shared_ptr<DeviceListRelay>& deviceListRelay() const { return listRelay; }
    // The native window the wheel is bound to: the one the system shows. It is made here when
    // the window has none yet.
    WId nativeWindowForWheel() const;
    // Refills the wheel selector and selects the saved wheel, or adopts the first one.
    void applyFfbDeviceList(fp::FfbDeviceList list);
    const fp::FfbDeviceList& ffbDeviceList() const { return deviceList; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Test and benchmark seam: called at the start of each numbered step of the construction and
    // of the teardown. Empty: nothing is called.
    enum class Lifecycle
    {
        Construction,
        Teardown,
    };
    using StepObserver = std::function<void(VantorelMainWindow& window, Lifecycle phase, int step)>;
    static void setStepObserverForTesting(StepObserver observer);

public slots:
    // Restores from the tray or the minimised state, raises and activates the window.
    void bringToFront();
    void runGlobalShortcutAction(GlobalShortcut shortcut);
    void handleSetupCloseRequest();

    // The runtime controller's drain, within the tick that produced it.
    void handleRuntimeData(const RuntimeController::RuntimeDrainResult& data);
    void handleRuntimeUiSummary(const RuntimeController::RuntimeUiSummary& summary);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private slots:
    void onApplyEq();
    void onApplyEqGains();
    void onApplyStages();
    void onApplyParams();
    void onRetryDeviceButtonClicked();
    // A toast of the crash-upload controller goes to the log.
    void logToast(const QString& title, const QString& body);

private:
    friend struct VantorelMainWindowTestAccess;
    friend struct RuntimeParamRows;

    void reachStep(Lifecycle phase, int step);
    // The service base URL; from step 17 on every change is handed on at once.
    void setServiceBaseUrl(const QUrl& url);

    // Status bar (main_window_status_bar.cpp).
    void initStatusBarIndicators();

    // Display scale (main_window_display_scale.cpp).
    void captureLayoutMetrics();
    void registerLayoutMetrics(QLayout* layout);
    void applyGlobalDisplayScale(double scale);
    void scaleLayoutMetrics(double factor);
    void resyncAllSliders();
    // The next scale takes the application font as it is then as its base.
    static void forgetDisplayScaleBaseFont();

    // ---- Window shell, overlays, placement and notices -------------------------------------
    // Shell (main_window_shell.cpp).
    struct AdvancedPanelToggle
    {
        QPushButton* button = nullptr; // null: the row is skipped
        QString key;                   // under "Runtime/AdvancedPanels"
        void (VantorelMainWindow::*viewSwitch)(bool) = nullptr;
    };
    std::vector<AdvancedPanelToggle> advancedPanelToggles();
    void setAlwaysOnTop(Qt::CheckState state);
    void onTrayQuitRequested();
    // Every way out of the program settles here first: the tray's Quit, a real close, the update
    // hand-off, and, without asking, every quit of the application, the window in the tray or not.
    enum class ExitReadiness
    {
        Ready,
        LoadingProfile,
        UnappliedEdits, // the Profile Editor holds edits nobody agreed to discard
        PresetsUnsaved, // a preset save failed and stays owed
        ConsentUnsaved, // a withdrawn diagnostics consent is neither stored nor recorded
    };
    // What the user agreed to lose on a way out.
    struct ExitLosses
    {
        bool presetSaves = false;
        bool consentWithdrawal = false;
    };
    // Writes what is owed and answers what still holds the way out. It discards nothing and asks
    // nothing: edits the user agreed to discard go only when the program really ends.
    ExitReadiness settleBeforeExit(const ExitLosses& accepted);
    static QString profileLoadingReason();
    // The application quits: settled once per quit, asked nothing.
    void watchApplicationQuit();
    void settleAtQuit();
    void settleWithoutAsking();
    // The program ends: the edits let go are discarded, and what is lost is logged.
    void finishExit(bool asked);
    void askBeforeExit(ExitReadiness reason);
    QMessageBox* openExitQuestion(ExitReadiness reason, const QString& objectName);
    bool saveMainWindowGeometry();
    void restoreMainWindowGeometry();
    // Until the frame's size is known after the first show, puts the whole frame, title bar
    // included, within the screen's free area.
    void fitOpeningFrame();
    // The id of the native window shown now, 0 when there is none; QWidget::winId() may still
    // name one the platform replaced.
    WId shownNativeWindow() const;
    // Binds the wheel to a native window that replaced the one it had.
    void followNativeWindow();
    // On a resize or a layout pass: a window that a risen minimum grew gives the growth back
    // once the minimum falls again, unless it was sized meanwhile.
    void followMinimumSize(const QEvent* event);
    void wireAdvancedPanelToggles();
    void savePanelLayout(const AdvancedPanelToggle& row);
    void clearPanelLayoutSaveNotice();
    void onStatusMessageChanged(const QString& text);
    void onCutMaxFreqToggled();
    void toggleWindow(Qt::WindowState shownState);
    void setAllOverlaysShown(bool shown);
    static void toggleIfEnabled(QCheckBox* box);
    // What the shell calls of the panels and of the update hand-off (main_window_shell_hooks.cpp).
    bool storedAdvancedPanelState(const QString& key) const;
    void setEqAdvancedVisible(bool advanced);
    // True when nothing was pending or everything was written; a failed save stays owed.
    bool flushPendingPresetSaves();
    bool canShowPendingNotice();
    void showPendingNotice();
    void initializeInstallerUpdates();
    void applyDeveloperMode(int mode);

    // Overlays (main_window_overlays.cpp).
    struct OverlayPlotDefinition
    {
        TransparentPlotLabel* plot = nullptr;
        const QString* positionKey = nullptr;
        const QString* sizeKey = nullptr;
        const QString* colorsKey = nullptr;
        const QString* yAxisRangeKey = nullptr;
        double defaultYMin = 0.0;
        double defaultYMax = 0.0;
        QCheckBox* visibilityBox = nullptr;
    };
    void initOverlayPlots();
    std::vector<OverlayPlotDefinition> overlayPlotDefinitions() const;
    std::vector<OverlayPlotDefinition> visibleOverlayDefinitions() const;
    void setOverlayShown(TransparentPlotLabel* plot, bool shown);
    void applyOverlayVisibility();
    void refreshOverlayScale();
    void raiseOverlayWindows();
    void raiseSettingsRetryNotice();
    bool saveOverlayGeometry(const OverlayPlotDefinition& definition, bool sizeOnly);
    void persistOverlaySetting(const QString& key, const QVariant& value);
    void restoreOverlayColors(const OverlayPlotDefinition& definition);
    void restoreOverlayYAxisRange(const OverlayPlotDefinition& definition);
    void onOverlayDragEnded(const OverlayPlotDefinition& definition, TransparentPlotLabel::DragOutcome outcome);
    void connectOverlayScreen(QScreen* screen);
    // The value under key straight from the store's QSettings object, when it is still alive.
    QVariant storedOverlayValue(const QString& key) const;
    // The sentence for an overlay position or size the store did not take.
    static QString overlaySaveFailedText();

    // Overlay placement (main_window_overlay_placement.cpp; the search is in overlay_placement.h).
    void layoutOverlayWindows();
    std::vector<std::pair<TransparentPlotLabel*, QPoint>> placeOverlayWindows(
        const std::vector<OverlayPlotDefinition>& definitions,
        const std::vector<vantorel::overlays::OverlayScreenCandidate>& candidates, int margin, int gap) const;

    // Notices (main_window_notices.cpp).
    // Records whether the last write of each key reached the store; a failure while the window is
    // hidden or minimised draws the user's attention when popupAllowed, once for a key until a
    // write of it succeeds.
    void noteSettingsWriteResult(const QStringList& keys, bool failed, bool popupAllowed = true);
    // A write report of the settings or automatic profile controller: result a
    // SettingsTreeModel::CommitResult value, noticeMode a SettingsController::WriteFailureNotice one.
    void onSettingsWriteResult(const QStringList& keys, int result, int noticeMode);
    void refreshSettingsWriteNotice();
    void showSettingsWriteFailureDialog();
    void setAutomaticUpdateChecks(int preference);
    // The stored preference (on when none is stored) to the update controller and the dialog.
    void applyStoredAutomaticUpdateChecks();
    void setDeveloperMode(int mode);
    // One bool through the store's group write; a missing store is a failed write.
    bool saveSingleValue(const QString& group, const QString& name, const QVariant& value);
    // Steps 1 to 4 of recording an outcome, shared by every single-value write.
    void alertUnsavedWhileHidden();
    void schedulePendingNotice();
    bool isRuntimeSettled();
    void onNoticeTimerTimeout();
    // ---- end of window shell, overlays, placement and notices -------------------------------

    // Update hand-off (main_window_updates.cpp).
    using PendingEditsSnapshot = SettingsTreeModel::PendingSnapshot;
    using ShutdownApproval = vantorel::updates::ShutdownApproval;
    using ShutdownAnswer = std::function<void(ShutdownApproval)>;
    ShutdownApproval requestUpdateShutdown();
    // What the Profile Editor holds that is not stored: staged edits, and texts its value editors
    // refused that it still offers.
    struct EditorWork
    {
        PendingEditsSnapshot edits;
        QList<SettingsTreeView::RefusedText> refused;

        bool isEmpty() const { return edits.groups.isEmpty() && refused.isEmpty(); }
        bool operator==(const EditorWork& other) const { return edits == other.edits && refused == other.refused; }
    };
    EditorWork unappliedEditorWork() const;
    // The user's go-on covers exactly what the question was about: the editor's work as it was
    // asked about, or a loss.
    void takeGoOn(ExitReadiness reason, const EditorWork& work, ExitLosses& losses);
    void confirmCloseWithUnappliedEdits(ShutdownAnswer done);
    void onUpdatePromptFinished(QMessageBox* box, ExitReadiness reason, const EditorWork& work,
                                const ShutdownAnswer& done);
    void restoreUiAfterUpdateRefusal();
    void showCannotCloseYet();
    PendingEditsSnapshot unappliedEditorChanges() const;
    void refreshUpdatesStatusButton();
    void showUpdateDialog();

    // Telemetry, diagnostics and support hooks (main_window_diagnostics.cpp).
    void configureTelemetry();
    TelemetryService::SnapshotProviders telemetrySnapshotProviders();
    QJsonObject deviceSnapshotJson() const;
    void connectTelemetrySignals();
    void applyTelemetryUiSummary(const TelemetryController::TelemetryUiSummary& summary);
    void refreshSupportDetails();
    void initDiagnosticsConsent();
    void onConsentBoxToggled(QCheckBox* box, vantorel::telemetry::DiagnosticChoice flag, bool checked);
    void syncDiagnosticsConsentBoxes();
    void updateDiagnosticsIncludeEnabled();
    void onDiagnosticsConsentChanged(vantorel::telemetry::DiagnosticConsent flags);
    vantorel::installations::ReportingScope installationReportContext() const;
    void onServiceBaseUrlChanged(const QUrl& url);
    void scheduleTelemetrySnapshotRefresh();
    void onProfileContextRefreshTimeout();
    void applyTelemetryContext(const std::optional<fp::ToUiTelemetry>& summary);
    // Loads the reachability backend and logs and shows what it reports, now and on each change.
    void watchNetworkReachability();
    void logNetworkReachability(QNetworkInformation::Reachability reachability);
    void onDocumentationLinkActivated(const QString& link);
    void onRuntimeParameterEdited();

    // Settings set-up (main_window_settings.cpp).
    void initSettings();
    SettingsController::SnapshotEqTreatment snapshotEqTreatment();
    // The settings controller's question before a profile switch or write.
    SettingsController::ProfileChangeReadiness
    profileChangeReadiness(SettingsController::WriteFailureNotice notice,
                           SettingsController::ProfileChangePreparation preparation);

    // Restore scopes (main_window_restore_scopes.cpp). Scopes nest; only the outermost begin
    // and end do work. settleAtEnd false: a start-up restore, which sends nothing at its end.
    // The outermost begin of a restore that replaces the values under the hand lets go of
    // everything the hand holds; the user's own change to the active profile leaves it.
    void initHeldControls();
    void beginRestoreScope(bool settleAtEnd, SettingsController::RestoreKind kind);
    // An end without an open scope is ignored.
    void endRestoreScope(bool unused);
    void settleRestoreScope();
    void settleEqAfterRestore();
    // Applies everything once more after a profile activation (panelOnly false) or a preset or
    // factory-value pass (true, which leaves the EQ weight where it was).
    void reapplyRestoredSettings(bool panelOnly);
    // The EQ weight's reference gains and its two controls, written without signals.
    void putBackEqWeight(const QList<double>& referenceGains, int weight, int weightSlider);
    // What the pass calls of the EQ and vehicle preset panels.
    void applyEqFrequencyAxis();
    void updateEqBandEnergies();
    void resetEqWeight();
    void dropPendingEqPresetAutoSave();
    void resyncVehiclePresetPanels(bool selectionChanged);
    void dropStalePendingPresetSaves();
    void updateEqPresetEditedMarks();

    // ---- EQ panel (main_window_eq_panel.cpp) ---------------------------------------------------
    // A band-count drag let go before its release: the panel back as the drag found it.
    void dropEqBandGesture();
    // A weight drag let go before its release: the curve back to the gains the weight tilts.
    void dropEqWeightPreview();
    void setEqBandEditingEnabled(bool wanted);
    void onEqTopologyChanged(const std::vector<double>& centresHz, double fMinHz, double fMaxHz,
                             const QStringList& changedProperties);
    QList<QWidget*> eqSimpleRows() const;
    QList<QWidget*> eqAdvancedRows() const;
    QList<QWidget*> eqAdvancedOnlyWidgets() const; // shown in the advanced view besides its rows
    void applyEqWeight(int weight);
    // The reference gains tilted by a weight of 0 to 100 around 50; the reference when the lists
    // do not pair up or no centre is positive.
    static QList<double> weightedEqGains(const QList<double>& referenceDb, const QList<double>& centresHz,
                                         int weight);
    EqPreviewTiming eqPreviewTiming() const;
    // The tooltip's last line is the preview-rate note, replaced, never repeated.
    static void appendPreviewRateNote(QWidget* widget, const QString& text);
    // ---- end of EQ panel ----------------------------------------------------------------------

    // EQ state and submission (main_window_eq_submission.cpp). Kinds: 0 automatic and 1 custom
    // layout edited by the user, 2 an edit the engine already has, 3 and 4 automatic and custom
    // layouts after a restore. Spacing modes are those of fp::EqUpdateKind.
    std::optional<fp::EqUpdate> buildEqState(int spacingMode, bool resetLayout);
    int panelEqBandCount() const; // the band box's count within the engine's limits
    // The automatic layout's centres for a band count, from 0.5 Hz up to 48 Hz.
    static QList<double> automaticEqCentres(int bandCount, bool linear);
    bool submitEqTopology(int kind);
    bool submitEqGains();
    void noteEqEdited(bool held, int kind, QObject* widget);
    // True when the profile holds the current EQ state, or nothing is due.
    bool flushEqTopology(bool force);
    // Writes an EQ state into the panel, saves it and submits it; false when refused or not saved.
    bool applyEqState(const vantorel::presets::EqPresetState& state);
    // The EQ state document and the EQ preset document around it; nothing when the panel's
    // layout does not fit its band count and mode.
    std::optional<QJsonObject> buildEqStateJson() const;
    std::optional<QJsonObject> eqPresetDocument() const;
    int graphEqKind() const; // 1 for a Custom graph, else 0
    void setGraphModeForKind(int kind);

    // ---- Under/oversteer twins (main_window_restore_scopes.cpp) -------------------------------
    // The five linked pairs, understeer side first, in the order the settings controller registers
    // them; a missing control stays null.
    struct UndersteerTwins
    {
        std::array<std::pair<QDoubleSpinBox*, QDoubleSpinBox*>, 3> spinBoxes;
        std::array<std::pair<QCheckBox*, QCheckBox*>, 2> checkBoxes;
    };
    UndersteerTwins understeerTwins() const;
    // While linked, every oversteer twin takes its understeer twin's value.
    void copyLinkedUndersteerValues();
    // ---- end of under/oversteer twins ---------------------------------------------------------

    // ---- EQ presets (main_window_eq_presets.cpp) ----------------------------------------------
    using PresetEntry = vantorel::presets::PresetEntry;
    using PresetFailure = vantorel::presets::PresetIssue; // the window's own carry the text alone
    enum class PresetPanel : int
    {
        Eq = 0,
        Slew = 1,
        UnderOver = 2,
    };
    enum class PresetGuard : int
    {
        Mutation = 0, // save as, delete
        Apply = 1,
        Reset = 2,
    };
    enum class EqPresetEditState : int
    {
        Unedited = 0, // also with no preset selected
        Edited = 1,
        Indeterminate = 2, // the preset's file or the live EQ cannot be read as a state
    };
    enum class PresetFailureReport : int
    {
        Show = 0,
        LogOnly = 1,
    };
    // What a question concerns, taken just before it is asked and compared after the answer:
    // the entries as resolved then (an unresolvable one with an empty digest).
    struct PresetQuestionContext
    {
        PresetGuard guard = PresetGuard::Mutation;
        QString profile;
        QPointer<QComboBox> combo;
        QVariant comboData;
        QList<PresetEntry> entries;
    };
    // choices: 1 the accept button, 0 Cancel, in button order.
    struct PresetQuestion
    {
        QString message;
        QList<int> choices{1, 0};
        int defaultChoice = 0;
        QString acceptLabel;
    };
    // The parsed file of the current preset, valid while identity and digest are its own.
    struct EqPresetStateCache
    {
        QString identity;
        QByteArray digest;
        std::optional<vantorel::presets::EqPresetState> state;
    };
    // An automatic save of an EQ edit into the preset the panel was on, valid while the profile,
    // the preset and the EQ revision are still those of the edit.
    struct EqPresetSaveRequest
    {
        uint64_t revision = 0;
        QString profile;
        PresetEntry entry;
        bool operator==(const EqPresetSaveRequest& other) const;
    };
    // Why panels left the presets they named: the file changed on disk since the panel read it,
    // or a restore brought values the file does not hold.
    enum class SetAsideCause : int
    {
        FileChanged = 0,
        Restore = 1,
    };
    // The presets one action set aside, named in one status text.
    struct SetAsideNotice
    {
        SetAsideCause cause = SetAsideCause::FileChanged;
        QStringList names;
        QStringList places; // "Custom", "Profile Tuning"
        QStringList identities;
    };
    // The problem box.
    void reportPresetProblem(const PresetFailure& failure);
    void reportPresetProblems(const QList<PresetFailure>& failures);
    void reportPresetSaveFailure(const PresetFailure& failure, PresetFailureReport report);
    void hidePresetLibraryWarning();
    // The status text of the presets set aside; the actions that may set several aside gather
    // them between begin and end, nested.
    void beginSetAsideNotice();
    void endSetAsideNotice();
    void noteSetAsidePreset(const PresetEntry& entry, PresetPanel panel, SetAsideCause cause);
    // The user picked identity: a notice that names it has been answered.
    void withdrawSetAsideNotice(const QString& identity);
    // The panel names a preset only while its values are the file's: after every restore that
    // brings a profile's values (start, another profile, Clear All), each panel checks the
    // selection it restored against the file and leaves a preset whose file holds other values.
    void resyncPresetPanelsAfterRestore();
    // The panels' menus, guards and questions.
    void buildPresetMenu(PresetPanel panel, QToolButton* button, const QString& prefix);
    void updatePresetPanelActions(PresetPanel panel);
    void runEqPresetAction(int index);
    bool presetActionAllowed();
    bool userEqEditPending() const; // a submission of kind 0 to 2 is owed
    PresetQuestionContext capturePresetQuestionContext(PresetGuard guard, QComboBox* combo,
                                                       const QList<PresetEntry>& entries);
    // 0 unchanged, 1 the active profile changed, 2 the selection or a preset file changed.
    int presetQuestionContextChange(const PresetQuestionContext& context) const;
    bool confirmPresetQuestionContext(const PresetQuestionContext& context);
    bool presetQuestionStillAllowed(const PresetQuestionContext& context);
    int askPresetQuestion(const PresetQuestion& question);
    void ensurePresetLibrary();
    void refreshPresetLibrary();
    // The EQ preset list and selection.
    void refreshEqPresetList(bool adoptDigests, const QList<PresetEntry>& keep);
    EqPresetEditState eqPresetEditState();
    void applyEqPresetSelection(const QVariant& data);
    bool confirmReplaceEqEdits(const QString& name, const PresetQuestionContext& context);
    void restoreStoredEqPresetSelection();
    // The entry of the file as it is now, when its EQ is the live EQ (the cache then holds it).
    std::optional<PresetEntry> eqPresetMatchingLiveEq(const PresetEntry& entry);
    void restorePresetComboSelection();
    void selectSavedEqPreset(const PresetEntry& entry, const QList<PresetEntry>& keep);
    void selectEqPresetRow(int row);
    void setCurrentEqPreset(const std::optional<PresetEntry>& entry);
    bool storeEqPresetSelection(const QString& identity);
    bool forgetEqPresetSelection();
    // Save as, delete and reset.
    std::optional<QString> askCustomPresetName(QComboBox* combo, const QString& start, const QString& label,
                                               const QList<PresetEntry>& entries);
    void saveEqPresetAs();
    void deleteEqPreset();
    bool confirmPresetDelete(const PresetEntry& entry, const PresetQuestionContext& context);
    void resetPresetPanel(PresetPanel panel);
    std::optional<PresetQuestionContext> confirmFactoryReset(PresetPanel panel);
    std::optional<vantorel::presets::EqPresetState> captureEqStateSnapshot() const;
    // False when a write failed and the save stays owed.
    bool autoSaveEqPreset(const EqPresetSaveRequest& request);
    // The panel takes the file a save of its EQ wrote (source as the save found it).
    void adoptSavedEqPreset(const PresetEntry& source, const PresetEntry& saved, const QJsonObject& document);
    bool isPresetSaveRequestCurrent(const EqPresetSaveRequest& request) const;
    // ---- end of EQ presets --------------------------------------------------------------------

    // ---- Vehicle presets (main_window_vehicle_presets.cpp) ------------------------------------
    // One tuning control of a vehicle panel and its key in the panel's section of the document.
    struct PresetPanelControl
    {
        QString key;
        QWidget* control = nullptr;
    };
    // An automatic save deferred while a slider is held: the profile, the entry and the values then.
    struct PendingPresetSave
    {
        QString profile;
        PresetEntry entry;
        QJsonObject values;
    };
    struct VehiclePanelState
    {
        QList<PresetPanelControl> controls; // in control catalogue order
        QString selectedIdentity = QStringLiteral("custom");
        std::optional<QJsonObject> customValues; // the values last seen on the Custom class
        std::optional<PresetEntry> selectedEntry; // with the digest it was selected with
        std::optional<PendingPresetSave> pendingSave;
    };
    // The class catalogue, read once.
    void ensureVehicleClassCatalog();
    bool isCustomVehicleClass(const QString& selection) const;
    // The panels: panel is Slew or UnderOver unless said otherwise.
    VehiclePanelState& vehiclePanel(PresetPanel panel);
    const VehiclePanelState& vehiclePanel(PresetPanel panel) const;
    QComboBox* presetPanelCombo(PresetPanel panel) const; // any panel
    static PresetPanel otherVehiclePanel(PresetPanel panel);
    QJsonObject presetPanelValues(PresetPanel panel) const;
    QSet<QWidget*> vehiclePanelWidgets(PresetPanel panel) const; // the combo and the controls
    QSet<QWidget*> vehicleEditWidgets(PresetPanel panel) const;  // with the slew attack smoothness
    std::optional<PresetEntry> vehiclePresetEntry(const QString& selection) const;
    bool isMissingCustomPreset(const QString& selection) const;
    bool isVehiclePresetUsable(const QString& selection) const;
    // The item whose data is the trimmed text; -1 for none, an empty text or no combo.
    static int comboIndexForData(const QComboBox* combo, const QString& data);
    QList<QWidget*> vehiclePanelTuningWidgets(PresetPanel panel) const; // enabled by usability
    QList<QWidget*> underOverAdvancedWidgets() const;
    QList<QAbstractSlider*> vehiclePanelSliders(PresetPanel panel) const;
    void setVehiclePanelEnabled(PresetPanel panel, bool enabled);
    void setSlewPanelEnabled(bool enabled);
    void setUnderOverPanelEnabled(bool enabled);
    void enableVehiclePanels(); // both, by the usability of their selections
    void initVehiclePresetPanel(PresetPanel panel);
    // The lists.
    void fillVehiclePresetCombo(QComboBox* combo);
    void refreshVehiclePresetPanels(bool adoptDigests, const QList<PresetEntry>& keep);
    void refreshVehiclePresetSelections(bool adoptDigests);
    // Moves to Custom, values kept, each panel on a preset file other than the one it held
    // (before: the selected entries, slew first, as they were before a listing; none after a
    // restore) unless applying that file would leave the panel as it is.
    void setAsideUnshownVehiclePresets(const std::array<std::optional<PresetEntry>, 2>& before, SetAsideCause cause);
    // Selection.
    void applyVehiclePresetSelection(PresetPanel panel, const QString& selection);
    std::optional<QJsonObject> resolveVehiclePresetDocument(const QString& identity);
    std::optional<QJsonObject> classProfileValues(PresetPanel panel, const QString& identity);
    // The panel's values with each section value that fits its control taken over.
    QJsonObject sectionValues(PresetPanel panel, const QJsonObject& section) const;
    void applyPanelValues(PresetPanel panel, const QJsonObject& values);
    std::optional<QMap<QString, QVariant>> captureCurrentTuning(const QSet<QWidget*>& widgets);
    bool panelMatchesPresetSection(PresetPanel panel, const QJsonObject& section) const;
    bool vehiclePanelMatchesSelectedPreset(PresetPanel panel, const QJsonObject& document) const;
    // Automatic save.
    void onVehiclePanelEdited(PresetPanel panel);
    void onVehiclePanelSliderReleased(PresetPanel panel);
    bool isVehiclePanelHeld(PresetPanel panel) const;
    bool vehiclePresetWorkInProgress() const; // a guard flag is up or a restore scope is open
    bool canAutoSaveVehiclePreset(PresetPanel panel) const;
    // False only when a save was tried and failed, and is owed.
    bool flushPresetAutoSave(PresetPanel panel, bool now);
    void moveVehiclePresetToCustom(PresetPanel panel);
    void updateCompanionPanelAfterSave(PresetPanel panel, const PresetEntry& source, const PresetEntry& saved);
    void completeVehiclePresetMutation(PresetPanel panel, const vantorel::presets::MutationResult& result,
                                       PresetFailureReport report);
    // Save as, delete and the reset's own steps.
    void runVehiclePresetAction(PresetPanel panel, int action);
    void saveVehiclePresetAs(PresetPanel panel, const std::optional<PresetEntry>& selected);
    void deleteVehiclePreset(PresetPanel panel);
    // Each panel onto the Custom class with its values, stored in the profile as one edit.
    void moveVehiclePanelsToCustom(const QList<PresetPanel>& panels);
    void reselectPresetInPanels(const QList<PresetPanel>& panels, const QString& selection);
    void resetVehiclePanelToDefaultClass(PresetPanel panel);
    // ---- end of vehicle presets ---------------------------------------------------------------

    // ---- Owed preset saves (main_window_owed_preset_saves.cpp) --------------------------------
    // An automatic preset save that failed in a way that may pass later (another writer's lock, a
    // folder that could not be written). It keeps its own values and the file as the edit found
    // it, so it outlives a profile switch or another pick, and it is tried again by a timer, at
    // every flush and on every way out until it is written or let go.
    struct OwedPresetSave
    {
        PresetPanel panel = PresetPanel::Eq;
        QString profile;       // the profile the edit was made on
        PresetEntry entry;     // the file, with the digest the edit found
        QJsonObject values;    // the panel's section values, or the EQ preset document
        PresetFailure failure; // what the last attempt met
    };
    void owePresetSave(OwedPresetSave save);
    // The window wrote file (from one digest to another) for panel: the same panel's owed save
    // into it is carried by that write, and the other panel's owed save follows the new digest.
    void noteOwnPresetWrite(PresetPanel panel, const PresetEntry& before, const PresetEntry& after);
    // The user deleted file: what was owed to it goes with it.
    void dropOwedPresetSaves(const PresetEntry& file);
    // True when nothing is owed any more. Without now, a panel still on the file with other
    // values, or under the hand, is left to its own next save.
    bool retryOwedPresetSaves(bool now);
    vantorel::presets::MutationResult writeOwedPresetSave(const OwedPresetSave& save);
    // Whether the panel still shows what the owed save holds, on the same file in the same profile.
    bool owedPresetSaveShown(const OwedPresetSave& save);
    // A save written away from its panel: the lists, the other owed saves and the panels on the
    // file follow its new digest; a panel whose values the file no longer holds is set aside.
    void followOwedPresetFile(const OwedPresetSave& save, const PresetEntry& saved);
    // The causes of the owed saves, one per line.
    QString owedPresetSaveCauses() const;
    // ---- end of owed preset saves -------------------------------------------------------------

    // Profile list and the Profile Editor's profile actions (main_window_profiles.cpp).
    void refreshProfileList();
    // The active profile afterwards; empty without a settings store.
    QString switchProfileByHand(const QString& requested, bool fromEditor);
    void initProfileEditorActions();
    void onEditorMakeCurrent(const QString& key);
    void onEditorProfileSelected(const QString& key);
    void onEditorAddProfile(const QString& name, const QString& expectedSource);
    void onEditorDeleteProfile(const QString& key);
    // The name the editor offers for a copy of source: free among the profiles and reserved names.
    QString proposedCopyName(const QString& source) const;
    // The stored spelling of a profile name, compared ignoring case; empty when none matches.
    QString storedProfileName(const QString& name) const;

    // Feature panels (main_window_panels.cpp).
    void collectPresetPanelControls();
    void fillFeelPulseShapes(QComboBox* comboBox);
    void updateFeelWeightVisibility();
    void configureEqGraph();
    void initFfbDataStaleControls();
    void initEqualizerGraph();
    void initEqPresetPanel();
    void initEqAdvancedToggle();
    void initSpinboxAndSliders(QWidget* root);
    void initUnderOversteerLinking();
    void initUnderOverPresets();
    void setUnderOverAdvancedVisible(bool advanced);
    void initEqWeightControls();
    void initSlewPresets();
    void setSlewAdvancedVisible(bool advanced);
    void initSlewControls();
    void restoreAdvancedViewToggles();
    void initSelectedDeviceControls();
    void initAutoProfileControls();
    void resetLiveSteeringReadout();
    void restoreSavedWheel();
    void refreshEqPreviewRate();
    void refreshCalibrationGate();
    void initApplyParams();
    void initEqTopologyControls();
    void initApplyStages();
    void applyStaleDataPolicy();
    void refreshExtraEffectsEnabled();
    void syncLutCheckBox();
    fp::StageBits stageBits(int mode) const;
    void submitLutActivation(fp::LutIntent intent);
    void retryDeferredRuntimePush();
    void pushCutMaxParamsNow();
    // The push both of the above make: on failure the push stays owed and paramPushTimer retries it.
    void pushOwedParams();
    void refreshEqLiveOverlaySoon();
    void refreshStagesAndDeviceSettings();
    void resendDeviceSettings(int reinitializeMode);
    void updatePanelModeTexts();
    QString currentDeviceName() const;
    std::optional<QString> currentDeviceId() const;
    std::optional<QString> readCurrentDeviceId() const;
    void watchDeviceModels();

    // ---- Wheel selection, device list and the calibration gate (main_window_wheel.cpp) -------
    // The wheel selector's item role that holds a wheel's product GUID.
    static constexpr int kProductGuidRole = Qt::UserRole + 1;
    // The user's wheel, kept in the settings group "Wheel".
    struct WheelChoice
    {
        QString instanceGuid;
        QString name;
        QString productGuid;
    };
    // True when the request went out.
    bool requestDeviceListRefresh();
    void updateRefreshButtonText();
    void adoptFirstDevice();
    void refreshSavedProductGuid();
    // sourceRow: the row of the selector's source model that became current.
    void handleWheelChosen(int sourceRow);
    // sourceRow -1: no wheel.
    void applyWheelSelection(int sourceRow);
    // mode 1: the program's automatic write, which never draws attention; 0: the user's choice.
    bool saveWheelChoice(const WheelChoice& choice, int mode);
    void updateWheelSelectionProblem();
    // Wheel identities are GUID texts, equal whatever their ASCII letter case; two absent ones too.
    static bool sameWheel(const std::optional<QString>& a, const std::optional<QString>& b);
    // A row looked up by wheel identity; -1 for none or a duplicate identity.
    int deviceRowFor(const QString& instanceGuid) const;
    vantorel::calibration::ui::GateInputs calibrationGateInputs() const;
    bool isCalibrationActionAllowed(int action) const;
    void acquireCalibrationOwner(int owner);
    void releaseCalibrationOwner(int owner);
    bool calibrationDialogVisible() const;
    bool calibrationDialogShowsSelectedWheel() const;
    // "Saved wheel not connected", with the wheel's name when it has one.
    static QString savedWheelNotConnectedText(const QString& name);
    // Native device broadcasts: a volume arrived or went, so the game's controller file may have.
    static bool isVolumeDeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam);
    static intptr_t deviceBroadcastProcedure(platform::MessageWindow window, uint32_t message, uintptr_t wParam,
                                             intptr_t lParam);
    void createDeviceBroadcastWindow();

    // Device output, device settings and the LUT (main_window_device_output.cpp).
    void updateDeviceOutputStatus(const RuntimeController::RuntimeDrainResult& data);
    void updateWheelReadiness(const fp::DeviceStatus& status, const RuntimeController::DeviceCommandState& commands);
    std::optional<fp::DeviceSettings> buildDeviceSettings(uint32_t reinitializeMode) const;
    bool polarityUnsettled() const;
    bool selectedLutOn() const;
    bool deviceOutputInSync(const fp::LutApplyState& applied, const RuntimeController::DeviceCommandState& commands) const;
    void setLutActivationFailure(const std::optional<QString>& path);
    void handleLutCheckBoxToggled(bool checked);

    // Torque test (main_window_torque_test.cpp).
    struct TorqueTestRequest
    {
        float strength = 0.0f; // 0..1 of full force
        int origin = 0;        // 0 the Test button, 1 the calibration dialog
        std::chrono::seconds duration{3};
        bool reportFailure = false; // in the calibration dialog
    };
    struct TorqueTestPending
    {
        TorqueTestRequest request;
        std::optional<QString> wheel;
        int64_t wheelGeneration = 0;
    };
    void askTestPulseStrength();
    bool requestTorqueTest(const TorqueTestRequest& request);
    void handleTorqueTestOutcome(const fp::DeviceStatus& status);
    // What the calibration dialog is given to ask for a pulse.
    TestPulseSender testPulseSender();
    // ---- end of wheel selection ---------------------------------------------------------------

    // ---- Calibration of the selected wheel (main_window_calibration.cpp) ----------------------
    // What a calibration resolution leaves to its caller, and whether it drops a held polarity.
    enum class SettingsDispatch : int32_t { Send = 0, LeaveToCaller = 1 };
    enum class HoldRelease : int32_t { Keep = 0, Release = 1 };
    // Resolution modes: with a fresh match of the game's controls, after a read of them asked for
    // here, or without the game's controls.
    enum class ResolveMode : int32_t { MatchLmu = 0, ReadLmuFirst = 1, WithoutLmu = 2 };
    // The kinds of calibration write whose failures the unsaved-settings notice lists.
    enum class CalibrationWriteKind : int32_t { Apply = 0, Follow = 1, LutSwitch = 2, Delete = 3 };
    void resolveSelectedDeviceCalibration(ResolveMode mode, SettingsDispatch dispatch, HoldRelease release);
    vantorel::calibration::DeviceIdentity selectedDeviceIdentity() const;
    void applyStoredCalibrationForSelectedWheel();
    void clearSelectedDeviceCalibration();
    void resetResolvedCalibration();
    void refreshCalibrationAfterLmuRead(SettingsDispatch dispatch, HoldRelease release);
    void adoptStoredCalibration(const std::optional<vantorel::calibration::DeviceCalibration>& record,
                                vantorel::calibration::CalibrationGroups committed, bool lutForced);
    void syncPolarityHoldToGate();
    void updateCalibrationStateText();
    // The dialog's requests, carried out against the calibration store.
    void onCalibrationApplyRequested(const vantorel::calibration::DeviceCalibration& values,
                                     vantorel::calibration::CalibrationGroups groups, bool reloadLut);
    void onCalibrationFollowRequested(vantorel::calibration::CalibrationGroups groups);
    void onCalibrationDraftDiscarded(vantorel::calibration::CalibrationGroups groups);
    void onDeleteCalibrationRequested();
    bool commitDeviceCalibration(const vantorel::calibration::DeviceCalibration& record,
                                 vantorel::calibration::CalibrationGroups groups, bool lutForced,
                                 CalibrationWriteKind kind);
    void trackCalibrationWrite(const QStringList& groupPaths, CalibrationWriteKind kind, bool failed);
    void clearCalibrationWriteFailures();
    std::optional<vantorel::calibration::KeptLmuInvert> loadLastLmuPolarity() const;
    void saveLastLmuPolarity();
    void forgetLastLmuPolarity();
    void onCalibrateClicked();
    void showPreparedCalibrationDialog();
    void onCalibrationDialogOpened();
    void onCalibrationDialogClosed();
    // ---- end of calibration of the selected wheel ---------------------------------------------

    // ---- Game folder and the game's controller file (main_window_game_folder.cpp) -------------
    // What one read captured when it was asked for, and the two holders its work fills: the
    // work's thread writes them, the completion reads them after that thread has finished.
    struct LmuReadRequest
    {
        uint64_t generation = 0;
        std::optional<QString> wheel;
        vantorel::LmuFolderChoice choice;
        SettingsDispatch dispatch = SettingsDispatch::Send;
        HoldRelease release = HoldRelease::Keep;
        std::shared_ptr<std::optional<vantorel::LMUInstallation>> installation =
            std::make_shared<std::optional<vantorel::LMUInstallation>>();
        std::shared_ptr<std::shared_ptr<const vantorel::calibration::LmuControlSnapshot>> snapshot =
            std::make_shared<std::shared_ptr<const vantorel::calibration::LmuControlSnapshot>>();
    };
    void initLmuFolderControls();
    void chooseLmuFolder();
    void setLmuFolderChoice(const vantorel::LmuFolderChoice& choice);
    void useAutomaticLmuFolder();
    vantorel::LmuFolderChoice appliedLmuFolderChoice() const;
    // Runs on the game-file thread: touches only what it captured and the shared resolver.
    std::function<std::optional<vantorel::LMUInstallation>()>
    lmuInstallationLookup(const vantorel::LmuFolderChoice& choice) const;
    void startLmuThroughSteam();
    void updateLmuSettingsSummary();
    // The coalesced read: device broadcasts, activation, the Settings tab, the end of a read.
    void queueLmuCalibrationRead();
    void requestLmuCalibrationRead(SettingsDispatch dispatch, HoldRelease release);
    void completeLmuCalibrationRead(const LmuReadRequest& request);
    // code 0 keeps the stored code; an empty text is the code's own.
    void setLmuControlsStatus(int32_t code, const QString& text);
    void rememberLmuInstallationPath(const QString& path);
    bool resolvedWheelNotSelected() const;
    // ---- end of game folder -------------------------------------------------------------------
    // ---- Runtime data: game-input status, data state, steering readout ------------------------
    // (main_window_runtime_data.cpp; handleRuntimeData above and resetLiveSteeringReadout with the
    // panels are completed there too.)
    int64_t clockNowNs() const; // the window's clock in steady nanoseconds
    void updateLmuInputStatus(const fp::UiInputStats& status,
                              const std::optional<fp::ForceFrame>& latestFrame);
    void updateDataState(bool fresh);
    // The newest game-input status shows a running, connected (or playing) input with locked
    // timing and a force no older than the data-stale interval.
    bool isInputLive(const fp::UiInputStats& status, int64_t nowNs) const;
    // 1 waiting, 2 error, 3 incoming data, 4 stopped, 5 unavailable; the presenter hears changes only.
    void setDataState(int state);
    void updateSteeringReadout(const std::optional<fp::WheelSample>& sample);
    bool steeringReadoutWatched() const; // the Vehicle tab or the calibration dialog is shown
    void showSteeringAngle(std::optional<double> degrees); // none: "n/a"; at the next screen frame
    void showPendingSteeringAngle();
    // Screen pacing: what the drains change reaches the widgets once a screen frame.
    void requestScreenFrame();  // inside a drain: at its end
    void scheduleScreenFrame(); // now when a frame has passed since the last, else by screenFrameTimer
    void showScreenFrame();
    // Shown once and now hidden (in the tray) or minimised: no one sees the window's views.
    bool isPutAway() const;
    void showNotedLap(); // words the lap slot from what the drains noted last
    // ---- end of runtime data ------------------------------------------------------------------

    // ---- Panel views, attack smoothness, clear-all, automatic profiles, profiles notice -------
    // (main_window_panel_modes.cpp, main_window_slew_smoothness.cpp, main_window_clear_settings.cpp,
    // main_window_auto_profiles.cpp, main_window_profiles_notice.cpp)
    void onSettingsResetCompleted(bool resetOk, vantorel::calibration::CalibrationReset calibration,
                                  SettingsController::ResetAdmission admission);
    void onAutoProfileStatus(const AutoProfileController::Status& status);
    void onAutoProfileModeChosen(int id);
    void syncAutoProfileModeButtons();
    void refreshAssignMenu();
    void assignActiveProfile(bool withCircuit, const AutoProfileController::CarIdentity& identity,
                             const QString& profile);
    // Takes an assignment's text off the status bar once a delete took the assignment along;
    // none: every assignment is gone.
    void withdrawAssignmentNotice(const std::optional<QStringList>& removedGroups);
    void onReleasedProfilesCarried(int count, const QString& backupFolder);
    void applySlewAttackSmoothness(int step);
    // mode 0: the spin box moves with its signals (its slider follows); 1: both set silently.
    void syncSlewAttackSmoothness(int mode);
    // The widest the button gets over both texts, checked and not; 0 without a button.
    static int toggleWidthForText(QPushButton* button, const QString& text, bool checked);
    static void fitToggleWidth(QPushButton* button, const QString& first, const QString& second);
    static void reserveColumnMinimumWidths(QGridLayout* grid, const QList<QLayoutItem*>& simple,
                                           const QList<QLayoutItem*>& advanced);
    // Lays a view switch out at once where it is seen; a hidden page is laid out as it is shown.
    static void activateShownLayout(QLayout* layout);
    void reserveSlewColumnWidths();
    void reserveUnderOverColumnWidths();
    // ---- end of panel views and profile flows -------------------------------------------------

    // Members in construction order; the destructor releases them in reverse.
    MainWindowForm ui;
    QStringList installationBaseDirs;
    QString presetUserRoot;
    std::unique_ptr<vantorel::presets::PresetLibrary> presetLibrary; // made on first use
    // (The preset panels' state comes here.)
    vantorel::calibration::DeviceHintDatabase deviceHintDatabase;
    vantorel::calibration::ui::CalibrationUiGate calibrationGate;
    QTimer lutRetryTimer; // a busy engine's LUT submission is tried again 25 ms later
    // Wheel selection (main_window_wheel.cpp).
    fp::FfbDeviceList deviceList;        // the last list received
    bool deviceListIncomplete = true;    // its flag
    bool deviceListFromRefresh = false;  // it answered a refresh and was incomplete
    bool deviceListReceived = false;
    std::optional<QString> activeDeviceId; // the wheel identity last acted on
    // currentDeviceId as last read, by the selector's row and its models' change count: each
    // runtime drain asks for it, and finding it walks every item.
    struct DeviceIdReading
    {
        int row = -1;
        int dataMode = 0;
        uint64_t modelChanges = 0;
        std::optional<QString> id;
    };
    mutable std::optional<DeviceIdReading> deviceIdReading;
    // Whether the device worker's wanted wheel is the selected one, as last decided from the
    // status's GUID bytes and the selection: each drain asks, and these change only with a wheel.
    struct WantedWheelMatch
    {
        char wantedDevice[sizeof(fp::DeviceStatus::wantedDevice)]{};
        std::optional<QString> selected;
        bool same = false;
    };
    std::optional<WantedWheelMatch> wantedWheelMatch;
    bool wantedWheelSelected(const fp::DeviceStatus& status, const std::optional<QString>& selected);
    uint64_t deviceModelChanges = 0;
    bool deviceModelsWatched = false;
    uint64_t wheelChangeStamp = 0;
    bool awaitingWheelSettings = false;
    std::optional<uint64_t> wheelReadySinceStamp;
    bool pendingDeviceListRefresh = false; // asked by the device-change watcher, not yet allowed
    std::optional<QString> resolvedDeviceId; // whose calibration was last resolved
    // The wheel's output, LUT and torque test (main_window_device_output.cpp,
    // main_window_torque_test.cpp).
    std::optional<vantorel::calibration::DeviceCalibration> selectedCalibration; // stored, of the selected wheel
    vantorel::calibration::ResolvedCalibration resolvedCalibration;
    // Calibration of the selected wheel: what the last resolution was given, a polarity the game
    // gave before and that is kept while it cannot confirm it, and the summary last shown.
    vantorel::calibration::CalibrationSources calibrationSources;
    std::optional<vantorel::calibration::KeptLmuInvert> polarityHold;
    QString calibrationStateText;
    fp::DeviceStatus latestDeviceStatus;
    bool deviceStatusReceived = false;
    std::optional<uint32_t> deferredDeviceSettings; // the reinitialize mode of a send that waits
    std::optional<bool> lastSentPolarity;           // invert of the last settings sent
    std::optional<uint64_t> acceptedLutSubmissionId; // for the current state
    std::optional<fp::LutIntent> deferredLutActivation;
    std::optional<QString> lutActivationFailure; // the LUT file that could not be activated
    std::optional<TorqueTestPending> pendingTorqueTest;
    uint64_t awaitedTestId = 0;
    bool awaitingTestOutcome = false;
    std::optional<bool> awaitedTestReports; // its failure is told in the calibration dialog
    CalibrationDialog* calibrationDialog = nullptr;       // a child of the window, once made
    CalibrationPresenter* calibrationPresenter = nullptr; // a child of the window, once made
    std::shared_ptr<DeviceListRelay> listRelay; // detached first by the destructor
    platform::MessageWindow deviceBroadcastWindow = nullptr; // destroyed by the destructor
    DeviceChangeWatcher deviceChangeWatcher;
    SettingsBroker* settingsBroker = nullptr; // a child of the window, made by initSettings
    // Every wheel's stored calibration, over settingsBroker; made by initSettings and kept.
    std::optional<vantorel::calibration::CalibrationStore> calibrationStore;
    std::unique_ptr<TrayPresenter> trayPresenter;
    QTimer noticeTimer;
    QLabel* statusDotLabel = nullptr; // the status bar's
    QPixmap yellowDot; // these three: the status bar's, taken when it is built
    QPixmap redDot;
    QPixmap greenDot;
    std::unique_ptr<StatusBarPresenter> statusBarPresenter;
    std::unique_ptr<DiagnosticsDetailsPresenter> diagnosticsDetailsPresenter;
    QLabel* settingsSaveFailureLabel = nullptr; // the status bar's
    DeviceHealthWidget* deviceHealthWidget = nullptr; // the form's
    std::unique_ptr<DeviceBannerPresenter> deviceBannerPresenter;
    std::unique_ptr<TransparentPlotLabel> ffbOverlay;
    std::unique_ptr<TransparentPlotLabel> slipOverlay;
    std::unique_ptr<TransparentPlotLabel> pedalsOverlay;
    std::unique_ptr<UnderOversteerPresenter> underOversteerPresenter;
    std::unique_ptr<UnderOversteerReadout> underOversteerReadout;
    QSet<QString> unsavedSettingKeys;
    QSet<QString> alertedSettingKeys; // unsaved keys whose failure has alerted
    QSet<QString> unsavedOverlayKeys;
    QSet<QString> unsavedPanelKeys;
    std::unique_ptr<SettingsController> settingsController;
    std::unique_ptr<TelemetryController> telemetryController;
    std::unique_ptr<RuntimeController> runtimeController;
    std::unique_ptr<CrashUploadController> crashUploadController;
    std::unique_ptr<LMUFileReadQueue> lmuFileReadQueue;
    std::unique_ptr<LmuInputRateController> lmuRateController; // made by initLmuFolderControls
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::unique_ptr<vantorel::installations::InstallationReportingController> installationReportingController;
    std::unique_ptr<vantorel::updates::ClientUpdateController> updateController;
    bool updateShutdownApproved = false;
    // Update hand-off and diagnostics hooks.
    QString updateShutdownRefusalReason;
    std::optional<EditorWork> confirmedUnappliedChanges;
    QPointer<QMessageBox> updateDraftPrompt;
    QPointer<QMessageBox> exitPrompt; // the question of a close that ends the program
    ExitLosses exitLossesAccepted;         // for the close an answer runs again
    ExitLosses updateLossesAccepted;       // for the hand-off's next request, until it is abandoned
    ExitReadiness updateQuestion = ExitReadiness::Ready; // what the hand-off asks about
    // The Profile Editor's edits are ones the user agreed to discard: they hold no preset save back.
    bool stagedEditsLetGo = false;
    bool exitSettled = false; // a real close or a quit settled everything: the program ends
    bool quitSettled = false; // the quit under way settled; its window close follows
    QPointer<QMessageBox> updateShutdownNotice;
    QList<QPointer<QWidget>> widgetsDisabledForUpdate;
    int developerMode = 0;
    vantorel::updates::ClientUpdateDialog* updateDialog = nullptr; // a child of the window
    vantorel::telemetry::DiagnosticConsent diagnosticsConsentFlags;
    TelemetryController::TelemetryUiSummary telemetryUiSummary;
    bool telemetrySignalsConnected = false;
    // The coalesced refresh of the profile context: due a quarter second after the first change.
    std::optional<std::chrono::steady_clock::time_point> profileContextRefreshDue;
    QTimer profileContextRefreshTimer;
    std::unique_ptr<DiagnosticsConsentController> diagnosticsConsentController;
    QString consentRecordPath; // where withdrawals the store did not take are kept
    std::unique_ptr<AutoProfileController> autoProfileController; // made by the profile panels
    bool installerShutdownHooksInstalled = false;
    // Feature-panel state these hooks read (the panels keep it).
    int profileLoadsInProgress = 0; // raised by the outermost restore scope of a profile load
    bool profileLoadScope = false;
    std::optional<WheelChoice> savedWheel;
    QToolButton* updatesStatusButton = nullptr; // the status bar's
    uint64_t paramPushFailures = 0;
    EqResponseFunction eqResponseDb;
    SpectrumFunction latestPowerSpectrum;
    LutSubmitFunction submitLut;
    QString understeerCurveTitle;
    QString oversteerCurveTitle;
    // Data-state timing of the status bar's data dot.
    int64_t dataStateWaitMs = 2000;
    int64_t dataStateWaitUs = 2000000;
    int64_t dataStateWaitNs = 2000000000;
    std::vector<std::function<void()>> sliderSyncs;
    double baseUiScale = 1.0;
    std::vector<LayoutMetrics> layoutMetrics;
    // (The preset selection keys come here.)
    QTimer eqFlushTimer;
    QTimer paramPushTimer;
    std::vector<QMetaObject::Connection> paramConnections; // made by the last initApplyParams
    int64_t deferralMs = 50;
    int restoreDepth = 0; // open restore scopes, never below 0
    HeldControls* heldControls = nullptr; // the outermost scope's begin lets go of what they hold
    // The outermost open scope settles nothing at its end (a start-up restore).
    bool quietRestoreScope = false;
    bool paramsPushedAtScopeEnd = false;
    bool eqTopologyChangedInScope = false;
    bool eqGainsChangedInScope = false; // a gains push is owed
    QList<double> eqGainsSnapshot;      // the graph's gains when the outermost scope began
    QVariantMap eqPropertySnapshot;     // the graph's properties then
    bool applyingEqState = false;
    bool presetApplyInProgress = false; // changes are the program's: no preset auto-save
    // The EQ submission state: edits count revisions; the engine holds eqSubmittedRevision, the
    // profile eqSavedRevision. pendingEqSubmit: the kind of an owed submission (0 to 2 user edits,
    // 3 and 4 automatic and custom layouts after a restore).
    uint64_t eqRevision = 0;
    uint64_t eqSubmittedRevision = 0;
    uint64_t eqSavedRevision = 0;
    std::optional<int> pendingEqSubmit;
    int lastEqSaveResult = 0;
    int eqBandSliderHoldCount = 0; // presses of the band slider not yet released
    // The panel as a band-count drag found it; its edits are held back until its release.
    struct EqBandGesture
    {
        uint64_t revision = 0;
        int bandCount = 0;
        std::optional<int> pendingKind;
        std::optional<EqPresetSaveRequest> autoSave;
        bool customTopology = false;
    };
    std::optional<EqBandGesture> eqBandGesture;
    int eqLayoutGuard = 0;         // above 0 while the window itself rebuilds the graph's layout
    QList<double> eqWeightReferenceGains;
    // EQ panel: band editing in the graph, the weight being written, the energies handed to the
    // graph and the preview timing last handed to the graph (the game's configured rate is the
    // game folder's configuredInputRate).
    bool eqBandEditingEnabled = false;
    bool applyingEqWeight = false;
    std::vector<double> eqBandEnergies;
    // The same levels as the graph takes them, kept so that a frame's hand-over allocates nothing.
    QList<double> eqBandEnergyList;
    // The game frame whose energies the graph last took: the drain runs every millisecond, the
    // game's frames come every 2.5 to 10 ms, and each must be smoothed in once.
    std::optional<uint64_t> eqEnergiesFrameToken;
    std::optional<EqPreviewTiming> lastEqPreviewTiming;
    // EQ presets: the last listing in combo order, the preset the panel is on (its digest the
    // one taken when it was chosen), its parsed file, and the automatic save an EQ edit on it owes.
    QList<PresetEntry> eqPresetEntries;
    std::optional<PresetEntry> currentEqPreset;
    std::optional<EqPresetStateCache> eqPresetStateCache;
    std::optional<EqPresetSaveRequest> pendingEqPresetAutoSave;
    bool presetAutoSaveInProgress = false;
    std::vector<OwedPresetSave> owedPresetSaves;
    // Another writer holds the library's lock for a moment; a folder is put right by hand.
    static constexpr int kOwedPresetRetryMs = 5000;
    QTimer owedPresetRetryTimer; // runs while a save is owed
    QAction* presetActions[3][4] = {};
    QPointer<QMessageBox> presetLibraryWarningBox;
    static constexpr int kTransientStatusMs = 5000; // a status text that needs no answer
    SetAsideNotice setAsideNotice; // being gathered
    int setAsideNoticeDepth = 0;
    std::pair<QString, QStringList> shownSetAsideNotice; // its text and the identities it names
    QList<vantorel::presets::VehicleClass> vehicleClassList; // the vehicle class catalogue's
    bool linkCopyInProgress = false; // a linked under/oversteer value is being copied
    // Vehicle presets: the panels (slew, under/oversteer), the shared list and the catalogue's ids.
    VehiclePanelState vehiclePanels[2];
    QList<PresetEntry> vehiclePresetEntries;
    bool vehicleListingClean = true; // the last listing reported no problems
    QString customClassId = QStringLiteral("custom");
    QString defaultClassId = QStringLiteral("custom");
    bool slewApplyInProgress = false;      // values are written into the slew controls
    bool underOverApplyInProgress = false; // the same for the under/oversteer controls
    bool slewProgrammaticChange = false;
    // Profiles and the game folder choice, as the settings set-up found them.
    QString preferredProfileName = QStringLiteral("Default");
    bool profileListUpdating = false; // activations of the profile box are ignored meanwhile
    bool lmuManualFolder = false;
    QString lmuManualRoot;
    QString lmuInstallationPath;
    // Game folder and controller file state (main_window_game_folder.cpp).
    std::shared_ptr<vantorel::LMUInstallationResolver> lmuInstallationResolver; // made by initSettings
    std::optional<vantorel::LmuFolderChoice> pendingLmuFolderChoice; // taken by the next read
    uint64_t lmuFolderGeneration = 0;
    uint64_t lmuReadGeneration = 0;
    uint64_t lmuReadRequestCount = 0;
    bool lmuReadInFlight = false;
    bool lmuReadQueued = false;
    std::shared_ptr<const vantorel::calibration::LmuControlSnapshot> lmuControlsSnapshot;
    int32_t lmuStatusCode = 2; // 1 controls read, 2 folder unavailable, 3 controls unavailable
    QString lmuStatusText;
    bool lmuFolderRefusalShown = false; // lmuStatusText is a refused folder choice's answer
    // An automatically found folder not yet stored: tried at most three times.
    struct LmuPathRetry
    {
        QString path;
        uint64_t folderGeneration = 0;
        int lmuPathSaveAttempts = 0;
        std::chrono::steady_clock::time_point lmuPathSaveNextTry;
    };
    std::optional<LmuPathRetry> lmuPathRetry;
    QString lastLinkText; // the game link state as the runtime data last showed it
    std::optional<lmu::InputRateSpec> configuredInputRate;
    bool refreshAfterLmuRead = false; // a read ended while the resolved wheel was not selected
    std::function<bool(const QUrl&)> openSteamUrl; // empty: the desktop's URL handler

    // ---- Window shell, overlays and notices: state -----------------------------------------
    bool vehicleTabCurrent = false; // kept from the tab widget's currentChanged
    bool shownOnce = false;
    bool installerUpdatesInitialized = false;
    WId lastNativeWindowId = 0;
    // The frame's margins the opening fit last used; empty until the first fit after a show.
    std::optional<QMargins> openingFrameMargins;
    bool openingFrameFitted = false; // once fitted with the frame's real size, the user's moves stand
    bool openingFitQueued = false;
    // The window's size before a larger minimum (an advanced view, the display scale) grew it,
    // and the size it grew to; empty once the user sized the window.
    std::optional<std::pair<QSize, QSize>> minimumGrowth;
    bool paramsPendingAfterRestore = false;  // a parameter push is owed
    std::optional<QString> pendingCalibrationDialog; // the wheel whose dialog the Calibrate button asked for
    std::vector<TransparentPlotLabel*> overlayShowOrder;
    QPointer<QMessageBox> settingsRetryNotice; // a child of the window once made
    // ---- end of window shell, overlays and notices: state -----------------------------------

    // ---- Runtime data: state ------------------------------------------------------------------
    std::optional<fp::UiInputStats> previousInputStatus; // the last game-input status received
    QString dataErrorText;
    QString dataDetailText;
    QString shownDataErrorText; // what the status bar was last given
    QString shownDataDetailText;
    int dataState = 0; // 0 until the first drain, then as setDataState
    // Raised only by the GUI thread, never backwards; starts at the window's construction.
    std::atomic<int64_t> lastFreshDataNs{platform::steadyNowNs()};
    std::optional<int32_t> lastDeviceStateCode; // passed to the device banner last
    std::optional<uint64_t> outstandingWheelRequest; // a wheel-position request not yet answered
    int64_t lastWheelRequestNs = 0;
    std::optional<double> shownSteeringAngle;                 // on the readouts; none: "n/a"
    std::optional<std::optional<double>> pendingSteeringAngle; // for the next screen frame
    QTimer screenFrameTimer; // single shot
    int64_t lastScreenFrameNs = 0;
    int64_t screenFrameNs = 16'666'666; // the frame length screenFrameTimer was set with
    bool screenFramePending = false;
    bool inRuntimeDrain = false;
    std::optional<fp::UnderOversteerRecord> pendingUnderOversteer;
    fp::DeviceStatus lastCaptureStatus; // given to the health panel at the next screen frame
    bool captureStatusShown = true;
    std::optional<fp::UiInputStats> pendingPlaybackStatus; // for the playback panel
    // What the status bar's lap slot is made of; worded at a screen frame, and only when it changed.
    struct LapSource
    {
        int32_t lapNumber = 0;
        int64_t milliseconds = 0;
        std::array<char, sizeof(fp::ToUiTelemetry::trackName)> circuit{};
        std::array<char, sizeof(fp::ToUiTelemetry::vehicleName)> vehicle{};
        bool operator==(const LapSource&) const = default;
    };
    std::optional<LapSource> notedLap;  // the newest the drains brought
    std::optional<LapSource> wordedLap; // the one the slot holds
    QString wordedLapCircuit;           // wordedLap's names as decoded
    QString wordedLapVehicle;
    // ---- end of runtime data: state -----------------------------------------------------------

    // ---- Panel views and profile flows: state ------------------------------------------------
    bool slewSmoothnessSync = false; // Attack Smoothness is being moved to the found step
    QButtonGroup* autoProfileModeGroup = nullptr; // a child of the window
    // What the Assign menu was last built for; none before the first build.
    struct AssignMenuBuild
    {
        QString profile;
        std::optional<AutoProfileController::CarIdentity> model;
        std::optional<AutoProfileController::CarIdentity> circuit;
    };
    std::optional<AssignMenuBuild> assignMenuBuilt;
    // The assignment the status bar last announced: its group path and the text shown.
    struct AssignmentNotice
    {
        QString group;
        QString text;
    };
    std::optional<AssignmentNotice> assignmentNotice;
    int carriedProfileCount = 0;
    std::optional<QString> pendingNoticeFolder; // the notice is pending while set
    QPointer<QDialog> profilesNoticeDialog;
    // ---- end of panel views and profile flows: state -----------------------------------------

    // Not in the construction record: held by the shell for its own use.
    QUrl serviceBaseUrl;
};
