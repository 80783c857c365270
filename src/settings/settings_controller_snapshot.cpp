// Snapshot saves: the current values of bound widgets into the active profile, without
// overwriting what the user still edits in the profile editor.

#include "settings/settings_controller.h"

#include "settings/store/key_paths.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/stored_profile_name.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <algorithm>

void SettingsController::saveActiveProfileSnapshot()
{
    if (restoring_ || profileSavingPaused_ || broker_ == nullptr || broker_->store() == nullptr
        || activeProfile_.isEmpty() || boundWidgets_.empty())
        return;
    const SnapshotEqTreatment treatment =
        snapshotEqTreatmentProvider_ ? snapshotEqTreatmentProvider_() : SnapshotEqTreatment::IncludeEqState;
    // The requested set is empty, so no widget counts as requested: whatever is held back stays
    // out of the save, and no pending key of the editor is frozen or dropped.
    saveProfileSnapshot({}, SnapshotScope::AllBoundWidgets, PendingCommitPolicy::OverwritePending, std::nullopt,
                        treatment);
}

// Works in a fixed order: pick the widgets, sort the editor's pending keys into frozen and handed
// over, commit, then tidy the EQ notes, report, and drop the handed-over keys. The editor loses
// pending keys only after the commit has succeeded, so a refused save leaves them as they were.
SettingsController::SaveResult
SettingsController::saveProfileSnapshot(const QSet<QWidget*>& requested, SnapshotScope scope,
                                        PendingCommitPolicy policy,
                                        const std::optional<SettingsBroker::SubtreeReplacement>& replacement,
                                        SnapshotEqTreatment treatment)
{
    using CommitResult = SettingsTreeModel::CommitResult;
    if (profileSavingPaused_)
        return SaveResult::Paused;
    // The replacement belongs to no widget, so its path is carried separately into the write
    // results.
    QStringList replacementKeys;
    if (replacement)
        replacementKeys.append(joinGroupAndKey({replacement->group, replacement->subtree}));
    if (broker_ == nullptr || broker_->store() == nullptr || activeProfile_.isEmpty() || boundWidgets_.empty()) {
        if (!replacementKeys.isEmpty())
            emit settingsWriteResult(replacementKeys, CommitResult::Refused);
        return SaveResult::NotSaved;
    }
    const QString group = broker_->profileGroup(activeProfile_);

    // Widgets that own a pending editor edit are left to the editor unless asked for by name.
    QSet<QWidget*> held = widgetsWithPendingEdits();
    // Held EQ widgets are treated like those with a pending edit: a request by name still gets
    // them saved.
    if (treatment == SnapshotEqTreatment::HoldEqState)
        held.unite(eqStateWidgets());
    QSet<QWidget*> requestedStorable;
    std::vector<QWidget*> toSave;
    for (QWidget* widget : boundWidgets_) {
        if (scope == SnapshotScope::RequestedWidgets && !requested.contains(widget))
            continue;
        // This test comes before the request is looked at, so a requested widget whose text cannot
        // be stored is neither saved nor has its pending keys touched.
        if (!isLineEditValueStorable(widget))
            continue;
        if (requested.contains(widget))
            requestedStorable.insert(widget);
        if (held.contains(widget) && !requestedStorable.contains(widget))
            continue;
        toSave.push_back(widget);
    }
    // A replacement is not written on its own: without a widget to save it is reported as refused.
    if (toSave.empty()) {
        if (!replacementKeys.isEmpty())
            emit settingsWriteResult(replacementKeys, CommitResult::Refused);
        return SaveResult::NotSaved;
    }

    QSet<QString> frozenKeys;
    QHash<QString, qint64> handOver;
    if (editorShowsGroup(group) && !requestedStorable.isEmpty()) {
        const QStringList pendingKeys = editor_->model()->pendingValues().keys();
        const QHash<QString, qint64> serials = editor_->pendingKeysAmong(pendingKeys);
        QStringList takeOver;
        for (const QString& key : pendingKeys) {
            // An equal serial means the pending value is still the one noted. With 7 noted and 7
            // now, the key is handed over and dropped after the commit. With 9 now, it goes on to
            // the check against eqEditedKeys_, which can reject the whole save before anything is
            // written.
            if (policy == PendingCommitPolicy::PreservePending && eqEditGroup_ == group) {
                const auto noted = eqEditSerials_.constFind(key);
                const auto now = serials.constFind(key);
                if (noted != eqEditSerials_.cend() && now != serials.cend() && *noted == *now) {
                    handOver.insert(key, *now);
                    continue;
                }
                // The user changed an EQ key in the editor after the main window noted its own edit.
                if (eqEditedKeys_.contains(key))
                    return SaveResult::Rejected;
            }
            // Pending keys of widgets that were not requested stay pending and do not influence
            // this save.
            if (!requestedStorable.contains(widgetForKey(key).first))
                continue;
            // A frozen key stays pending, because it never enters handOver; a key in takeOver
            // gives way to the widget's value.
            if (policy == PendingCommitPolicy::PreservePending)
                frozenKeys.insert(key);
            else
                takeOver.append(key);
        }
        // The serials are read before the commit, so the later drop names the edits this save has
        // seen.
        if (policy == PendingCommitPolicy::OverwritePending)
            handOver = editor_->pendingKeysAmong(takeOver);
    }

    // Such a save is checked against the EQ-state rules before it is made durable.
    bool validatorRefused = false;
    // The function holds a reference to validatorRefused, a local of this call, so it must not be
    // kept beyond the commit.
    std::function<bool(const QMap<QString, QVariant>&)> validator;
    if (policy == PendingCommitPolicy::PreservePending) {
        const QVariantMap factory =
            broker_->readGroupForWidgets(broker_->factoryGroup(), boundWidgets_, options_, QString());
        validator = [this, factory, &validatorRefused](const QMap<QString, QVariant>& values) {
            const bool applicable = eqStateValuesApplicable(factory, values, 0);
            // Once set, the flag stays set even if a later call accepts its values. It lets the
            // failure branch below tell a refusal by the rules from a failed write.
            validatorRefused = validatorRefused || !applicable;
            return applicable;
        };
    }

    if (!commitProfileSnapshot(activeProfile_, toSave, frozenKeys, validator, replacement)) {
        // A refusal by the rules reports just the replacement and returns Rejected; a failed write
        // also reports the keys of the widgets and returns NotSaved.
        if (validatorRefused) {
            if (!replacementKeys.isEmpty())
                emit settingsWriteResult(replacementKeys, CommitResult::Refused);
            return SaveResult::Rejected;
        }
        reportWriteResult(group, toSave, CommitResult::Refused, replacementKeys);
        return SaveResult::NotSaved;
    }

    if (eqEditGroup_ == group) {
        const auto saved = [&toSave](QObject* control) {
            return control != nullptr && std::find(toSave.cbegin(), toSave.cend(), control) != toSave.cend();
        };
        // The edited keys are forgotten only when all three controls were in this save; with two
        // of them saved, the set stays whole.
        if (saved(eqStateControls_[0].data()) && saved(eqStateControls_[1].data()) && saved(eqStateControls_[2].data()))
            eqEditedKeys_.clear();
        // Frozen keys keep their noted serial, since their pending edit is still open. The
        // iterator advances through erase or the increment, never both.
        for (auto it = eqEditSerials_.begin(); it != eqEditSerials_.end();) {
            if (!frozenKeys.contains(it.key()) && saved(widgetForKey(it.key()).first))
                it = eqEditSerials_.erase(it);
            else
                ++it;
        }
    }
    reportWriteResult(group, toSave, CommitResult::Committed, replacementKeys);
    // Receivers of the write result may already have run, so the editor is checked again before it
    // is touched.
    if (!handOver.isEmpty() && editorShowsGroup(group))
        editor_->dropPendingKeys(handOver);
    return SaveResult::Saved;
}

bool SettingsController::commitProfileSnapshot(const QString& name, const std::vector<QWidget*>& widgets,
                                               const QSet<QString>& frozenKeys,
                                               const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                                               const std::optional<SettingsBroker::SubtreeReplacement>& replacement)
{
    if (broker_ == nullptr)
        return false;
    // Must be asked before the save: afterwards the name would be found in any case and a new
    // profile would never get its sim record.
    const bool existed = profileNameStored(name);
    if (!broker_->saveProfile(name, boundWidgets_, options_, frozenKeys, validator, replacement, widgets))
        return false;
    if (!existed)
        queueSimRecord(name);
    return true;
}

bool SettingsController::profileNameStored(const QString& name) const
{
    if (broker_ == nullptr)
        return false;
    // Every user edit asks this. Listing the profiles walks every key of every profile, while the
    // common answer, the profile under its own spelling, needs a look at its own group only.
    if (QSettings* store = broker_->store(); store != nullptr && isValidKeySegment(name)) {
        // With fallbacks on, the group could appear filled by values from another settings
        // location.
        const SettingsFallbackGuard fallbacks(store, kFallbacksOff);
        store->beginGroup(broker_->profileGroup(name));
        const bool stored = !store->childGroups().isEmpty() || !store->childKeys().isEmpty();
        store->endGroup();
        if (stored)
            return true;
    }
    // Reached when the quick look found nothing; the profile may still be stored under another
    // spelling of the name.
    const QStringList names = broker_->profileNames();
    return storedProfileName(names, name).has_value();
}

// Returns the widget whose settings key is the nearest one above the given key, and the rest of
// the key below it. For widget key "a/b" and key "a/b/c/d" the rest is "c/d". A key equal to a
// widget's own key does not count as below it. Without an owner, the result is a null widget and
// an empty string.
std::pair<QWidget*, QString> SettingsController::widgetForKey(const QString& key) const
{
    if (QWidget* direct = keyToWidget_.value(key); direct != nullptr) {
        const QString widgetKey = widgetSettingsKey(direct);
        if (widgetKey.size() < key.size() && isKeyWithin(key, widgetKey))
            return {direct, key.mid(widgetKey.size() + 1)};
    }
    // This index is present only while a KeyOwnerScope is alive; otherwise the slower walk over
    // all widgets below gives the answer.
    if (keyOwners_ != nullptr) {
        // The longest widget key that the key lies below.
        const QChar separator(QLatin1Char('/'));
        // Cutting from the right makes the first hit the longest: "a/b/c" tries "a/b", then "a".
        // The loop must end before cut reaches 0, because lastIndexOf takes a start of -1 as the
        // end of the string.
        for (qsizetype cut = key.lastIndexOf(separator); cut > 0; cut = key.lastIndexOf(separator, cut - 1)) {
            if (QWidget* owner = keyOwners_->value(key.left(cut)); owner != nullptr)
                return {owner, key.mid(cut + 1)};
        }
        return {nullptr, QString()};
    }
    QWidget* owner = nullptr;
    qsizetype ownerKeySize = -1;
    const auto consider = [&key, &owner, &ownerKeySize](QWidget* widget) {
        if (widget == nullptr)
            return;
        const QString widgetKey = widgetSettingsKey(widget);
        // The longest widget key leaves the shortest rest; an equal one never replaces the first.
        if (widgetKey.size() < key.size() && isKeyWithin(key, widgetKey) && widgetKey.size() > ownerKeySize) {
            owner = widget;
            ownerKeySize = widgetKey.size();
        }
    };
    // Bound widgets go first, so they win over an entry of keyToWidget_ with an equally long key.
    for (QWidget* widget : boundWidgets_)
        consider(widget);
    for (QWidget* widget : keyToWidget_)
        consider(widget);
    if (owner == nullptr)
        return {nullptr, QString()};
    return {owner, key.mid(ownerKeySize + 1)};
}

// Computes each widget's key once, so that many calls of widgetForKey can use hash lookups. The
// index is not updated: a widget bound during the scope is missing from it.
SettingsController::KeyOwnerScope::KeyOwnerScope(const SettingsController& controller)
    : controller_(controller)
    , earlier_(controller.keyOwners_)
{
    // The first control to claim a key keeps it, as in the walk of widgetForKey.
    const auto add = [this](QWidget* widget) {
        if (widget == nullptr)
            return;
        const QString key = widgetSettingsKey(widget);
        if (!key.isEmpty() && !owners_.contains(key))
            owners_.insert(key, widget);
    };
    for (QWidget* widget : controller.boundWidgets_)
        add(widget);
    for (QWidget* widget : std::as_const(controller.keyToWidget_))
        add(widget);
    // The controller now points into this object, which therefore has to stay in place until its
    // destructor runs.
    controller_.keyOwners_ = &owners_;
}

// Puts back the index of the enclosing scope, or null, so nested scopes must end in reverse order.
SettingsController::KeyOwnerScope::~KeyOwnerScope()
{
    controller_.keyOwners_ = earlier_;
}

// Widgets sharing one settings key yield a single entry, and those dropped by
// filterPersistedWidgets yield none.
QStringList SettingsController::settingsKeysOf(const QString& group, const std::vector<QWidget*>& widgets) const
{
    QStringList keys;
    for (QWidget* widget : filterPersistedWidgets(widgets, options_)) {
        QString key = group + QLatin1Char('/') + widgetSettingsKey(widget);
        if (!keys.contains(key))
            keys.append(std::move(key));
    }
    return keys;
}

void SettingsController::reportWriteResult(const QString& group, const std::vector<QWidget*>& widgets,
                                           SettingsTreeModel::CommitResult result, const QStringList& extraKeys)
{
    QStringList keys = settingsKeysOf(group, widgets);
    for (const QString& key : extraKeys) {
        if (!keys.contains(key))
            keys.append(key);
    }
    // No signal goes out when neither the widgets nor extraKeys yield a key.
    if (!keys.isEmpty())
        emit settingsWriteResult(keys, result);
}

// The set is empty unless the editor shows the active profile. Pending keys that no widget owns
// are passed over.
QSet<QWidget*> SettingsController::widgetsWithPendingEdits() const
{
    QSet<QWidget*> widgets;
    if (editor_.isNull() || broker_ == nullptr || activeProfile_.isEmpty()
        || !editorShowsGroup(broker_->profileGroup(activeProfile_)))
        return widgets;
    const QMap<QString, QVariant> pending = editor_->model()->pendingValues();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (QWidget* owner = widgetForKey(it.key()).first)
            widgets.insert(owner);
    }
    return widgets;
}

// The null checks must stay ahead of the calls they protect. Callers also rely on them: after a
// true result they use editor_ without testing it again.
bool SettingsController::editorShowsGroup(const QString& group) const
{
    return !editor_.isNull() && broker_ != nullptr && broker_->store() != nullptr && !activeProfile_.isEmpty()
        && editor_->model()->rootGroup() == group && group == broker_->profileGroup(activeProfile_);
}
