// SettingsBroker: the orphaned keys stored in a group, and a group's values read for widgets.

#include "settings/store/settings_broker.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_values.h"
#include "settings/store/widget_key_ownership.h"

#include <algorithm>

// Lists the group twice and lets orphanedWidgetKeys judge with both lists. Without widgets there
// is nothing to judge ownership by, so the result is empty.
QSet<QString> SettingsBroker::storedOrphanedKeys(const QString& group, const std::vector<QWidget*>& widgets,
                                                 const SettingsOptions& options) const
{
    if (!store_ || !isValidKeyPath(group) || widgets.empty())
        return {};
    QStringList keys;
    QStringList directKeys;
    {
        const SettingsFallbackGuard guard(store_, options.fallbackMode);
        store_->beginGroup(group);
        keys = store_->allKeys();
        {
            // The second listing, taken in the same open group, holds only the user's own keys, so
            // inherited ones can be told apart. The inner block keeps this stricter mode from
            // outlasting it.
            const SettingsFallbackGuard direct(store_, kFallbacksOff);
            directKeys = store_->allKeys();
        }
        store_->endGroup();
    }
    // Respelled the way canonicaliseMapKeys spells a map, so callers such as cloneGroup can look
    // the keys up directly. The set then merges keys that end up with one spelling.
    const QStringList orphaned =
        canonicalExplicitKeys(orphanedWidgetKeys(keys, widgets, options, directKeys), widgets, options);
    return QSet<QString>(orphaned.cbegin(), orphaned.cend());
}

QVariantMap SettingsBroker::readGroupForWidgets(const QString& group, const std::vector<QWidget*>& widgets,
                                                const SettingsOptions& options, const QString& subgroup) const
{
    // A null pointer means no narrowing, which differs from an empty key list: that one matches
    // nothing and gives an empty map.
    return readGroupNarrowed(group, nullptr, widgets, options, subgroup);
}

QVariantMap SettingsBroker::readGroupUnderKeys(const QString& group, const QStringList& keys,
                                               const std::vector<QWidget*>& widgets,
                                               const SettingsOptions& options) const
{
    return readGroupNarrowed(group, &keys, widgets, options, QString());
}

QVariantMap SettingsBroker::readGroupNarrowed(const QString& group, const QStringList* underKeys,
                                              const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                              const QString& subgroup) const
{
    if (!store_ || !isValidKeyPath(group))
        return {};
    QVariantMap values;
    {
        // Fallbacks are set for the read alone; the later steps work on the map and no longer
        // touch the store.
        const SettingsFallbackGuard guard(store_, options.fallbackMode);
        values = readGroupValues(*store_, group);
    }
    if (underKeys != nullptr) {
        // Respelling changes letter case only, and whether a key is a widget's and how it converts
        // hangs on that widget's keys alone: what lies outside the keys asked for cannot change what
        // lies inside.
        QVariantMap narrowed;
        // The map is walked in key order, so inserting at the end is a correct hint and saves a
        // search. Empty prefixes are ignored and select nothing.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QString& key = it.key();
            if (std::any_of(underKeys->cbegin(), underKeys->cend(),
                            [&key](const QString& prefix) { return !prefix.isEmpty() && keyUnderPrefix(key, prefix); }))
                narrowed.insert(narrowed.cend(), key, it.value());
        }
        values = std::move(narrowed);
    }
    // Without widgets the values are returned as stored, which cloneGroup and copyGroup rely on.
    if (widgets.empty())
        return values;
    // Respelling comes first, so that coercion meets the keys in the widgets' own spelling.
    values = canonicaliseMapKeys(std::move(values), widgets, options, subgroup);
    coerceGroupValuesForWidgets(values, widgets, options, subgroup);
    return values;
}
