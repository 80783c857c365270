// SettingsBroker: the store operations, each one write step handed to the transactional writer.

#include "settings/store/settings_broker.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_store_editing.h"
#include "settings/store/stored_profile_name.h"
#include "settings/store/widget_key_ownership.h"
#include "settings/store/widget_settings_keys.h"

#include <QMetaType>

#include <algorithm>
#include <optional>

namespace {

// A value as the store's text format reads it back: a scalar as its text, a list as the texts
// of its items. Empty for what that format keeps in another form (bytes, typed variants).
std::optional<QStringList> storedTextForm(const QVariant& value)
{
    // Only types whose text is certain count: an int 5 gives "5" and a bool true gives "true". A
    // byte array, date or other type gives no text, and that alone ends the comparison in
    // storedAsWritten with a no.
    const auto scalarText = [](const QVariant& scalar) -> std::optional<QString> {
        switch (scalar.typeId()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return scalar.toString();
        default:
            return std::nullopt;
        }
    };
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // One item without a scalar text, such as a nested list, rejects the whole list, since a
    // partial list could match a different value by accident.
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList texts;
        for (const QVariant& item : value.toList()) {
            const std::optional<QString> text = scalarText(item);
            if (!text)
                return std::nullopt;
            texts.append(*text);
        }
        return texts;
    }
    // A lone scalar becomes a one-item list, so the text "a" and the list ["a"] compare as equal;
    // the INI format reads a one-item list back as a plain string.
    if (const std::optional<QString> text = scalarText(value))
        return QStringList{*text};
    return std::nullopt;
}

// Whether the value read from the store is the one a write of `written` would leave there. Only
// a sure match counts: anything unsure answers no, and the caller writes.
bool storedAsWritten(const QVariant& stored, const QVariant& written)
{
    // Equal types are compared directly. Otherwise the text forms decide: a stored "5" matches a
    // written int 5, since both become ["5"]. An empty stored list of another type than the
    // written one is no sure match and answers no, which costs at most an extra write.
    if (stored.metaType() == written.metaType())
        return stored == written;
    const std::optional<QStringList> storedText = storedTextForm(stored);
    return storedText && !storedText->isEmpty() && storedText == storedTextForm(written);
}

// Whether the group holds exactly these values, no key more or less.
bool groupHoldsExactly(QSettings& store, const QString& group, const QVariantMap& values)
{
    // The group path is absolute, so with a group already open beginGroup would look in a nested
    // place. Answering no is harmless here: the caller goes on to write.
    if (!store.group().isEmpty())
        return false;
    // With fallbacks on, a system-wide value could make the group look complete although the
    // user's own store lacks the key.
    const SettingsFallbackGuard fallbacks(&store, kFallbacksOff);
    store.beginGroup(group);
    // allKeys lists nested keys too, relative to the group, which is the form the map's keys must
    // have. Equal counts plus every stored key found in the map prove equal key sets: stored {a,
    // b} against {a, c} has the same size but fails at b.
    const QStringList keys = store.allKeys();
    bool same = keys.size() == values.size();
    for (qsizetype i = 0; same && i < keys.size(); ++i) {
        const auto written = values.constFind(keys.at(i));
        same = written != values.cend() && storedAsWritten(store.value(keys.at(i)), written.value());
    }
    store.endGroup();
    return same;
}

} // namespace

// Everything is checked first, then the profile, the extra removals and the new values go into one
// transaction, so the store never holds a removed profile beside settings that still refer to it.
bool SettingsBroker::removeProfile(const QString& name, const QList<QString>& removeKeys,
                                   const QMap<QString, QVariant>& setValues)
{
    if (!store_ || !store_->group().isEmpty())
        return false;
    // Removed and set keys pass the same test, and one bad key refuses the whole call before the
    // transaction starts. A key that nests with the profiles, factory or reserved groups could
    // otherwise delete or overwrite far more than the one profile named.
    const QStringList otherKeys = removeKeys + setValues.keys();
    for (const QString& key : otherKeys) {
        if (!isValidKeyPath(key) || keysNest(key, profilesGroup()) || keysNest(key, factoryGroup())
            || nestsWithReservedGroup(key))
            return false;
    }
    // The name is looked up among the stored profiles and the stored spelling is used from here
    // on, so the removal hits the group that exists. An unknown name returns false and writes
    // nothing.
    const std::optional<QString> stored = storedProfileName(profileNames(), name);
    if (!stored || !isValidKeySegment(*stored))
        return false;

    const QString profile = profileGroup(*stored);
    // The scope is the store, not the profile's group, because the other keys lie outside that
    // group.
    return writeTransaction(
        profile, CommitScope::Store,
        [&](QSettings* scratch) {
            // Order matters: removals run before the new values. QSettings::remove also takes
            // everything beneath a key, so with "ui" in removeKeys and "ui/page" in setValues the
            // page value survives only because it is written last.
            scratch->remove(profile);
            for (const QString& key : removeKeys)
                scratch->remove(key);
            for (auto it = setValues.cbegin(); it != setValues.cend(); ++it)
                scratch->setValue(it.key(), it.value());
            return true;
        },
        {}, {profile});
}

bool SettingsBroker::removeValue(const QString& group, const QString& key)
{
    // QSettings::remove with an empty key clears the whole open group, so the key must be a proper
    // path before it reaches the scratch store.
    if (!isValidKeyPath(group) || !isValidKeyPath(key))
        return false;
    // Removal takes the key and anything stored beneath it. Whether the key exists is not asked
    // here, so an absent key still goes through the transaction.
    return writeTransaction(
        group, CommitScope::Group,
        [&](QSettings* scratch) {
            scratch->beginGroup(group);
            scratch->remove(key);
            scratch->endGroup();
            return true;
        },
        {}, {group + QLatin1Char('/') + key});
}

// The signal tells that the factory group now matches the widgets, not that a write took place: it
// is emitted also when the comparison finds nothing to change. A failed commit emits nothing.
bool SettingsBroker::captureFactoryFromSelected(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    const std::vector<QWidget*> persisted = filterPersistedWidgets(widgets, options);
    if (!store_)
        return false;
    // The capture is the same at almost every start: the file is rewritten and synced only when
    // it would change.
    const bool captured = groupHoldsExactly(*store_, factoryGroup(), captureWidgets(persisted, options))
                          || commitFactoryCapture([&persisted, &options](SettingsBroker& broker) {
        // The writing must go through the broker passed in, which works on the scratch store;
        // calling writeWidgetsIntoGroup on this object would bypass the transaction.
        broker.writeWidgetsIntoGroup(persisted, broker.factoryGroup(), options);
    });
    if (captured)
        emit factoryCaptured();
    return captured;
}

bool SettingsBroker::commitFactoryCapture(const std::function<void(SettingsBroker&)>& capture)
{
    // Replaced as a whole, so keys of widgets that no longer exist do not survive a capture.
    return writeTransaction(
        factoryGroup(), CommitScope::Group,
        [this, &capture](QSettings* scratch) {
            scratch->remove(factoryGroup());
            // The shadow broker lives only for this step and gets the same base group, so paths
            // built from it name the same places in the scratch store. The callback returns
            // nothing and so cannot call off the commit.
            SettingsBroker shadow(scratch, baseGroup_, nullptr);
            capture(shadow);
            return true;
        },
        {}, {});
}

// Lists the full path of every key the save would touch, has the target rule judge them together,
// and only then commits. A path left out of the list would be written without having been judged,
// so a new kind of input must add its targets here as well.
bool SettingsBroker::saveGroup(const QString& group, const QMap<QString, QVariant>& values,
                               const std::vector<QWidget*>& capturedWidgets, const SettingsOptions& options,
                               const QSet<QString>& frozenKeys,
                               const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                               const std::optional<SubtreeReplacement>& subtree,
                               const std::vector<QWidget*>& boundWidgets, WidgetWriteIntent intent)
{
    // Targets are full paths: group "a" with the value key "x/y" gives "a/x/y".
    QStringList targets;
    const QString prefix = group + QLatin1Char('/');
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        targets.append(prefix + it.key());
    for (const QString& key : frozenKeys)
        targets.append(prefix + key);
    // Null entries are skipped, as no key can be derived from them.
    for (QWidget* widget : capturedWidgets) {
        if (widget != nullptr)
            targets.append(prefix + widgetSettingsKey(widget));
    }
    // A subtree names its own group, which need not be the group saved, so its target is built
    // without the common prefix.
    if (subtree)
        targets.append(subtree->group + QLatin1Char('/') + subtree->subtree);
    if (!isCommitTargetAllowed(group, targets, boundWidgets, intent))
        return false;
    return commitSelected(group, values, capturedWidgets, options, CommitScope::Group, frozenKeys, validator, subtree,
                          boundWidgets, {});
}

// No widgets are passed, so nothing is captured or bound, and the target rule has only the value
// keys and the intent to go by.
bool SettingsBroker::saveValues(const QString& group, const QMap<QString, QVariant>& values, WidgetWriteIntent intent)
{
    return saveGroup(group, values, {}, SettingsOptions(), {}, {}, std::nullopt, {}, intent);
}

bool SettingsBroker::replaceSubtrees(const QString& group, const QList<SubtreeReplacement>& subtrees)
{
    if (!store_ || !isValidKeyPath(group) || subtrees.isEmpty())
        return false;
    // All subtrees are checked before the first is written. Each must lie within the group,
    // because the transaction is opened for that group alone. A subtree without values passes.
    for (const SubtreeReplacement& subtree : subtrees) {
        if (!isValidKeyPath(subtree.group) || !isKeyWithin(subtree.group, group) || !isValidKeyPath(subtree.subtree))
            return false;
        const QStringList keys = subtree.values.keys();
        if (!std::all_of(keys.cbegin(), keys.cend(), isValidKeyPath))
            return false;
    }
    QStringList discardTargets;
    for (const SubtreeReplacement& subtree : subtrees)
        discardTargets.append(subtree.group + QLatin1Char('/') + subtree.subtree);
    return writeTransaction(
        group, CommitScope::Group,
        [&subtrees](QSettings* scratch) {
            // Entries are written in list order, so of two for the same place the later one is
            // written over the earlier. Each beginGroup is closed again before the next, as the
            // groups are given from the root.
            for (const SubtreeReplacement& subtree : subtrees) {
                scratch->beginGroup(subtree.group);
                writeValuesInto(*scratch, subtree.subtree, subtree.values, RestoreMode::Replace);
                scratch->endGroup();
            }
            return true;
        },
        {}, discardTargets);
}

// Without capturedWidgets every bound widget is captured; an empty list given there captures none.
// The target rule gets the full bound list in both cases, so a partial save is judged like a full
// one.
bool SettingsBroker::saveProfile(const QString& name, const std::vector<QWidget*>& boundWidgets,
                                 const SettingsOptions& options, const QSet<QString>& frozenKeys,
                                 const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                                 const std::optional<SubtreeReplacement>& subtree,
                                 const std::optional<std::vector<QWidget*>>& capturedWidgets)
{
    // The name is left to the target rule, which refuses an empty one or a path.
    const bool saved = saveGroup(profileGroup(name), {}, capturedWidgets ? *capturedWidgets : boundWidgets, options,
                                 frozenKeys, validator, subtree, boundWidgets, WidgetWriteIntent::WidgetSnapshot);
    if (saved)
        emit profileSaved(name);
    return saved;
}

bool SettingsBroker::cloneGroup(const QString& source, const QString& destination, RestoreMode mode,
                                const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    if (!store_ || !isValidKeyPath(source) || !isValidKeyPath(destination))
        return false;
    // The target rule comes before the shortcut below, so cloning a group onto itself succeeds
    // only where writing to it is allowed.
    if (!isCommitTargetAllowed(destination, {destination}, widgets, WidgetWriteIntent::WidgetSnapshot))
        return false;
    if (source == destination)
        return true;
    const SettingsFallbackGuard fallbacks(store_, options.fallbackMode);

    // Orphaned keys of the source are never cloned.
    QMap<QString, QVariant> values = canonicaliseMapKeys(readGroupForWidgets(source, {}, SettingsOptions(), QString()),
                                                         widgets, options, QString());
    // Both sides have canonical spelling by now, the map from canonicaliseMapKeys and the set from
    // storedOrphanedKeys, so a plain remove finds each key. Without widgets the set is empty and
    // nothing is dropped.
    for (const QString& key : storedOrphanedKeys(source, widgets, options))
        values.remove(key);
    // Nothing left to clone counts as failure, so a replace cannot empty the destination.
    if (values.isEmpty())
        return false;

    // A merge leaves destination keys in place beside the cloned ones, which is where combo box
    // state can clash; a replace does not need the check.
    if (mode == RestoreMode::Merge && !widgets.empty()) {
        QStringList targets;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            targets.append(destination + QLatin1Char('/') + it.key());
        if (comboStateConflict(*store_, destination, targets, widgets, options))
            return false;
    }

    return writeTransaction(
        destination, CommitScope::Group,
        [&](QSettings* scratch) {
            // With the destination open, the empty subpath passed to writeValuesInto means the
            // group itself. Pruning needs the same open group and comes after the write, so it
            // sees the merged result.
            scratch->beginGroup(destination);
            writeValuesInto(*scratch, QString(), values, mode);
            pruneStaleWidgetKeys(*scratch, widgets, options, {});
            scratch->endGroup();
            return true;
        },
        {}, mode == RestoreMode::Replace ? QStringList{destination} : QStringList{});
}

// An existing target is written under its stored name instead of the one given, and only with
// overwrite set. A source without values makes cloneGroup fail, so the target stays as it was.
bool SettingsBroker::copyProfile(const QString& from, const QString& to, const std::vector<QWidget*>& widgets,
                                 const SettingsOptions& options, bool overwrite)
{
    if (!store_ || !isValidKeyPath(from) || !isValidKeyPath(to))
        return false;
    const std::optional<QString> existing = storedProfileName(profileNames(), to);
    if (existing && !overwrite)
        return false;
    return cloneGroup(profileGroup(from), profileGroup(existing ? *existing : to), RestoreMode::Replace, widgets,
                      options);
}

// The source is read without widgets, so values are copied as stored, with no respelling or
// conversion. An empty source is refused, or the replace would wipe the destination.
bool SettingsBroker::copyGroup(const QString& destination, const QString& source, WidgetWriteIntent intent)
{
    if (!store_ || !isValidKeyPath(destination) || !isValidKeyPath(source) || !store_->group().isEmpty())
        return false;
    // The user's own values only: a copy must not turn organisation-wide or system-wide values
    // into the user's.
    SettingsOptions userValuesOnly;
    userValuesOnly.fallbackMode = kFallbacksOff;
    const QVariantMap values = readGroupForWidgets(source, {}, userValuesOnly, QString());
    if (values.isEmpty())
        return false;
    return importGroupValues(destination, values, RestoreMode::Replace, intent);
}

// The profile name is checked through cloneGroup's path and target rules. An empty factory group
// makes the clone fail, and then no signal is sent.
bool SettingsBroker::resetProfileToFactory(const QString& name, const std::vector<QWidget*>& widgets,
                                           const SettingsOptions& options, RestoreMode mode)
{
    if (!store_)
        return false;
    const bool reset = cloneGroup(factoryGroup(), profilesGroup() + QLatin1Char('/') + name, mode, widgets, options);
    if (reset)
        emit profileResetToFactory(name, mode);
    return reset;
}

bool SettingsBroker::resetStoreFromWidgets(const QString& name, const std::vector<QWidget*>& widgets,
                                           const SettingsOptions& options, const QList<QString>& keepKeys,
                                           const std::function<void()>& beforeCommit)
{
    if (!store_ || !store_->group().isEmpty() || name.isEmpty() || widgets.empty())
        return false;
    // Asked here rather than by the writer: the announcements follow this operation's own signals.
    const std::optional<QStringList> announce = consultDiscardHandler(QString());
    // No answer from the handler means refusal, and it comes before beforeCommit runs, so a
    // refused reset has no side effects here.
    if (!announce)
        return false;
    // Runs once consent is given but before the commit, so its effects remain even if the commit
    // then fails.
    if (beforeCommit)
        beforeCommit();
    if (!commitSelected(profileGroup(name), {}, widgets, options, CommitScope::Store, {}, {}, std::nullopt, {},
                        keepKeys))
        return false;
    // Signals go out only after the commit, in a fixed order: factory, saved profile, then the
    // profiles the handler named.
    emit factoryCaptured();
    emit profileSaved(name);
    for (const QString& profile : *announce)
        emit backedUpProfileChanged(profile);
    return true;
}
