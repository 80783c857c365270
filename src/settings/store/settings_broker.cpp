// SettingsBroker: construction, configuration, group names and reads.

#include "settings/store/settings_broker.h"

#include "settings/store/key_paths.h"
#include "settings/store/released_carry.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_values.h"
#include "settings/store/settings_layout.h"

#include <QSet>

#include <optional>

// store_ is a QPointer and turns null when the store's owner deletes it, which is what the null
// checks in the reads rely on.
SettingsBroker::SettingsBroker(QSettings* store, QString baseGroup, QObject* parent)
    : QObject(parent)
    , store_(store)
    , baseGroup_(std::move(baseGroup))
{
    // Queued connections and QVariant carry both; registering once per process is enough.
    static const bool registered = [] {
        qRegisterMetaType<LoadReport>();
        qRegisterMetaType<RestoreMode>();
        return true;
    }();
    Q_UNUSED(registered);
}

void SettingsBroker::setReservedGroups(QStringList groups, std::mutex* mutex)
{
    reservedGroups_ = std::move(groups);
    settingsMutex_ = mutex;
}

void SettingsBroker::setProfileDiscardHandler(ProfileDiscardHandler&& handler)
{
    profileDiscardHandler_ = std::move(handler);
}

QString SettingsBroker::profilesGroup() const
{
    return baseGroup_ + QLatin1Char('/') + QLatin1String(kProfilesGroupName);
}

QString SettingsBroker::factoryGroup() const
{
    return baseGroup_ + QLatin1Char('/') + QLatin1String(kFactoryGroupName);
}

QString SettingsBroker::profileGroup(const QString& name) const
{
    return profilesGroup() + QLatin1Char('/') + name;
}

QVariant SettingsBroker::value(const QString& key, const QVariant& defaultValue) const
{
    if (!store_)
        return defaultValue;
    // Must stand before the read and live until the return: with fallbacks on, a key missing from
    // the user's own settings could be answered from organisation-wide ones instead of by
    // defaultValue.
    const SettingsFallbackGuard guard(store_, kFallbacksOff);
    return store_->value(key, defaultValue);
}

QMap<QString, QVariant> SettingsBroker::readGroup(const QString& group) const
{
    // An invalid path and a dead store give the same empty map as a group without values.
    if (!store_ || !isValidKeyPath(group))
        return {};
    const SettingsFallbackGuard guard(store_, kFallbacksOff);
    return readGroupValues(*store_, group);
}

QStringList SettingsBroker::profileNames() const
{
    if (!store_)
        return {};
    const SettingsFallbackGuard guard(store_, kFallbacksOff);
    // The store is shared, so each beginGroup() needs its endGroup(): a group left open would
    // shift every later path. childGroups() lists direct children only, which are the profile
    // names.
    store_->beginGroup(profilesGroup());
    QStringList names = store_->childGroups();
    store_->endGroup();
    return names;
}

bool SettingsBroker::hasFactoryCapture() const
{
    if (!store_)
        return false;
    // A factory group that only a fallback file holds is not this user's capture.
    const SettingsFallbackGuard guard(store_, kFallbacksOff);
    store_->beginGroup(factoryGroup());
    // Both are asked because childGroups() does not report keys that lie directly in the group.
    const bool captured = !store_->childGroups().isEmpty() || !store_->childKeys().isEmpty();
    store_->endGroup();
    return captured;
}

std::pair<QStringList, QStringList> SettingsBroker::profilePrefixesWithValues(const QString& name,
                                                                             const SettingsOptions& options,
                                                                             const QString& subPath) const
{
    // profileGroup() does not check the name, so it is done here before a path is built from it.
    // With no prefixes to look for, the keys are not even listed.
    if (!store_ || !isValidKeySegment(name)
        || (options.releasedGroups.isEmpty() && options.globalKeyPrefixes.isEmpty()))
        return {};

    PrefixPresenceSearch search(options);
    const SettingsFallbackGuard guard(store_, kFallbacksOff);
    store_->beginGroup(profileGroup(name));
    // allKeys() includes nested keys and gives them relative to the open group, so they compare
    // directly with subPath and the prefixes.
    const QStringList keys = store_->allKeys();
    for (const QString& key : keys) {
        // Leaves the loop rather than the method, so that endGroup() still runs.
        if (search.complete())
            break;
        if (!subPath.isEmpty() && !keyUnderPrefix(key, subPath))
            continue;
        // The value is read only for a key that would find a prefix.
        const QStringList hits = search.pendingPrefixesOf(key);
        // An unusable value leaves its prefixes pending, so a later key under the same prefix can
        // still find them.
        if (!hits.isEmpty() && isUsableStoredValue(store_->value(key)))
            search.markFound(hits);
    }
    store_->endGroup();
    return search.result();
}
