#pragma once

// The one way the program reads and writes its settings store. Under its base group the broker
// keeps the factory layer ("{base}/Factory") and the profiles ("{base}/Profiles/{name}"); other
// top-level groups of the same store are plain values read and written through it.
//
// The store belongs to whoever made it (the main window); the broker only watches it, and every
// operation first checks that it still exists: a dead store makes reads return their empty or
// default result. Reads never see the organisation-wide or system-wide fallbacks.
//
// GUI thread only. The implementation is split by concern: settings_broker.cpp holds
// construction, configuration, group names and reads; settings_broker_capture.cpp the capture of
// widgets; settings_broker_ownership.cpp the reads that tell live widget keys from orphaned ones;
// settings_broker_restore.cpp and settings_broker_combo_restore.cpp the restore into widgets;
// settings_broker_write.cpp the transactional writer; settings_broker_operations.cpp the store
// operations; settings_json.cpp the reading of settings JSON documents.

#include "settings/store/load_report.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_options.h"
#include "settings/store/settings_write_kinds.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;

class SettingsBroker : public QObject
{
    Q_OBJECT

public:
    // Scope of a transactional commit.
    enum class CommitScope : int
    {
        Group = 0, // one named group
        Store = 1, // the whole store, reserved groups left alone
    };

    // A subtree of a commit's group replaced wholesale: everything under {group}/{subtree} is
    // removed and values (keys relative to subtree) are written there.
    struct SubtreeReplacement
    {
        QString group;
        QString subtree;
        QMap<QString, QVariant> values;
    };

    // The discard hook's answer for one profile a commit is about to overwrite or remove.
    enum class ProfileDiscard : int
    {
        Refuse = 0,          // refuse the whole commit
        Proceed = 1,         // let it go ahead
        ProceedBackedUp = 2, // go ahead and announce the profile through backedUpProfileChanged
    };

    using ProfileDiscardHandler = std::function<ProfileDiscard(const QString& profileName, const QString& subPath)>;

    SettingsBroker(QSettings* store, QString baseGroup, QObject* parent);

    // Top-level groups that whole-store commits leave alone, and the mutex those commits hold
    // (null: they take no lock). Not owned.
    void setReservedGroups(QStringList groups, std::mutex* mutex);
    void setProfileDiscardHandler(ProfileDiscardHandler&& handler);

    QSettings* store() const { return store_.data(); }
    const QString& baseGroup() const { return baseGroup_; }
    int profileVersion() const { return profileVersion_; }
    const QStringList& reservedGroups() const { return reservedGroups_; }
    std::mutex* settingsMutex() const { return settingsMutex_; }

    QString profilesGroup() const;
    QString factoryGroup() const;
    // Neither escaped nor validated: a name with "/" gives a deeper path, which the operations
    // that need a profile refuse themselves.
    QString profileGroup(const QString& name) const;

    // key is a full path from the store root.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Every value under a valid group path, keys relative to it; invalid or null values left out.
    QMap<QString, QVariant> readGroup(const QString& group) const;
    // The child groups of the profiles group, in the store's order.
    QStringList profileNames() const;
    bool hasFactoryCapture() const;
    // The released prefixes (first) and global prefixes (second) of the options under which the
    // profile holds at least one valid, non-null value; only keys under subPath count when it is
    // not empty. Prefixes are matched ignoring case and reported as the options spell them.
    std::pair<QStringList, QStringList> profilePrefixesWithValues(const QString& name, const SettingsOptions& options,
                                                                  const QString& subPath) const;

    // Capture: the live state of widgets as key/value pairs. Only reads the widgets.
    // One widget, keys relative to its key: its value, "state" from the saveState() its own class
    // declares, and "props/{name}" for its user property and extra properties as the options ask.
    static QVariantMap captureWidget(QObject* widget, const SettingsOptions& options);
    // The persisted widgets in list order, keys "{widget key}/{key}"; a later widget wins a key
    // two of them produce.
    static QVariantMap captureWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options);
    // Writes the widget's captured map into the group the caller opened on this broker's store
    // for that widget, first removing the keys the new values replace (a combo box's other state
    // keys, its value under "props/"). Other keys of the group stay.
    void writeWidgetValues(QObject* widget, const SettingsOptions& options) const;

    // Key ownership: which stored keys the widgets account for.
    // The orphaned keys of a valid group, relative to it and respelled canonically; empty for a
    // dead store or no widgets. Fallback-only keys are candidates; the group's own keys decide a
    // combo box's live state key.
    QSet<QString> storedOrphanedKeys(const QString& group, const std::vector<QWidget*>& widgets,
                                     const SettingsOptions& options) const;
    // The group's values with explicit keys respelled and live values converted into the exact
    // types of the widgets' properties (subgroup says where in the widgets' key space the group's
    // keys lie). Values that do not convert stay as read.
    QVariantMap readGroupForWidgets(const QString& group, const std::vector<QWidget*>& widgets,
                                    const SettingsOptions& options, const QString& subgroup) const;
    // readGroupForWidgets (with no subgroup) narrowed to the keys under the given keys, in any letter
    // case, for a caller that looks at a few widgets' keys only: the keys outside are dropped before
    // they are respelled and converted. The widgets' keys should be among the given keys.
    QVariantMap readGroupUnderKeys(const QString& group, const QStringList& keys, const std::vector<QWidget*>& widgets,
                                   const SettingsOptions& options) const;

    // Restore: stored values back into live widgets. Each widget is restored from its own group
    // ("{group}/{widget key}") in a fixed order of steps (state, user property, extra properties,
    // value), so ranges are in place before the value is set. A stored value that does not fit its
    // property is refused and logged, never applied in a converted form. Writes nothing to the
    // store; fallbacks and the widgets' signal blocking are put back before returning.
    // The profile's group; emits profileLoaded. A dead store gives an empty report and no signal.
    LoadReport loadProfile(const QString& name, const std::vector<QWidget*>& widgets, const SettingsOptions& options);
    // The factory group, reported under "__FACTORY__"; emits profileLoaded.
    LoadReport loadFactoryProfile(const std::vector<QWidget*>& widgets, const SettingsOptions& options);
    // Any group; the report's key stays empty and nothing is emitted.
    LoadReport restoreWidgets(const std::vector<QWidget*>& widgets, const QString& group,
                              const SettingsOptions& options);
    // One widget from the group the caller opened for it; whether any step applied something.
    bool restoreWidget(QObject* widget, const SettingsOptions& options, LoadReport& report);
    // The combo state key a restore reads for the box under prefix (keys "{prefix}{state key}"):
    // the most specific one the group itself holds, else one seen only through fallbacks.
    static QString storedComboStateKey(QSettings& store, const QComboBox* box, const QString& prefix);

private:
    bool restoreUserProperty(QObject* widget);
    bool restoreExtraProperties(QObject* widget, const SettingsOptions& options, LoadReport& report);
    bool restoreValue(QWidget* widget, const SettingsOptions& options, LoadReport& report);
    bool restoreComboBox(QComboBox* box, const SettingsOptions& options, LoadReport& report);

signals:
    void profileLoaded(const QString& key, const LoadReport& report);
    void profileSaved(const QString& key);
    void factoryCaptured();
    void profileResetToFactory(const QString& key, RestoreMode mode);
    void backedUpProfileChanged(const QString& key);

public:
    // ---- Transactional writes (settings_broker_write.cpp) ----------------------------------
    //
    // Every write goes through writeTransaction: the write step runs on a scratch QSettings over
    // the same store (in one process both share Qt's cache, so this object sees the writes at
    // once), the result is tidied, checked and synced, and on any failure the snapshot taken
    // before is put back and "Failed to write settings for group {}" is logged. The sync replaces
    // the file through a save file, never in place (atomic sync required), and QSettings::status()
    // decides whether it succeeded.

    // Gets the scratch store; true commits, false rolls back.
    using WriteStep = std::function<bool(QSettings*)>;
    // Test seam: a sync that fails for real needs a store that refuses writes, which tests run as
    // root cannot make. When set and answering true for the transaction's group, the sync counts
    // as failed without writing anything and the transaction rolls back.
    using SyncFailureInjector = std::function<bool(const QString& group)>;
    void setSyncFailureInjectorForTesting(SyncFailureInjector injector);

    // Which groups a save or an import may touch. A widget snapshot that touches the profiles area
    // must come with its bound widgets and stay inside exactly one profile group; plain values
    // may not come with widgets. targets are full key paths.
    bool isCommitTargetAllowed(const QString& group, const QStringList& targets,
                               const std::vector<QWidget*>& boundWidgets, WidgetWriteIntent intent) const;

    // ---- Store operations (settings_broker_operations.cpp) ----------------------------------
    //
    // Each checks its arguments, then hands one write step to writeTransaction, and emits its
    // signal after success. Refusals return false without a message; the caller reports them.

    // The factory layer replaced as a whole by a capture of the persisted widgets.
    bool captureFactoryFromSelected(const std::vector<QWidget*>& widgets, const SettingsOptions& options);

    // Plain values and the current values of the captured widgets into the group. Frozen keys
    // keep what they held; the subtree, when given, is replaced wholesale; orphaned keys of the
    // bound widgets are pruned; the validator sees the group's values for the bound widgets after
    // the write and may veto it. Subject to isCommitTargetAllowed.
    bool saveGroup(const QString& group, const QMap<QString, QVariant>& values,
                   const std::vector<QWidget*>& capturedWidgets, const SettingsOptions& options,
                   const QSet<QString>& frozenKeys, const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                   const std::optional<SubtreeReplacement>& subtree, const std::vector<QWidget*>& boundWidgets,
                   WidgetWriteIntent intent);
    bool saveValues(const QString& group, const QMap<QString, QVariant>& values, WidgetWriteIntent intent);
    // Plain values: each subtree replaced wholesale, all in one commit of group, within which
    // every subtree's group lies. The discard hook is asked about each subtree.
    bool replaceSubtrees(const QString& group, const QList<SubtreeReplacement>& subtrees);
    // A widget snapshot into the profile: the captured widgets when given (else the bound ones)
    // are written, orphaned keys are pruned against all bound widgets.
    bool saveProfile(const QString& name, const std::vector<QWidget*>& boundWidgets, const SettingsOptions& options,
                     const QSet<QString>& frozenKeys,
                     const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                     const std::optional<SubtreeReplacement>& subtree,
                     const std::optional<std::vector<QWidget*>>& capturedWidgets);

    // The source profile's live values replace the target profile (matched ignoring case; an
    // existing one only with overwrite). An empty source is a failure.
    bool copyProfile(const QString& from, const QString& to, const std::vector<QWidget*>& widgets,
                     const SettingsOptions& options, bool overwrite);
    // Every value the user holds under the source replaces the destination group, as plain values
    // or a widget snapshot (importGroupValues' rules). An empty source is a failure.
    bool copyGroup(const QString& destination, const QString& source, WidgetWriteIntent intent);
    // The factory layer's live values into the profile, merged or replacing it.
    bool resetProfileToFactory(const QString& name, const std::vector<QWidget*>& widgets,
                               const SettingsOptions& options, RestoreMode mode);

    // Removes the profile (its name matched ignoring case) and, in the same whole-store commit,
    // the keys removeKeys and the values setValues elsewhere in the store (full key paths).
    bool removeProfile(const QString& name, const QList<QString>& removeKeys, const QMap<QString, QVariant>& setValues);
    // Removes the key with everything under it; a missing key is no failure.
    bool removeValue(const QString& group, const QString& key);

    // Empties the whole store except the reserved groups and the keep keys, captures the factory
    // layer and the profile from the widgets; beforeCommit runs once the discard hook agreed.
    bool resetStoreFromWidgets(const QString& name, const std::vector<QWidget*>& widgets,
                               const SettingsOptions& options, const QList<QString>& keepKeys,
                               const std::function<void()>& beforeCommit);

    // ---- Settings JSON documents (settings_json.cpp) --------------------------------------
    // The payload of a valid document: at most 128 KiB, version 1, a payload object of valid
    // member names, and a matching digest when "hashAlg" is sha256. Needs no broker state.
    static std::optional<QJsonObject> parseSettingsJson(const QByteArray& document);

    // ---- Settings JSON export and import (settings_broker_json_exchange.cpp) ---------------
    //
    // Exports read the store (never the fallbacks) and never write it; an empty array is a
    // failure. Imports never touch widgets: they write the store in one transaction and answer
    // whether it was written; the caller reloads widgets. Every refusal is silent.

    // Every value of the group, less the full keys given.
    QByteArray exportGroupJson(const QString& group, const QSet<QString>& leftOutKeys = {}) const;
    // The group's values that belong to the widgets, explicit keys respelled, values in the exact
    // types of the widgets' properties (then as inForce gives them, keys relative to the group),
    // and the options' labels beside labelled controls; only the keys under subPath (relative to
    // it) when one is given.
    QByteArray exportWidgetGroupJson(const QString& group, const QString& subPath, const std::vector<QWidget*>& widgets,
                                     const SettingsOptions& options, const SettingsExportRules& rules,
                                     const std::function<void(QVariantMap&)>& inForce = {}) const;
    // The profile in its released form, compact, for its backup: nothing on failure, an empty
    // array when there is nothing to back up.
    std::optional<QByteArray> exportProfileJson(const QString& name, const std::vector<QWidget*>& widgets,
                                                const SettingsOptions& options, const SettingsExportRules& rules) const;

    // An import whose checks have passed, ready for commitImports; built only by the broker.
    struct PreparedImport
    {
        QString group; // empty for a whole-store commit
        QString subPath;
        QVariantMap values;
        RestoreMode mode = RestoreMode::Replace;
        QVariantMap extraValues;
        std::vector<QWidget*> widgets;
        SettingsOptions options;
        QStringList explicitKeys;
        QStringList pruneKeys;
        QStringList discardTargets;
    };

    // A payload's values into the group, without widgets.
    bool importGroupJson(const QString& group, const QJsonObject& payload, RestoreMode mode, WidgetWriteIntent intent);
    bool importGroupValues(const QString& group, const QVariantMap& values, RestoreMode mode, WidgetWriteIntent intent);
    // A document into the profile as a widget snapshot: labels dropped, released values moved
    // under their current keys, refused when it spells a widget's key in other letter case.
    // extraValues (full keys outside the profile) are written in the same transaction.
    bool importProfileJson(const QString& name, const QByteArray& document, const std::vector<QWidget*>& widgets,
                           const SettingsOptions& options, RestoreMode mode, const QVariantMap& extraValues);
    // The common import: values into group/subPath (the group may be empty for a whole-store
    // commit), extra values (relative to the group) beside them. With explicit keys, only whole
    // controls are replaced: every value lies under one of them and those keys are emptied first.
    bool importSubtreeValues(const QString& group, const QString& subPath, const QVariantMap& values, RestoreMode mode,
                             const QVariantMap& extraValues, const std::vector<QWidget*>& widgets,
                             const SettingsOptions& options, WidgetWriteIntent intent, const QStringList& explicitKeys);
    // importProfileJson's checks alone; nothing when it would refuse.
    std::optional<PreparedImport> prepareProfileJsonImport(const QString& name, const QByteArray& document,
                                                           const std::vector<QWidget*>& widgets,
                                                           const SettingsOptions& options, RestoreMode mode,
                                                           const QVariantMap& extraValues) const;
    // Prepared imports, for each whether it was written. Whole-store imports into profiles apart
    // from each other go in one commit; should it fail, each is committed alone, so one that
    // cannot be written holds back no other.
    QList<bool> commitImports(const QList<PreparedImport>& imports);

    // ---- Released-layout carry (settings_broker_carry.cpp) --------------------------------

    enum class ReleasedCarryResult : int
    {
        Failed = 0,         // nothing written, or the write failed
        NothingCarried = 1, // no value needed carrying (retired controls may have been removed)
        Carried = 2,        // released values were written under current keys
    };

    // Writes the profile's released values under today's controls where those hold no valid
    // value yet, leaving the released keys in place, and removes the keys of global controls.
    // Running it again writes nothing.
    ReleasedCarryResult carryReleasedControlGroups(const QString& name, const std::vector<QWidget*>& widgets,
                                                   const SettingsOptions& options);

private:
    // readGroupForWidgets, with the values narrowed first to those under underKeys when given.
    QVariantMap readGroupNarrowed(const QString& group, const QStringList* underKeys,
                                  const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                  const QString& subgroup) const;

    // ---- Transactional writes (settings_broker_write.cpp) ----
    friend struct SettingsBrokerTestAccess;

    // The discard hook is asked about each of discardTargets before anything is written.
    bool writeTransaction(const QString& group, CommitScope scope, const WriteStep& writeStep,
                          const QStringList& keepKeys, const QStringList& discardTargets);
    // The checks of importSubtreeValues; nothing when it would refuse.
    std::optional<PreparedImport> prepareSubtreeImport(const QString& group, const QString& subPath,
                                                       const QVariantMap& values, RestoreMode mode,
                                                       const QVariantMap& extraValues,
                                                       const std::vector<QWidget*>& widgets,
                                                       const SettingsOptions& options, WidgetWriteIntent intent,
                                                       const QStringList& explicitKeys) const;
    bool commitImport(const PreparedImport& import);
    // The profiles to announce after the commit, or nothing when the hook refuses it.
    std::optional<QStringList> consultDiscardHandler(const QString& target);
    // The reserved groups followed by the keep list.
    QStringList preservedKeys(const QStringList& keepKeys) const;
    bool nestsWithReservedGroup(const QString& key) const;
    // Removes invalid values (when asked) and groups left empty in the profile and factory areas
    // the group touches; every stored value stays.
    void tidyProfileAreas(QSettings& scratch, const QString& group, bool pruneInvalid) const;
    // A write may not empty a profile that held values, nor make a new key that is also the
    // parent group of other keys.
    bool verifyWrite(QSettings& scratch, const QString& group, CommitScope scope,
                     const QMap<QString, QVariant>& groupSnapshot) const;
    std::unique_ptr<QSettings> makeScratchStore() const;
    // The common commit of widget captures and plain values behind every save.
    bool commitSelected(const QString& group, const QMap<QString, QVariant>& values,
                        const std::vector<QWidget*>& capturedWidgets, const SettingsOptions& options, CommitScope scope,
                        const QSet<QString>& frozenKeys,
                        const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                        const std::optional<SubtreeReplacement>& subtree, const std::vector<QWidget*>& boundWidgets,
                        const QList<QString>& keepKeys);
    // For each widget (already filtered): opens "{group}/{widget key}" on this broker's store and
    // writes the widget there.
    void writeWidgetsIntoGroup(const std::vector<QWidget*>& widgets, const QString& group,
                               const SettingsOptions& options);

    // ---- Store operations (settings_broker_operations.cpp) ----
    bool commitFactoryCapture(const std::function<void(SettingsBroker&)>& capture);
    bool cloneGroup(const QString& source, const QString& destination, RestoreMode mode,
                    const std::vector<QWidget*>& widgets, const SettingsOptions& options);

    QPointer<QSettings> store_;
    QString baseGroup_;
    int profileVersion_ = 1;
    ProfileDiscardHandler profileDiscardHandler_;
    QStringList reservedGroups_;
    std::mutex* settingsMutex_ = nullptr;
    SyncFailureInjector syncFailureInjector_;
};
