// The window's settings set-up: the one settings store and its broker, the window-level values
// no control holds, the catalogue walk that gives each bound control its key, and the settings
// controller with the bound controls and the profiles.
//
// A bound control is stored under its catalogue id, "FFB Settings/C0020", which survives renames
// of the widget. Values stored under the control's older keys (the 0.1.0 groups, its catalogue
// path, "FFB Settings/{object name}") are carried to that key when a profile is first read.

#include "ui/vantorel_main_window.h"

#include "settings/settings_controller.h"
#include "settings/store/combo_box_state.h"
#include "settings/store/key_paths.h"
#include "settings/store/released_control_names.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_layout.h"
#include "settings/store/settings_store.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/catalog/control_catalog.h"
#include "ui/catalog/widget_name_index.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/playback/recording_playback_panel.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/held_controls.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <array>

namespace {

const QString kBaseGroup = QStringLiteral("Vantorel");
const QString kControlKeyGroup = QStringLiteral("FFB Settings");

// The properties a bound control keeps in a profile, by widget kind; none for any other kind.
QStringList settingsPropertyNames(const QWidget* widget)
{
    if (qobject_cast<const QCheckBox*>(widget) != nullptr)
        return {QStringLiteral("checked")};
    if (qobject_cast<const QComboBox*>(widget) != nullptr)
        return comboStateKeysFor(widget);
    if (qobject_cast<const QSpinBox*>(widget) != nullptr || qobject_cast<const QDoubleSpinBox*>(widget) != nullptr)
        return {QStringLiteral("value")};
    if (qobject_cast<const QLineEdit*>(widget) != nullptr)
        return {QStringLiteral("text")};
    if (qobject_cast<const QTabWidget*>(widget) != nullptr)
        return {QStringLiteral("currentIndex")};
    if (qobject_cast<const EqGraphView*>(widget) != nullptr)
        return {QStringLiteral("eqGainsDb")};
    return {};
}

// The controls kept once for all profiles, by the label under which the catalogue lists them.
QStringList keptOutOfImportsPrefixes()
{
    QHash<QString, QString> labels;
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls())
        labels.insert(entry.objectName, entry.label);
    QStringList prefixes;
    const auto add = [&prefixes](const QString& label) {
        prefixes.append(joinKeyPath({kControlKeyGroup, QStringLiteral("Global"), label}));
    };
    for (const char* name : {"uploadCrashReportsCheckBox", "includeFFBDeviceTelemetryCheckBox",
                             "includeProfileDataCheckBox"}) {
        const QString label = labels.value(QLatin1String(name));
        if (!label.isEmpty())
            add(label);
    }
    add(QStringLiteral("LMU Telemetry Port"));
    return prefixes;
}

} // namespace

void VantorelMainWindow::initSettings()
{
    // Step 1: stored wheel choices match the list whatever their letter case.
    if (ui.fFBDeviceSelectionComboBox != nullptr)
        ui.fFBDeviceSelectionComboBox->dataMode = 2;
    const QList<ControlCatalog::Entry>& catalogue = ControlCatalog::controls();

    // Step 2.
    SettingsOptions options;
    options.persistExtraProperties = true;
    options.useUserProperty = false;
    options.persistState = true;
    options.requireInclude = false;
    options.excludedProperties = {QStringLiteral("styleSheet"), QStringLiteral("palette")};
    options.includedProperties = {QStringLiteral("checked"),      QStringLiteral("value"),
                                  QStringLiteral("text"),         QStringLiteral("plainText"),
                                  QStringLiteral("html"),         QStringLiteral("date"),
                                  QStringLiteral("time"),         QStringLiteral("dateTime"),
                                  QStringLiteral("eqGainsDb"),    QStringLiteral("currentIndex"),
                                  QStringLiteral("currentText"),  QStringLiteral("currentData")};
    options.globalKeyPrefixes = keptOutOfImportsPrefixes();

    // Step 3.
    auto* store = createSettingsStore(this);
    settingsBroker = new SettingsBroker(store, kBaseGroup, this);

    // Steps 4 and 5: playback is a developer tool; without developer mode its requests go nowhere.
    if (RecordingPlaybackPanel* panel = ui.recordingPlaybackPanel) {
        connect(panel, &RecordingPlaybackPanel::developerModeDisableRequested, this, [this] { setDeveloperMode(0); });
        connect(panel, &RecordingPlaybackPanel::playbackRequested, this,
                [this](const vantorel::recording::PlaybackControl& control) {
                    if (developerMode == 1 && runtimeController)
                        runtimeController->sendPlaybackControl(control);
                });
    }
    applyDeveloperMode(settingsBroker->value(QStringLiteral("Developer/enabled"), false).toBool() ? 1 : 0);
    if (ui.developerPlaybackGroupBox != nullptr)
        ui.developerPlaybackGroupBox->setVisible(developerMode == 1);

    // Step 6: the game folder choice; the folder controls resolve it. A chosen folder is accepted
    // only as the game's folder inside a Steam library, like the remembered one.
    lmuInstallationPath = settingsBroker->value(QStringLiteral("LMU/installationPath"), QString()).toString();
    lmuInstallationResolver = std::make_shared<vantorel::LMUInstallationResolver>(
        lmuInstallationPath, vantorel::LMUInstallationResolver::FolderProbe{}, [](const QString& folder) {
            return vantorel::lmuInstallationFromFolder(folder, vantorel::SteamGameDetector::defaultFileAccess());
        });
    lmuManualFolder = settingsBroker->value(QStringLiteral("LMU/folderMode"), 0).toInt() == 1;
    if (lmuManualFolder)
        lmuManualRoot = settingsBroker->value(QStringLiteral("LMU/manualRoot"), QString()).toString();

    // Step 7.
    if (telemetryController) {
        connect(telemetryController.get(), &TelemetryController::sessionStorageChanged, this,
                [this](TelemetryController::SessionStorage result) {
                    if (result != TelemetryController::SessionStorage::NotNeeded)
                        noteSettingsWriteResult({QStringLiteral("Telemetry/sessionId")},
                                                result == TelemetryController::SessionStorage::Failed);
                });
        telemetryController->setSettingsBroker(settingsBroker);
    }

    // Steps 8 to 10: the catalogue walk.
    SettingsTreeModel::ControlDisplay display;
    for (int group = 1; group <= 6; ++group)
        display.groups.append({ControlCatalog::groupName(group), {}});
    std::vector<QWidget*> bound;
    QList<QString> keys;
    QHash<QString, QWidget*> keyToWidget;
    QHash<QObject*, QStringList> controlKeyIndex;
    QHash<QString, int> order;
    // Newest layout first: a control stored under several of them takes the newest (see the options).
    QList<ReleasedControlGroup> objectNameKeys;
    QList<ReleasedControlGroup> cataloguePaths;
    const WidgetNameIndex widgetsByName(this);
    for (const ControlCatalog::Entry& entry : catalogue) {
        if (entry.group == 0)
            continue;
        QWidget* widget = widgetsByName.find(entry.objectName);
        if (widget == nullptr)
            continue;
        const QString key = ControlCatalog::settingsTreePath(entry);
        widget->setProperty("settings.key", key);
        bound.push_back(widget);
        keys.append(key);
        display.labels.insert(key, entry.treeLabel.isEmpty() ? entry.label : entry.treeLabel);
        display.ids.insert(key, entry.controlId);
        if (entry.group >= 1 && entry.group <= 6)
            display.groups[entry.group - 1].keys.append(key);
        if (!entry.releasedPath.isEmpty())
            cataloguePaths.append({entry.releasedPath, key});
        // The key every control had before it was keyed by its catalogue id.
        objectNameKeys.append({kControlKeyGroup + QLatin1Char('/') + entry.objectName, key});
        const int number = static_cast<int>(bound.size()) * 100 + 900;
        order.insert(key, number);
        const QString widgetKey = widgetSettingsKey(widget);
        int next = number;
        for (const QString& property : settingsPropertyNames(widget)) {
            const QString propertyKey = widgetKey + QLatin1Char('/') + property;
            keyToWidget.insert(propertyKey, widget);
            controlKeyIndex[widget].append(propertyKey);
            order.insert(propertyKey, ++next);
        }
    }
    options.releasedGroups = objectNameKeys + cataloguePaths + releasedControlGroups(bound);
    options.exportLabels = display.labels;
    options.fallbackMode = kFallbacksOff;

    // Step 11.
    settingsController = std::make_unique<SettingsController>(settingsBroker, options, this, installationBaseDirs);
    SettingsController* controller = settingsController.get();
    connect(controller, &SettingsController::settingsWriteResult, this,
            [this, controller](const QStringList& written, SettingsTreeModel::CommitResult result) {
                onSettingsWriteResult(written, static_cast<int>(result),
                                      static_cast<int>(controller->writeFailureNotice()));
            });
    controller->setBoundWidgets(bound);
    const UndersteerTwins twins = understeerTwins();
    for (const auto& [first, second] : twins.spinBoxes)
        controller->addLinkedPair(ui.underOverLinkCheckBox, first, second);
    for (const auto& [first, second] : twins.checkBoxes)
        controller->addLinkedPair(ui.underOverLinkCheckBox, first, second);
    // Chosen by the window's own panels, which save them; a change is only announced.
    for (QObject* control : {static_cast<QObject*>(ui.slewPresetComboBox),
                             static_cast<QObject*>(ui.underOverClassSelectionComboBox),
                             static_cast<QObject*>(ui.cutMaxFreqCheckBox)}) {
        if (control != nullptr)
            controller->setControlRole(control, 1);
    }
    controller->setControlKeyIndex(controlKeyIndex);
    controller->setEqStateControls(ui.eqBandSpinBox, ui.eqGraphicsView, ui.logLinFreqCheckBox, ui.cutMaxFreqCheckBox);
    ensureVehicleClassCatalog();
    controller->setSnapshotEqTreatmentProvider([this] { return snapshotEqTreatment(); });
    controller->setProfileChangeReadinessHook(
        [this](SettingsController::WriteFailureNotice notice, SettingsController::ProfileChangePreparation preparation) {
            return profileChangeReadiness(notice, preparation);
        });
    connect(controller, &SettingsController::activeProfileEqEditDiscardRequested, this, [this] {
        eqFlushTimer.stop();
        pendingEqSubmit.reset();
        eqSavedRevision = eqRevision;
        lastEqSaveResult = 0;
    });
    // Paused saving: no automatic preset save may write what the profile does not hold.
    connect(controller, &SettingsController::profileSavingChanged, this, [this](SettingsController::ProfileSaving saving) {
        if (saving != SettingsController::ProfileSaving::Paused)
            return;
        dropPendingEqPresetAutoSave();
        for (VehiclePanelState& panel : vehiclePanels)
            panel.pendingSave.reset();
    });
    connect(controller, &SettingsController::restoreScopeBegin, this,
            [this](bool startupContext, SettingsController::RestoreKind kind) {
                beginRestoreScope(!startupContext, kind);
            });
    connect(controller, &SettingsController::restoreScopeEnd, this,
            [this](bool startupContext) {
                endRestoreScope(!startupContext);
                updateEqPresetEditedMarks();
            });

    // Start-up carries profiles of the released layout and reports it once, for a notice later.
    connect(controller, &SettingsController::releasedProfilesCarried, this,
            &VantorelMainWindow::onReleasedProfilesCarried);
    const QString active = controller->initializeProfiles(preferredProfileName);
    calibrationStore.emplace(settingsBroker);
    SettingsEditorWidget* editor = ui.settingsEditorWidget;
    controller->setUiBindings(editor, keyToWidget, keys, order, active.isEmpty() ? preferredProfileName : active,
                              display);
    if (editor != nullptr) {
        // Edits of the active profile reverted in the editor: an EQ save that failed is tried again.
        connect(editor, &SettingsEditorWidget::valuesEdited, this,
                [this](const QString& group, const QVariantMap&, SettingsTreeModel::ChangeKind kind) {
                    if (kind != SettingsTreeModel::ChangeKind::Reverted || updateShutdownApproved
                        || lastEqSaveResult != 1 || !settingsController
                        || group != settingsBroker->profileGroup(settingsController->activeProfileName()))
                        return;
                    lastEqSaveResult = 0;
                    if (!eqFlushTimer.isActive())
                        eqFlushTimer.start();
                });
        connect(controller, &SettingsController::widgetKeysShouldRefresh, controller,
                [editor = QPointer<SettingsEditorWidget>(editor)](const QStringList& refreshed) {
                    if (editor.isNull())
                        return;
                    for (const QString& key : refreshed) {
                        if (!key.isEmpty())
                            editor->refreshKey(key);
                    }
                });
    }

    // A reset of all settings withdraws every consent at once; the "off" values are written again
    // only when the reset failed (a successful one leaves no key to read as on).
    connect(controller, &SettingsController::settingsResetStarting, this, [this] {
        if (diagnosticsConsentController) {
            diagnosticsConsentController->revokeAll();
            syncDiagnosticsConsentBoxes();
        }
    });
    connect(controller, &SettingsController::settingsResetCompleted, this,
            &VantorelMainWindow::onSettingsResetCompleted);
    connect(controller, &SettingsController::crashContextNeedsRefresh, this,
            [this] { scheduleTelemetrySnapshotRefresh(); });

    // Steps 12 and 13.
    if (ui.currentProfileComboBox != nullptr) {
        connect(ui.currentProfileComboBox, &SearchableComboBox::activatedData, this, [this](const QVariant& data) {
            if (!profileListUpdating)
                switchProfileByHand(data.toString(), false);
        });
    }
    refreshProfileList();
    initDiagnosticsConsent();
    scheduleTelemetrySnapshotRefresh();
}

SettingsController::SnapshotEqTreatment VantorelMainWindow::snapshotEqTreatment()
{
    using Treatment = SettingsController::SnapshotEqTreatment;
    if (!pendingEqSubmit || eqRevision == eqSubmittedRevision)
        return Treatment::IncludeEqState;
    // A deferred save of a user edit must still count as unsaved after the snapshot.
    if (lastEqSaveResult == 3 && *pendingEqSubmit <= 2 && eqSavedRevision == eqRevision)
        eqSavedRevision = eqSubmittedRevision;
    return Treatment::HoldEqState;
}

SettingsController::ProfileChangeReadiness
VantorelMainWindow::profileChangeReadiness(SettingsController::WriteFailureNotice notice,
                                           SettingsController::ProfileChangePreparation preparation)
{
    using Readiness = SettingsController::ProfileChangeReadiness;
    using Preparation = SettingsController::ProfileChangePreparation;
    if (updateShutdownApproved)
        return Readiness::Closing;
    if (restoreDepth > 0)
        return Readiness::Wait;
    if (preparation == Preparation::AskOnly)
        return Readiness::Proceed;
    // A band-count drag holds its edit back for its release: the edit is the gesture's, not the
    // profile's. A profile applied next lets the gesture go unwritten (the restore scope's begin),
    // one that is not leaves it going on. A drag begun while an earlier EQ edit was still owed
    // goes now, so that the earlier edit alone is written. (A vehicle preset's deferred save
    // carries values the profile already holds live: it completes as ever.)
    const bool bandHeld =
        eqBandGesture && heldControls != nullptr && heldControls->holds(ui.eqBandHorizontalSlider);
    if (bandHeld && eqBandGesture->pendingKind)
        heldControls->letGoOf(ui.eqBandHorizontalSlider);
    const bool eqHeldBack = bandHeld && eqBandGesture.has_value();
    bool flushed = false;
    if (settingsController) {
        const SettingsController::WriteFailureNotice previous = settingsController->writeFailureNotice();
        settingsController->setWriteFailureNotice(notice);
        flushed = eqHeldBack || flushEqTopology(true);
        settingsController->setWriteFailureNotice(previous);
    }
    if (flushed) {
        flushPendingPresetSaves();
        return Readiness::Proceed;
    }
    if (lastEqSaveResult == 1) {
        if (preparation == Preparation::FlushWithEqEdits)
            flushPendingPresetSaves();
        return Readiness::EqWriteDropped;
    }
    return lastEqSaveResult == 2 ? Readiness::EqWriteUnflushed : Readiness::Wait;
}
