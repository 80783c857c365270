// SettingsBroker: the store operations, each one write step handed to the transactional writer.

#include "settings/settings_broker.h"

#include "settings/key_paths.h"

namespace {

// The first stored profile whose name equals name ignoring case.
std::optional<QString> storedProfileName(const QStringList& names, const QString& name)
{
    for (const QString& stored : names) {
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return std::nullopt;
}

} // namespace

// Every check comes before the single write step, so a refused call changes nothing in the store.
bool SettingsBroker::removeProfile(const QString& name, const QList<QString>& removeKeys,
                                   const QMap<QString, QVariant>& setValues)
{
    // The keys used here are full paths from the root, so a store left inside a group is refused.
    if (!store_ || !store_->group().isEmpty())
        return false;
    const QStringList otherKeys = removeKeys + setValues.keys();
    for (const QString& key : otherKeys) {
        // One bad key refuses the whole call. The extra keys may not overlap the profiles, factory
        // or reserved groups, so they cannot reach another profile's values.
        if (!isValidKeyPath(key) || keysNest(key, profilesGroup()) || keysNest(key, factoryGroup())
            || nestsWithReservedGroup(key))
            return false;
    }
    const std::optional<QString> stored = storedProfileName(profileNames(), name);
    if (!stored || !isValidKeySegment(*stored))
        return false;

    // Built from the stored spelling, not the caller's: a request for "demo" removes the profile
    // stored as "Demo".
    const QString profile = profileGroup(*stored);
    return writeTransaction(
        profile, CommitScope::Store,
        [&](QSettings* scratch) {
            scratch->remove(profile);
            // Removals run before the writes, so a key named in both lists ends up with its new
            // value.
            for (const QString& key : removeKeys)
                scratch->remove(key);
            for (auto it = setValues.cbegin(); it != setValues.cend(); ++it)
                scratch->setValue(it.key(), it.value());
            return true;
        },
        {}, profile);
}

bool SettingsBroker::removeValue(const QString& group, const QString& key)
{
    if (!isValidKeyPath(group) || !isValidKeyPath(key))
        return false;
    return writeTransaction(
        group, CommitScope::Group,
        [&](QSettings* scratch) {
            // QSettings::remove also drops keys nested below key, here relative to group.
            scratch->beginGroup(group);
            scratch->remove(key);
            scratch->endGroup();
            return true;
        },
        {}, group + QLatin1Char('/') + key);
}
