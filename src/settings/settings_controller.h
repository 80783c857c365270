#pragma once

// The one object that ties the settings UI to the settings store. The main window makes it right
// after the SettingsBroker, hands it the widgets that carry settings, and from then on every
// profile write of the program runs through it: a user edit of a bound control is saved into the
// active profile at once and announced; edits the program makes itself run with `restoring` set
// and are saved explicitly afterwards; linked pairs of controls keep a profile written under the
// released layout consistent; the profile editor's pending edits are never silently overwritten.
//
// Every write it starts is announced with settingsWriteResult(keys, 0 written or 2 failed).
// GUI thread only; it takes no lock of its own.
//
// The implementation is split by concern: settings_controller.cpp holds construction, the
// setters, readiness and the editor wiring; settings_controller_edits.cpp the edit tracking and
// linked controls; settings_controller_snapshot.cpp the snapshot save and its queries;
// settings_controller_sim_records.cpp the sim records; settings_controller_activation.cpp profile
// start-up, loading and activation; settings_controller_restore.cpp single values into widgets
// and the checks whether a control takes them; settings_controller_eq_state.cpp the EQ state.

#include "calibration/calibration_reset.h"
#include "settings/store/constraints_provider.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_options.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class EqGraphView;
class QAbstractButton;
class QCheckBox;
class QSpinBox;
class QWidget;

// The value rules of a profile export: the sim id of "ProfileInfo/simId" goes out as the number
// it stands for; anything else as stored.
SettingsExportRules profileRecordExportRules();

class SettingsController : public QObject
{
    Q_OBJECT

public:
    // Whether a profile switch or profile write may happen now; anything but Proceed refuses.
    enum class ProfileChangeReadiness : int
    {
        Proceed = 0,
        Wait = 1,            // a profile operation runs, or the window cannot flush yet
        Closing = 2,         // the window is closing
        EqWriteDropped = 3,  // the window dropped its pending EQ write (after preparation 2)
        EqWriteUnflushed = 4 // the window could not flush its pending EQ write
    };

    // What a restore brings into the bound widgets. Only values from the store that take the place
    // of those under the hand (another profile, the active one reloaded, all settings cleared) end
    // what the hand is doing elsewhere in the window; the user's own change to the active profile
    // (an editor commit, a preset picked, factory values) ends nothing but the gesture that made it.
    enum class RestoreKind : int
    {
        Replacement = 0,
        ActiveProfileChange = 1
    };
    Q_ENUM(RestoreKind)

    // What the asker is about to do.
    enum class ProfileChangePreparation : int
    {
        AskOnly = 0,
        Flush = 1,            // a profile switch or write follows: flush pending EQ and preset writes
        FlushWithEqEdits = 2, // as Flush, and the active profile has unapplied EQ edits in the editor
    };

    // Whether a failed write announced by settingsWriteResult is brought to the user's attention.
    enum class WriteFailureNotice : std::uint8_t
    {
        Notify = 0,
        Quiet = 1,
    };

    enum class ProfileSaving : int
    {
        Running = 0,
        Paused = 1,
    };
    Q_ENUM(ProfileSaving)

    enum class ResetAdmission : int
    {
        Refused = 0,
        Admitted = 1,
    };
    Q_ENUM(ResetAdmission)

    enum class SaveResult : int
    {
        Saved = 0,    // committed to the active profile, or nothing was due
        Rejected = 1, // refused by the EQ-state rules; retrying unchanged data does not help
        NotSaved = 2, // nothing written: no store, profile, widgets or candidates, or the write failed
        Paused = 3,   // profile saving is paused; nothing was looked at
    };

    enum class SnapshotScope : int
    {
        AllBoundWidgets = 0,
        RequestedWidgets = 1,
    };

    enum class PendingCommitPolicy : int
    {
        OverwritePending = 0, // requested widgets are written; their pending editor edits dropped
        PreservePending = 1,  // their pending editor edits keep the stored values
    };

    enum class SnapshotEqTreatment : int
    {
        IncludeEqState = 0,
        HoldEqState = 1, // the EQ-state controls only when requested
    };

    // A pair of controls that a link box keeps in step.
    struct LinkedPair
    {
        QPointer<QObject> linkBox;
        QPointer<QObject> first;
        QPointer<QObject> second;
    };

    using ProfileChangeReadinessHook =
        std::function<ProfileChangeReadiness(WriteFailureNotice, ProfileChangePreparation)>;
    using SnapshotEqTreatmentProvider = std::function<SnapshotEqTreatment()>;

    SettingsController(SettingsBroker* broker, SettingsOptions options, QObject* parent, QList<QString> dataBaseDirs);
    // Writes and emits nothing; the broker keeps its handler (which then refuses) and reserved groups.
    ~SettingsController() override;

    // Configuration by the main window.
    void setBoundWidgets(const std::vector<QWidget*>& widgets);
    void setControlKeyIndex(const QHash<QObject*, QStringList>& index);
    void setControlRole(QObject* control, int role);
    void setEqStateControls(QSpinBox* bandCount, EqGraphView* graph, QCheckBox* logSpacing, QCheckBox* cutMaximum);
    void setUiBindings(QWidget* root, const QHash<QString, QWidget*>& keyToWidget, const QList<QString>& keys,
                       const QHash<QString, int>& order, const QString& activeProfileName,
                       SettingsTreeModel::ControlDisplay display);
    void setProfileChangeReadinessHook(ProfileChangeReadinessHook hook);
    void setSnapshotEqTreatmentProvider(SnapshotEqTreatmentProvider provider);
    void setProfileSavingPaused(bool paused);

    // Readiness and profile operations.
    ProfileChangeReadiness profileChangeReadiness(ProfileChangePreparation preparation) const;
    ProfileChangeReadiness askProfileChangeReadinessHook(ProfileChangePreparation preparation) const;
    void enterProfileOperation();
    void leaveProfileOperation();

    // Edit tracking. Called once the controller is configured; a later call connects only new controls.
    void watchBoundControls();
    // Emits the binding-table keys of the controls, then crashContextNeedsRefresh.
    void announceChangedWidgets(const QSet<QObject*>& controls);
    // The program's own edit on the user's behalf: change runs with restoring set, then the
    // controls are saved when origin is a watched control.
    SaveResult applyProgrammaticEdit(const QSet<QObject*>& controls, QObject* origin, const std::function<void()>& change);
    void runInRestoreScope(RestoreKind kind, const std::function<void()>& action);

    // Linked controls.
    void addLinkedPair(QAbstractButton* linkBox, QWidget* first, QWidget* second);
    QAbstractButton* linkBoxOf(QObject* control) const;
    SaveResult applyLinkToggle(QAbstractButton* linkBox, const std::function<void()>& change);
    SaveResult applyLinkedChange(QObject* changed, QObject* partner, const std::function<void()>& change);

    // Snapshot saves.
    void saveActiveProfileSnapshot();
    // The owner of a key relative to the profile group, and the rest of the key after its widget key.
    std::pair<QWidget*, QString> widgetForKey(const QString& key) const;
    // {group}/{widget key} of each persisted widget, without duplicates, in widget order.
    QStringList settingsKeysOf(const QString& group, const std::vector<QWidget*>& widgets) const;
    void reportWriteResult(const QString& group, const std::vector<QWidget*>& widgets,
                           SettingsTreeModel::CommitResult result, const QStringList& extraKeys);
    QSet<QWidget*> widgetsWithPendingEdits() const;
    bool editorShowsGroup(const QString& group) const;

    // The live EQ-state controls.
    QSet<QWidget*> eqStateWidgets() const;

    // Profiles from elsewhere (settings_controller_released.cpp): two steps of start-up, which run
    // after the factory capture and in this order.
    // Carries the released-layout values of every stored profile, each profile backed up first;
    // announces the backups through releasedProfilesCarried.
    void carryReleasedProfiles();
    // Imports the installation's new and changed profiles, each announced with settingsWriteResult.
    void runInstalledProfileImport();
    // The backup of a profile that holds released values: the backup folder, an empty text when
    // there is nothing to back up, or nothing when the backup failed (already reported).
    std::optional<QString> prepareReleasedBackup(const QString& name);
    // Logs "Failed to {action} for profile {name}" and announces the profile's group as failed.
    void reportProfileFailure(const QString& name, const QString& action);

    bool isRestoring() const { return restoring_; }
    const QString& activeProfileName() const { return activeProfile_; }
    bool isProfileSavingPaused() const { return profileSavingPaused_; }
    int profileOperationCount() const { return profileOperations_; }
    WriteFailureNotice writeFailureNotice() const { return writeFailureNotice_; }
    const std::vector<QWidget*>& boundWidgets() const { return boundWidgets_; }
    SettingsEditorWidget* editor() const { return editor_.data(); }
    const SettingsOptions& options() const { return options_; }

    // Test seam: start-up names the active profile; until it exists, tests and the demo do.
    void setActiveProfileForTesting(const QString& name) { activeProfile_ = name; }

    // ---- Hooks for the automatic profile choice (settings_controller_hooks.cpp) ----
    // The profile start-up prefers; it cannot be deleted.
    const QString& defaultProfileName() const { return preferredProfile_; }
    // The automatic profile choice makes its decisions' write failures quiet, then puts it back.
    void setWriteFailureNotice(WriteFailureNotice notice) { writeFailureNotice_ = notice; }
    // Saves the controls edited while profile saving was paused into the active profile.
    void savePendingEdits();
    // Test seam, as for the active profile: start-up sets the default profile.
    void setDefaultProfileForTesting(const QString& name) { preferredProfile_ = name; }

    // ---- Profiles in use, values into widgets, the EQ state ------------------------------
    // (settings_controller_activation.cpp, settings_controller_restore.cpp,
    // settings_controller_eq_state.cpp)

    // The keys that tie the EQ state together; not valid when a control lacks its parts.
    struct EqStateKeys
    {
        QString bandCountProperty;
        QString topologyProperty;
        QString bandCountKey;
        QString spacingKey;
        QString graphPrefix;
        QString centersKey;
        QStringList graphPropertyNames;
        bool valid = false;
    };

    // Start-up: factory capture, stored profiles brought up to date, the start profile chosen,
    // applied, remembered and announced. Returns the active profile.
    QString initializeProfiles(const QString& preferred);
    // Applies the active profile again; false when it could not run.
    bool reloadActiveProfile();
    // Makes target (the stored spelling when one matches ignoring case) the active profile,
    // creating it first as a copy of source (else of the active profile). Returns the active one.
    QString activateProfileForTelemetry(const QString& target, QObject* editor, const QString& source,
                                        bool skipTabWidgets);

    // Values keyed relative to the profile group into their widgets, inside a restore scope;
    // related keys (ranges, masks, the graph's layout) land before the value that needs them.
    void restoreControlValues(const QMap<QString, QVariant>& values);
    // The same without a restore scope of its own.
    void applyValuesToWidgets(const QMap<QString, QVariant>& values);
    void applyValueToWidget(const QString& key, const QVariant& value);
    // Whether a value fits the key's control; mode 0 strict, 1 lenient. out gets the converted value.
    bool valueFitsKey(const QString& key, const QVariant& value, int mode, QVariant* out = nullptr) const;
    // Whether the control would take the values exactly; mode 0 all keys, 1 its value and related keys.
    bool controlAcceptsValues(QWidget* widget, const SettingsOptions& options, const QMap<QString, QVariant>& base,
                              const QMap<QString, QVariant>& overrides, int mode) const;
    bool eqGraphAcceptsValues(EqGraphView* graph, const QMap<QString, QVariant>& base,
                              const QMap<QString, QVariant>& overrides, bool strict) const;
    static bool withinNumericConstraints(const QVariant& value, const NumericConstraints& constraints);
    // The widgets back to their factory values, only when every one of them takes them exactly.
    bool restoreFactoryValues(const QSet<QWidget*>& widgets);
    std::optional<QMap<QString, QVariant>> captureCurrentValues(const QSet<QWidget*>& widgets) const;
    // Whether the active profile stores this value for the property, compared in the property's form.
    bool storedPropertyEquals(QWidget* widget, const QString& name, const QVariant& value) const;
    // "<profile group>/<widget key>" of a bound widget, or empty.
    QString activeProfileKeyOf(QWidget* widget) const;

    EqStateKeys eqStateKeys(QSpinBox* bandCount, EqGraphView* graph, QCheckBox* spacing) const;
    // Whether the values (overrides over base) form an EQ state the controls take; mode 1 strict.
    bool eqStateValuesApplicable(const QMap<QString, QVariant>& base, const QMap<QString, QVariant>& overrides,
                                 int mode) const;
    // Makes an editor commit's projected group EQ-consistent; derived values go to both maps.
    // otherProfile: 1 for another stored profile, 0 for the active one. False refuses the commit.
    bool reconcileEqStateEdit(QMap<QString, QVariant>& projected, const QMap<QString, QVariant>& previous,
                              const QMap<QString, QVariant>& factory, const QSet<QString>& changed, RestoreMode mode,
                              int otherProfile, QMap<QString, QVariant>& derived) const;
    // The default layout for the count and spacing, band shapes kept from values over factory.
    std::optional<QVariantMap> defaultTopologyKeepingStored(EqGraphView* graph, const EqStateKeys& keys, int bandCount,
                                                            bool logSpacing, const QMap<QString, QVariant>& factory,
                                                            const QMap<QString, QVariant>& values) const;
    void noteEqStateEdited(QObject* control, const QStringList& changedProperties);
    bool hasPendingEqEdits() const;
    bool reloadWidgetsFromProfile(const QSet<QWidget*>& widgets);
    // The active profile's values back into the EQ-state controls, inside a restore scope.
    bool reloadEqState() { return reloadWidgetsFromProfile(eqStateWidgets()); }
    SaveResult saveEqState();
    void clearEqEditTracking();

private:
    // The band-count box, the EQ graph and the spacing box, while all three live, with their keys.
    struct EqStateTrio
    {
        QSpinBox* bandCount = nullptr;
        EqGraphView* graph = nullptr;
        QCheckBox* spacing = nullptr;
        EqStateKeys keys;
    };
    std::optional<EqStateTrio> liveEqStateTrio() const;
    // The overrides' entry, else the base's, else nothing.
    static std::optional<QVariant> lookUpOverBase(const QMap<QString, QVariant>& base,
                                                  const QMap<QString, QVariant>& overrides, const QString& key);

    bool applyProfile(const QString& name, const std::vector<QWidget*>& widgets, const SettingsOptions& options);
    void activateProfile(const QString& name, SettingsEditorWidget* editor, bool skipTabWidgets,
                         bool keepLastProfile);
    void announceActiveProfile();
    void rememberLastProfile();
    // names: the stored profile names, already sanitised.
    QString chooseStartProfile(const QStringList& names, const QString& preferred) const;

public:
    // ---- end of profiles in use ------------------------------------------------------------

signals:
    void profileSavingChanged(SettingsController::ProfileSaving saving);
    void profileActivated(const QString& key);
    void activeProfileEqEditDiscardRequested();
    void widgetKeysShouldRefresh(const QStringList& keys);
    void crashContextNeedsRefresh();
    void settingsResetStarting();
    void settingsResetCompleted(bool resetOk, vantorel::calibration::CalibrationReset calibration,
                                SettingsController::ResetAdmission admission);
    void restoreScopeBegin(bool startupContext, SettingsController::RestoreKind kind);
    void restoreScopeEnd(bool startupContext);
    void settingsWriteResult(const QStringList& keys, SettingsTreeModel::CommitResult result);
    void releasedProfilesCarried(int count, const QString& backupFolder);

private slots:
    void onBackedUpProfileChanged(const QString& key);

private:
    friend struct SettingsControllerTestAccess;

    // Defers sim records to the end of the outermost batch.
    class SimRecordBatch
    {
    public:
        explicit SimRecordBatch(SettingsController& controller);
        ~SimRecordBatch();
        SimRecordBatch(const SimRecordBatch&) = delete;
        SimRecordBatch& operator=(const SimRecordBatch&) = delete;

    private:
        SettingsController& controller_;
    };

    // Editor wiring.
    void connectEditorSignals(SettingsEditorWidget* editor);
    void relayEditorWriteResult(const QString& rootGroup, const QStringList& keys,
                                SettingsTreeModel::CommitResult result);
    void onDestroyAllSettingsRequested(vantorel::calibration::CalibrationReset calibration);
    void onEditorValuesEdited(SettingsEditorWidget* editor, const QString& rootGroup, const QVariantMap& values,
                              SettingsTreeModel::ChangeKind kind);
    SettingsBroker::ProfileDiscard decideProfileDiscard(const QString& profileName, const QString& subPath);

    // Edit tracking.
    void watchControl(QObject* control);
    void unwatchControl(QObject* control);
    void dispatchControlChange(QObject* control);
    void onComboIndexChanged(QObject* combo);
    void handleControlChanged(QObject* control, int trigger);
    QSet<QObject*> controlsLinkedBy(QObject* linkBox) const;
    qint64 removeUnchangedLinkedControls(QSet<QObject*>& controls, const QString& profileGroup,
                                         const QString& factoryGroup);
    bool linkStateOnlyUnderReleasedKey(QObject* linkBox, const QString& profileName) const;
    bool linkedControlRestorable(QObject* control, const QString& group, const QString& profileName,
                                 QHash<QObject*, bool>& cache) const;

    void noteHeldBackEdit(QObject* control);

    // Snapshot saves.
    SaveResult saveProfileSnapshot(const QSet<QWidget*>& requested, SnapshotScope scope, PendingCommitPolicy policy,
                                   const std::optional<SettingsBroker::SubtreeReplacement>& replacement,
                                   SnapshotEqTreatment treatment);
    bool commitProfileSnapshot(const QString& name, const std::vector<QWidget*>& widgets,
                               const QSet<QString>& frozenKeys,
                               const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                               const std::optional<SettingsBroker::SubtreeReplacement>& replacement);
    bool profileNameStored(const QString& name) const;

    // Sim records.
    void queueSimRecord(const QString& name);
    void flushSimRecords();
    // The record the profile needs, or nothing when it is up to date.
    std::optional<SettingsBroker::SubtreeReplacement> simRecordUpdate(const QString& name) const;
    void recordProfileSims(const QStringList& names);

    SettingsBroker* broker_;
    SettingsOptions options_;
    QStringList dataBaseDirs_;
    bool restoring_ = false;
    QString activeProfile_;
    QString preferredProfile_;
    std::vector<QWidget*> boundWidgets_;
    QMap<QString, QVariant> inMemoryFactoryValues_;
    // Band count, EQ graph, log spacing, cut maximum; the save rules rely on this order.
    std::array<QPointer<QObject>, 4> eqStateControls_;
    QHash<QObject*, QStringList> controlKeyIndex_;
    QSet<QObject*> watchedControls_;
    QHash<QObject*, int> controlRoles_;
    QHash<QString, QWidget*> keyToWidget_;
    QHash<QObject*, QObject*> linkBoxes_;
    std::vector<LinkedPair> linkedPairs_;
    QPointer<SettingsEditorWidget> editor_;
    QHash<QString, qint64> eqEditSerials_;
    QSet<QString> eqEditedKeys_;
    QString eqEditGroup_;
    ProfileChangeReadinessHook profileChangeReadinessHook_;
    SnapshotEqTreatmentProvider snapshotEqTreatmentProvider_;
    WriteFailureNotice writeFailureNotice_ = WriteFailureNotice::Notify;
    bool profileSavingPaused_ = false;
    int profileOperations_ = 0;
    int simRecordDepth_ = 0;
    QStringList pendingSimRecords_;
    std::vector<QObject*>* changeRecorder_ = nullptr;
    QSet<QObject*> comboIndexChanged_;
    // Controls edited while profile saving was paused, and the profile they were edited for.
    QSet<QObject*> heldBackEdits_;
    QString heldBackProfile_;

    // The connections watchControl made for each watched control, so that a control can be
    // watched afresh when it becomes (or stops being) an EQ-state control.
    QHash<QObject*, QList<QMetaObject::Connection>> watchConnections_;

    // ---- Profile management, editor commits, crash-context record ---------------------------
    // (settings_controller_management.cpp, settings_controller_editor_commit.cpp,
    // crash_context_record.cpp)
public:
    // What the profile editor's commits are for: the active profile (0) or another stored one (1).
    struct EditTargetResolution
    {
        std::int32_t isOtherProfile = 0;
        bool valid = false;
    };

    // The value property of a control and the properties that bound its values (range, mask,
    // decimals), for the kinds that have them; restores put these before the value.
    struct RangeKeys
    {
        QString valueProperty;
        QStringList related;
    };
    static std::optional<RangeKeys> rangeKeysFor(const QWidget* widget);

    // The active profile's values as one JSON object for crash reports: {} without a store or an
    // active profile. Reads widgets: GUI thread only, never from a crash.
    QJsonObject profileRecordJson() const;

    // 0 added, 1 source not shown or gone, 2 invalid name, 3 name taken, 4 name reserved, 5 busy,
    // 6 write failed.
    std::uint8_t addProfileFromCopy(const QString& newName, const QString& source, const QStringList& reservedNames);
    bool copyProfile(const QString& from, const QString& to);
    // The store only; the widgets keep what they show.
    bool resetProfileToFactory(const QString& name);
    // 0 deleted, 1 not possible, 2 busy, 3 write failed. extraKeys go in the same transaction.
    std::uint8_t deleteProfile(const QString& name, const QStringList& extraKeys);
    // Test seam, as setActiveProfileForTesting: start-up names the profile that cannot be deleted.
    void setPreferredProfileForTesting(const QString& name) { preferredProfile_ = name; }

private:
    bool resetAllSettings(vantorel::calibration::CalibrationReset calibration, const std::function<void()>& onAdmitted);
    bool editorShowsProfile(const QString& name) const;
    bool editorHasPendingEditsFor(const QString& name) const;

    EditTargetResolution resolveEditTarget(const SettingsTreeModel::EditTarget& target) const;
    EditTargetResolution resolveEditTargetForCommit(const SettingsTreeModel::EditTarget& target) const;
    bool commitEditorMutation(const SettingsTreeModel::Mutation& mutation);
    SettingsTreeModel::CommitResult commitEditorValues(const SettingsTreeModel::EditTarget& target,
                                                       const QMap<QString, QVariant>& values);
    // Checks another profile's linked pairs against the commit and adds each committed value's
    // partner to converted and projected, so that a pair stays equal while its link is on.
    bool validateLinkedPairs(QMap<QString, QVariant>& converted, const QMap<QString, QVariant>& stored,
                             const QMap<QString, QVariant>& factory, QMap<QString, QVariant>& projected) const;
    // The value keys (relative to a profile group) of the linked pairs whose controls all live.
    struct LinkedPairKeys
    {
        QString link;
        QString first;
        QString second;
    };
    std::vector<LinkedPairKeys> linkedPairKeys() const;
    // With its link on (the group's value, else the factory's), the second control of a pair
    // takes the first's value, as the window gives it; the second's stored value is in force
    // nowhere. Sets that value for each second control the values hold.
    void alignLinkedValues(QMap<QString, QVariant>& values) const;
    // Whether the key is a second control's, whose value in force alignLinkedValues may give.
    bool takesLinkedValue(const QString& key) const;
    static bool sameLinkedValue(const QVariant& a, const QVariant& b);
    // For the length of an operation that looks up the owners of many keys: the bound controls'
    // keys worked out once, so that widgetForKey costs a few hash lookups instead of a walk over
    // every control. The controls must keep their keys meanwhile.
    class KeyOwnerScope
    {
    public:
        explicit KeyOwnerScope(const SettingsController& controller);
        ~KeyOwnerScope();
        KeyOwnerScope(const KeyOwnerScope&) = delete;
        KeyOwnerScope& operator=(const KeyOwnerScope&) = delete;

    private:
        const SettingsController& controller_;
        const QHash<QString, QWidget*>* earlier_;
        QHash<QString, QWidget*> owners_;
    };
    mutable const QHash<QString, QWidget*>* keyOwners_ = nullptr;

    // Whether a value stored under a profile-relative key equals the captured one, as the owning
    // widget reads it back.
    bool storedValueMatchesCapture(const QString& key, const QVariant& stored, const QVariant& captured) const;
};
