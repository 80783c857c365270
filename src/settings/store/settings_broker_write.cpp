// SettingsBroker: the transactional writer, the discard hook consultation, the commit target rule
// and the tidy and check steps every commit runs.

#include "settings/store/settings_broker.h"

#include "app/core/logger.h"
#include "settings/store/checked_store_sync.h"
#include "settings/store/key_paths.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_store_editing.h"
#include "settings/store/widget_settings_keys.h"

#include <QLineEdit>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

void closeAllGroups(QSettings& store)
{
    while (!store.group().isEmpty())
        store.endGroup();
}

// Clears what is left of a group without live keys; a backend such as the Windows registry can
// keep a group after its last key is gone. QSettings::remove also deletes a value stored at the
// path itself, so that value is read first and put back afterwards.
void pruneEmptyGroup(QSettings& store, const QString& path)
{
    std::optional<QVariant> valueAtPath;
    if (store.contains(path))
        valueAtPath = store.value(path);
    store.remove(path);
    if (valueAtPath)
        store.setValue(path, *valueAtPath);
}

// Prunes each child group that liveGroups does not name and descends only into the live ones.
// Names in liveGroups are full paths, like the ones built here: with path p, children a and b, and
// only p/a live, it recurses into p/a and prunes p/b.
void pruneEmptyChildGroups(QSettings& store, const QString& path, const QSet<QString>& liveGroups)
{
    store.beginGroup(path);
    const QStringList children = store.childGroups();
    store.endGroup();
    for (const QString& child : children) {
        const QString childPath = path + QLatin1Char('/') + child;
        if (liveGroups.contains(childPath))
            pruneEmptyChildGroups(store, childPath, liveGroups);
        else
            pruneEmptyGroup(store, childPath);
    }
}

} // namespace

void SettingsBroker::setSyncFailureInjectorForTesting(SyncFailureInjector injector)
{
    syncFailureInjector_ = std::move(injector);
}

// Opens a second QSettings on the same settings, so a write step can open groups without
// disturbing the caller's object. A store built from an organisation name is rebuilt the same way,
// because one opened by file name alone would lose its fallback files.
std::unique_ptr<QSettings> SettingsBroker::makeScratchStore() const
{
    if (!store_->organizationName().isEmpty())
        return std::make_unique<QSettings>(store_->format(), store_->scope(), store_->organizationName(),
                                           store_->applicationName());
    return std::make_unique<QSettings>(store_->fileName(), store_->format());
}

// Runs one write step on a scratch store, then either syncs it or puts the snapshot back. The
// order matters: arguments are checked and discard handlers consulted before the first write,
// snapshots are taken before the step, and tidying precedes verification so that entries it drops
// do not count as written. Once the step has run, every false return has passed through the
// rollback.
bool SettingsBroker::writeTransaction(const QString& group, CommitScope scope, const WriteStep& writeStep,
                                      const QStringList& keepKeys, const QStringList& discardTargets)
{
    if (!store_ || !writeStep)
        return false;
    const QString openGroup = store_->group();
    // A store-wide commit must start at the root, since its snapshot and its clearing would
    // otherwise be relative to the caller's open group. A group commit needs a name, or it would
    // cover everything.
    if ((scope == CommitScope::Store && !openGroup.isEmpty()) || (scope == CommitScope::Group && group.isEmpty()))
        return false;

    QStringList preserved;
    if (scope == CommitScope::Store) {
        preserved = preservedKeys(keepKeys);
        // Kept keys may not nest with the profiles or factory areas, because parts of those areas
        // would then survive the clearing of a store-wide commit.
        for (const QString& key : preserved) {
            if (!isValidKeyPath(key) || keysNest(key, profilesGroup()) || keysNest(key, factoryGroup()))
                return false;
        }
    }

    // Handlers run before the mutex is taken and before the first write, so a refusal needs no
    // rollback. Each name is kept once: two targets inside one profile give a single signal.
    QStringList announce;
    for (const QString& target : discardTargets) {
        const std::optional<QStringList> consulted = consultDiscardHandler(target);
        if (!consulted)
            return false;
        for (const QString& name : *consulted) {
            if (!announce.contains(name))
                announce.append(name);
        }
    }

    // Declared before the scratch store so that the store is destroyed (and flushed) first.
    std::unique_lock<std::mutex> lock;
    if (scope == CommitScope::Store && settingsMutex_ != nullptr)
        lock = std::unique_lock<std::mutex>(*settingsMutex_);

    // With fallbacks on, the snapshot could include organisation-wide and system values, and a
    // rollback would write them into the user's own file. The previous setting is restored below
    // and passed on to the scratch store.
    const bool fallbacks = store_->fallbacksEnabled();
    store_->setFallbacksEnabled(false);
    if (scope == CommitScope::Group)
        store_->beginGroup(group);
    const QMap<QString, QVariant> groupSnapshot = storedValues(*store_);
    if (scope == CommitScope::Group)
        store_->endGroup();
    QMap<QString, QVariant> storeSnapshot;
    if (openGroup.isEmpty())
        storeSnapshot = scope == CommitScope::Store ? groupSnapshot : storedValues(*store_);
    store_->setFallbacksEnabled(fallbacks);

    const std::unique_ptr<QSettings> scratch = makeScratchStore();
    scratch->setFallbacksEnabled(false);
    // With a group open, store_ lists only the keys below it, so the whole-store snapshot is read
    // through the scratch store, which is still at its root. The values read through store_ are
    // laid over it by full path: open group a, group b and key c give a/b/c.
    if (!openGroup.isEmpty()) {
        storeSnapshot = storedValues(*scratch);
        const QString snapshotRoot = openGroup + QLatin1Char('/') + group + QLatin1Char('/');
        for (auto it = groupSnapshot.cbegin(); it != groupSnapshot.cend(); ++it)
            storeSnapshot.insert(snapshotRoot + it.key(), it.value());
    }
    scratch->setFallbacksEnabled(fallbacks);
    scratch->setAtomicSyncRequired(true);
    if (!openGroup.isEmpty())
        scratch->beginGroup(openGroup);

    // Every sync of the transaction is checked against the disk, and a failed one puts back the
    // file as it was before the first. (The installation identity's writes in this process go
    // through the same cached file, so they never read as a difference.)
    std::optional<CheckedStoreSync> checkedSync;
    const auto settle = [&] {
        if (!checkedSync)
            checkedSync.emplace(*scratch);
        return checkedSync->sync();
    };

    bool committed = writeStep(scratch.get());
    if (committed) {
        // Invalid entries are pruned on the way to a commit only. The rollback passes false, since
        // its aim is the earlier state and not a tidier one.
        tidyProfileAreas(*scratch, group, true);
        committed = verifyWrite(*scratch, group, scope, groupSnapshot);
    }
    if (committed)
        committed = !(syncFailureInjector_ && syncFailureInjector_(group)) && settle();

    if (committed) {
        // std::mutex is not recursive: a directly connected slot that starts another store-wide
        // commit on the same mutex would deadlock while the lock is held, so it is released before
        // the signals go out.
        if (!announce.isEmpty() && lock.owns_lock())
            lock.unlock();
        for (const QString& name : announce)
            emit backedUpProfileChanged(name);
        return true;
    }

    // Rollback. A write step may have left groups open; the snapshot is put back from the root.
    scratch->setFallbacksEnabled(false);
    closeAllGroups(*scratch);
    if (scope == CommitScope::Store) {
        clearExceptPreserved(*scratch, preserved);
        for (auto it = storeSnapshot.cbegin(); it != storeSnapshot.cend(); ++it) {
            // Under a preserved key only what has gone missing comes back: another writer may
            // have changed those keys meanwhile.
            const bool isPreserved = std::any_of(preserved.cbegin(), preserved.cend(), [&it](const QString& prefix) {
                return keyUnderPrefix(it.key(), prefix);
            });
            if (isPreserved && scratch->contains(it.key()))
                continue;
            scratch->setValue(it.key(), it.value());
        }
    } else {
        const QString target = openGroup.isEmpty() ? group : openGroup + QLatin1Char('/') + group;
        scratch->beginGroup(target);
        const QStringList keys = scratch->allKeys();
        // Removal comes before the restore because QSettings::remove also takes everything beneath
        // a key. If the step added a next to an existing a/b, removing a drops a/b as well, and
        // the next loop writes it back.
        for (const QString& key : keys) {
            if (!groupSnapshot.contains(key))
                scratch->remove(key);
        }
        for (auto it = groupSnapshot.cbegin(); it != groupSnapshot.cend(); ++it)
            scratch->setValue(it.key(), it.value());
        scratch->endGroup();
        // Outside the group only missing keys return, so a value that another writer changed
        // meanwhile stays. Fallbacks are off here; otherwise contains could find a system value
        // and hide the loss.
        for (auto it = storeSnapshot.cbegin(); it != storeSnapshot.cend(); ++it) {
            if (!scratch->contains(it.key()))
                scratch->setValue(it.key(), it.value());
        }
    }
    if (!openGroup.isEmpty())
        scratch->beginGroup(openGroup);
    tidyProfileAreas(*scratch, group, false);
    if (!openGroup.isEmpty())
        scratch->endGroup();
    // Settled here rather than when the scratch store goes, so a rollback that cannot reach the
    // disk whole still leaves the file as it was.
    settle();
    logWarning("Failed to write settings for group {}", group);
    return false;
}

// Asks the handler about the profiles the target reaches. An empty list means go ahead with
// nothing to announce, names are profiles reported as backed up, and nullopt means the write must
// not happen. The first refusal ends the loop, so later profiles are not asked.
std::optional<QStringList> SettingsBroker::consultDiscardHandler(const QString& target)
{
    if (!profileDiscardHandler_)
        return QStringList();
    if (!store_)
        return std::nullopt;
    const QString openGroup = store_->group();
    const QString fullTarget = openGroup.isEmpty() ? target : openGroup + QLatin1Char('/') + target;
    if (!fullTarget.isEmpty() && !keysNest(fullTarget, profilesGroup()))
        return QStringList();
    if (!openGroup.isEmpty())
        return std::nullopt;

    QStringList announce;
    const QStringList names = profileNames();
    for (const QString& name : names) {
        const QString profile = profileGroup(name);
        if (!target.isEmpty() && !keysNest(target, profile))
            continue;
        // The handler gets the part of the target below the profile: for profile p/work, target
        // p/work/table/width gives table/width, while p/work itself or an enclosing target gives
        // an empty string.
        const QString subPath = target.size() > profile.size() ? target.mid(profile.size() + 1) : QString();
        switch (profileDiscardHandler_(name, subPath)) {
        case ProfileDiscard::Refuse:
            return std::nullopt;
        case ProfileDiscard::ProceedBackedUp:
            announce.append(name);
            break;
        case ProfileDiscard::Proceed:
        default:
            break;
        }
    }
    return announce;
}

QStringList SettingsBroker::preservedKeys(const QStringList& keepKeys) const
{
    return reservedGroups_ + keepKeys;
}

bool SettingsBroker::nestsWithReservedGroup(const QString& key) const
{
    return std::any_of(reservedGroups_.cbegin(), reservedGroups_.cend(),
                       [&key](const QString& reserved) { return keysNest(key, reserved); });
}

bool SettingsBroker::isCommitTargetAllowed(const QString& group, const QStringList& targets,
                                           const std::vector<QWidget*>& boundWidgets, WidgetWriteIntent intent) const
{
    if (intent == WidgetWriteIntent::PlainValues && !boundWidgets.empty())
        return false;
    const QString profiles = profilesGroup();
    const bool touchesProfiles =
        isKeyWithin(group, profiles) || std::any_of(targets.cbegin(), targets.cend(), [&profiles](const QString& target) {
            return isKeyWithin(target, profiles) || isKeyWithin(profiles, target);
        });
    if (!touchesProfiles || intent == WidgetWriteIntent::PlainValues)
        return true;

    // A widget snapshot into the profiles area: exactly one profile group, with its widgets.
    if (boundWidgets.empty() || !isKeyWithin(group, profiles) || group.size() <= profiles.size())
        return false;
    const QString profileName = group.mid(profiles.size() + 1);
    if (profileName.isEmpty() || profileName.contains(QLatin1Char('/')))
        return false;
    return std::none_of(targets.cbegin(), targets.cend(), [&](const QString& target) {
        return isKeyWithin(profiles, target) || (isKeyWithin(target, profiles) && !isKeyWithin(target, group));
    });
}

// Works on the areas that the group touches, first dropping entries without a usable type when
// asked, then groups left without keys. Fallbacks are off throughout, because keys from a system
// file would make an empty area look alive.
void SettingsBroker::tidyProfileAreas(QSettings& scratch, const QString& group, bool pruneInvalid) const
{
    const SettingsFallbackGuard fallbacksOff(&scratch, kFallbacksOff);
    const QString profiles = profilesGroup();
    const QString factory = factoryGroup();
    QStringList areas;
    if (isKeyWithin(profiles, group))
        areas.append(profiles);
    else if (isKeyWithin(group, profiles))
        areas.append(profiles + QLatin1Char('/') + group.mid(profiles.size() + 1).section(QLatin1Char('/'), 0, 0));
    if (isKeyWithin(group, factory) || isKeyWithin(factory, group))
        areas.append(factory);

    for (const QString& area : areas) {
        scratch.beginGroup(area);
        QStringList keys = scratch.allKeys();
        if (pruneInvalid) {
            QStringList invalid;
            for (const QString& key : keys) {
                const int type = scratch.value(key).typeId();
                if (type == QMetaType::UnknownType || type == QMetaType::Nullptr)
                    invalid.append(key);
            }
            if (!invalid.isEmpty()) {
                removeKeysKeepingDescendants(scratch, keys, invalid);
                keys = scratch.allKeys();
            }
        }
        scratch.endGroup();

        if (keys.isEmpty()) {
            pruneEmptyGroup(scratch, area);
            continue;
        }
        // Each key marks the groups above it as live: in area p, key a/b/c gives p/a and p/a/b.
        // The last segment is the value and not a group, so a key without a slash adds nothing.
        QSet<QString> liveGroups;
        for (const QString& key : keys) {
            for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0;
                 slash = key.indexOf(QLatin1Char('/'), slash + 1))
                liveGroups.insert(area + QLatin1Char('/') + key.left(slash));
        }
        pruneEmptyChildGroups(scratch, area, liveGroups);
    }
}

bool SettingsBroker::verifyWrite(QSettings& scratch, const QString& group, CommitScope scope,
                                 const QMap<QString, QVariant>& groupSnapshot) const
{
    const SettingsFallbackGuard fallbacksOff(&scratch, kFallbacksOff);
    QStringList keys;
    if (scope == CommitScope::Group) {
        scratch.beginGroup(group);
        keys = scratch.allKeys();
        scratch.endGroup();
    } else {
        keys = scratch.allKeys();
    }

    const QString profilePrefix = profilesGroup() + QLatin1Char('/');
    const bool isOneProfile = scope == CommitScope::Group && group.startsWith(profilePrefix)
        && !group.mid(profilePrefix.size()).contains(QLatin1Char('/'));
    // Emptying a profile that held values fails the commit, while a profile that was empty before
    // may stay so.
    if (isOneProfile && keys.isEmpty() && !groupSnapshot.isEmpty())
        return false;

    // Collisions already in the snapshot are tolerated, so a store that has them can still be
    // written, but a new one fails the commit: going from {a} to {a, b} fails, from {a, b} to {a}
    // passes.
    const QSet<QString> before = keyGroupCollisions(groupSnapshot.keys());
    const QSet<QString> after = keyGroupCollisions(keys);
    return std::all_of(after.cbegin(), after.cend(), [&before](const QString& key) { return before.contains(key); });
}

void SettingsBroker::writeWidgetsIntoGroup(const std::vector<QWidget*>& widgets, const QString& group,
                                           const SettingsOptions& options)
{
    if (!store_)
        return;
    for (QWidget* widget : widgets) {
        store_->beginGroup(group + QLatin1Char('/') + widgetSettingsKey(widget));
        writeWidgetValues(widget, options);
        store_->endGroup();
    }
}

// Combines plain values, captured widgets, a replaced subtree and frozen keys into one step for
// writeTransaction. Unsuitable arguments are refused before that call; a false return from the
// step itself leads to the rollback.
bool SettingsBroker::commitSelected(const QString& group, const QMap<QString, QVariant>& values,
                                    const std::vector<QWidget*>& capturedWidgets, const SettingsOptions& options,
                                    CommitScope scope, const QSet<QString>& frozenKeys,
                                    const std::function<bool(const QMap<QString, QVariant>&)>& validator,
                                    const std::optional<SubtreeReplacement>& subtree,
                                    const std::vector<QWidget*>& boundWidgets, const QList<QString>& keepKeys)
{
    if (!store_ || group.isEmpty())
        return false;
    // The guard outlives the transaction, and writeTransaction copies the setting of store_ to the
    // scratch store, so the step and the validator read in the same fallback mode.
    const SettingsFallbackGuard fallbacks(store_, options.fallbackMode);
    const std::vector<QWidget*> captured = filterPersistedWidgets(capturedWidgets, options);

    // One line edit without acceptable input blocks the whole commit rather than losing its value.
    for (QWidget* widget : captured) {
        const auto* edit = qobject_cast<const QLineEdit*>(widget);
        if (edit != nullptr && edit->echoMode() != QLineEdit::Password
            && edit->echoMode() != QLineEdit::PasswordEchoOnEdit && !isLineEditValueStorable(edit))
            return false;
    }

    if (subtree) {
        if (subtree->group != group || !isValidKeyPath(subtree->subtree))
            return false;
        const QStringList subtreeKeys = subtree->values.keys();
        if (!std::all_of(subtreeKeys.cbegin(), subtreeKeys.cend(), isValidKeyPath))
            return false;
        // The subtree must not overlap the other keys of the commit, or the result would depend on
        // the order of the writes. With subtree a/b, both a and a/b/c are refused.
        QStringList outside = values.keys();
        for (const QString& key : frozenKeys)
            outside.append(key);
        for (QWidget* widget : captured)
            outside.append(widgetSettingsKey(widget));
        for (const QString& key : outside) {
            if (!isValidKeyPath(key) || isKeyWithin(key, subtree->subtree) || isKeyWithin(subtree->subtree, key))
                return false;
        }
    }
    QStringList discardTargets;
    if (subtree)
        discardTargets.append(subtree->group + QLatin1Char('/') + subtree->subtree);

    const WriteStep step = [&](QSettings* scratch) {
        SettingsBroker shadow(scratch, baseGroup_, nullptr);
        if (scope == CommitScope::Store) {
            clearExceptPreserved(*scratch, preservedKeys(keepKeys));
            shadow.writeWidgetsIntoGroup(captured, shadow.factoryGroup(), options);
        }

        // Frozen values are read before the subtree, plain values and widgets are written, and go
        // back after them, so none of those writes can change them. A key that is absent here is
        // removed again, which keeps its absence too.
        QMap<QString, QVariant> frozenValues;
        scratch->beginGroup(group);
        for (const QString& key : frozenKeys) {
            if (scratch->contains(key))
                frozenValues.insert(key, scratch->value(key));
        }
        if (subtree)
            writeValuesInto(*scratch, subtree->subtree, subtree->values, RestoreMode::Replace);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            scratch->setValue(it.key(), it.value());
        scratch->endGroup();

        // After the plain values, so a widget's value wins a key both name.
        shadow.writeWidgetsIntoGroup(captured, group, options);

        scratch->beginGroup(group);
        for (const QString& key : frozenKeys) {
            if (frozenValues.contains(key))
                scratch->setValue(key, frozenValues.value(key));
            else
                scratch->remove(key);
        }
        pruneStaleWidgetKeys(*scratch, boundWidgets, options, {});
        // Listed after the pruning, so a key just pruned cannot satisfy the store-wide test below.
        // With plain values {a}, a result of {a} fails that test and {a, b} passes.
        const QStringList written = scratch->allKeys();
        scratch->endGroup();

        // The validator gets the group as read back after freezing and pruning, not the values
        // passed in, and its refusal undoes the whole commit.
        if (validator && !validator(shadow.readGroupForWidgets(group, boundWidgets, options, QString())))
            return false;
        // A whole-store reset must leave the profile something of the widgets' own.
        if (scope == CommitScope::Store)
            return std::any_of(written.cbegin(), written.cend(),
                               [&values](const QString& key) { return !values.contains(key); });
        return true;
    };
    // A store-wide commit passes an empty group, so snapshot and verification cover the whole
    // store; the step still writes into the group it captured.
    return writeTransaction(scope == CommitScope::Group ? group : QString(), scope, step, keepKeys, discardTargets);
}
