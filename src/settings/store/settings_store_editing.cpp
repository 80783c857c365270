/*
 * Edits and checks the flat keys of a QSettings store, relative to the group it is in when called.
 * QSettings::remove deletes a key together with everything below it, so values that must survive
 * are either stepped around, as clearLevel does, or read first and written back, as
 * removeKeysKeepingDescendants does. The functions that clear or prune on their own switch
 * fallbacks off first, because keys from fallback files would be listed but cannot be removed. The
 * remaining functions answer questions about values and keys before a write.
 */
#include "settings/store/settings_store_editing.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_options.h"
#include "settings/store/widget_key_ownership.h"
#include "settings/store/widget_settings_keys.h"

#include <QComboBox>

#include <algorithm>

namespace {

// An invalid variant and a stored nullptr both count as no value, so hasStoredValue treats such a
// key as free.
bool isNothingStored(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::UnknownType || type == QMetaType::Nullptr;
}

// The key, or one of the groups above it, is in the set (case-folded).
bool isWithinAny(const QString& foldedKey, const QSet<QString>& foldedPrefixes)
{
    QString candidate = foldedKey;
    while (true) {
        if (foldedPrefixes.contains(candidate))
            return true;
        const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return false;
        candidate.truncate(slash);
    }
}

// Walks one level of the store and recurses only into groups that lead to a kept key; other groups
// go in one call. With "A/b" preserved, group "A" is entered, "A/b" stays, "A/c" is removed and a
// group "D" goes whole. The path argument repeats the groups entered so far, since childGroups
// returns bare names while both sets hold full folded paths.
void clearLevel(QSettings& store, const QString& path, const QSet<QString>& keep, const QSet<QString>& ancestors)
{
    const auto fullPath = [&path](const QString& child) {
        return path.isEmpty() ? child : path + QLatin1Char('/') + child;
    };
    const QStringList groups = store.childGroups();
    for (const QString& child : groups) {
        const QString folded = fullPath(child).toCaseFolded();
        if (isWithinAny(folded, keep))
            continue;
        if (ancestors.contains(folded)) {
            store.beginGroup(child);
            clearLevel(store, fullPath(child), keep, ancestors);
            store.endGroup();
        } else {
            store.remove(child);
        }
    }
    const QStringList keys = store.childKeys();
    for (const QString& child : keys) {
        const QString folded = fullPath(child).toCaseFolded();
        // A key can hold a value and be a group too. Removing the value of an ancestor would take
        // the kept keys below it along, so that value stays.
        if (!isWithinAny(folded, keep) && !ancestors.contains(folded))
            store.remove(child);
    }
}

} // namespace

void writeValuesInto(QSettings& store, const QString& subgroup, const QMap<QString, QVariant>& values,
                     RestoreMode mode)
{
    if (!subgroup.isEmpty())
        store.beginGroup(subgroup);
    // Removing the empty key empties the current group, which is the whole store when subgroup is
    // empty and the caller has opened no group.
    if (mode == RestoreMode::Replace)
        store.remove(QString());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Merge fills gaps only: a key that already holds a value keeps it, while one that holds a
        // null is written.
        if (mode == RestoreMode::Merge && hasStoredValue(store, it.key()))
            continue;
        store.setValue(it.key(), it.value());
    }
    if (!subgroup.isEmpty())
        store.endGroup();
}

bool hasStoredValue(QSettings& store, const QString& key)
{
    return store.contains(key) && !isNothingStored(store.value(key));
}

namespace {

// Looks for unpaired UTF-16 surrogates, which have no valid UTF-8 form and so would not survive
// being saved as text. Lists and maps are searched at every depth, map keys included; types not
// listed here pass.
bool holdsOnlyWholeCharacters(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return QStringView(value.toString()).isValidUtf16();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList elements = value.toList();
        return std::all_of(elements.cbegin(), elements.cend(), holdsOnlyWholeCharacters);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap members = value.toMap();
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            if (!QStringView(it.key()).isValidUtf16() || !holdsOnlyWholeCharacters(it.value()))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

} // namespace

bool readsBackAsStored(const QVariant& value)
{
    const int type = value.metaType().id();
    // QSettings writes an empty list to an INI file as an invalid value, so it would come back as
    // a null variant. Only the outermost list is tested for this.
    if ((type == QMetaType::QStringList || type == QMetaType::QVariantList) && value.toList().isEmpty())
        return false;
    return holdsOnlyWholeCharacters(value);
}

void removeKeysKeepingDescendants(QSettings& store, const QStringList& allKeys, const QStringList& keysToRemove)
{
    if (keysToRemove.isEmpty())
        return;
    const QSet<QString> removed(keysToRemove.cbegin(), keysToRemove.cend());
    // Must be filled before the first removal, while the values still exist. For the keys "a",
    // "a/b" and "a/c" with "a" and "a/b" to remove, only "a/c" is kept, goes down with "a" and is
    // written back below.
    QMap<QString, QVariant> kept;
    for (const QString& key : allKeys) {
        if (removed.contains(key))
            continue;
        for (const QString& prefix : keysToRemove) {
            if (keyUnderPrefix(key, prefix)) {
                kept.insert(key, store.value(key));
                break;
            }
        }
    }
    for (const QString& key : keysToRemove)
        store.remove(key);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        store.setValue(it.key(), it.value());
}

void clearExceptPreserved(QSettings& store, const QStringList& preserved)
{
    const SettingsFallbackGuard fallbacksOff(&store, kFallbacksOff);
    QSet<QString> keep;
    QSet<QString> ancestors;
    for (const QString& key : preserved) {
        const QString folded = key.toCaseFolded();
        keep.insert(folded);
        // Collects each group above a preserved key: "a/b/c" adds "a" and "a/b". The loop ends
        // when indexOf returns -1.
        for (qsizetype slash = folded.indexOf(QLatin1Char('/')); slash > 0;
             slash = folded.indexOf(QLatin1Char('/'), slash + 1))
            ancestors.insert(folded.left(slash));
    }
    clearLevel(store, QString(), keep, ancestors);
}

// Returns the folded form of each key that is also a group of another, whatever the letter case.
// Keys that differ only in case do not collide by that alone.
QSet<QString> keyGroupCollisions(const QStringList& keys)
{
    // A key is a group of another exactly when some key starts with it and "/"; in sorted order
    // those keys follow the first key at or after "{key}/". One search per key rather than one
    // lookup per "/" of every key: whole-store commits check thousands of keys.
    QStringList folded;
    folded.reserve(keys.size());
    for (const QString& key : keys)
        folded.append(key.toCaseFolded());
    std::sort(folded.begin(), folded.end());
    QSet<QString> collisions;
    for (const QString& key : folded) {
        if (key.isEmpty())
            continue;
        const QString group = key + QLatin1Char('/');
        // Looking at the next key would not do: "a", "a-b" and "a/x" sort in this order because
        // "-" comes before "/". The search for "a/" skips "a-b" and lands on "a/x".
        const auto below = std::lower_bound(folded.cbegin(), folded.cend(), group);
        if (below != folded.cend() && below->startsWith(group))
            collisions.insert(key);
    }
    return collisions;
}

void removeKeysUnderPrefix(QSettings& store, const QString& prefix)
{
    // QSettings::remove of the empty key would empty the whole group.
    if (prefix.isEmpty())
        return;
    const SettingsFallbackGuard fallbacksOff(&store, kFallbacksOff);
    store.remove(prefix);
    // Removes what keyUnderPrefix still matches after the call above. allKeys returns a list of
    // its own, so removing during the loop is fine.
    for (const QString& key : store.allKeys()) {
        if (keyUnderPrefix(key, prefix))
            store.remove(key);
    }
}

// Sets no fallback guard, so the store's current setting decides whether values from fallback
// files are included.
QMap<QString, QVariant> storedValues(QSettings& store)
{
    QMap<QString, QVariant> values;
    for (const QString& key : store.allKeys())
        values.insert(key, store.value(key));
    return values;
}

void pruneStaleWidgetKeys(QSettings& store, const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                          const QStringList& limitPrefixes)
{
    const SettingsFallbackGuard fallbacksOff(&store, kFallbacksOff);
    const QStringList keys = store.allKeys();
    QStringList stale;
    for (const QString& key : orphanedWidgetKeys(keys, widgets, options, {})) {
        // Values of the released layout wait for their carry.
        if (matchesReleasedGroupList(key, options))
            continue;
        // An empty limitPrefixes means no limit; otherwise a stale key must lie under at least one
        // of the prefixes.
        if (!limitPrefixes.isEmpty()
            && std::none_of(limitPrefixes.cbegin(), limitPrefixes.cend(),
                            [&key](const QString& prefix) { return keyUnderPrefix(key, prefix); }))
            continue;
        stale.append(key);
    }
    // Gets the full key list, not just the stale one, so that a key still in use below a stale key
    // is put back.
    removeKeysKeepingDescendants(store, keys, stale);
}

// Tells whether the targets would write a combo box state under a different state key than the one
// the store holds for that box. Targets are full keys that begin with group and are matched
// case-sensitively.
bool comboStateConflict(QSettings& store, const QString& group, const QStringList& targets,
                        const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    const QSet<QString> targeted(targets.cbegin(), targets.cend());
    for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const auto* box = qobject_cast<const QComboBox*>(widget);
        const QString key = widgetSettingsKey(widget);
        if (box == nullptr || key.isEmpty())
            continue;
        const QString prefix = group + QLatin1Char('/') + key + QLatin1Char('/');
        QStringList written;
        for (const QString& stateKey : comboStateKeys()) {
            if (targeted.contains(prefix + stateKey))
                written.append(stateKey);
        }
        if (written.isEmpty())
            continue;
        const QString stored = SettingsBroker::storedComboStateKey(store, box, prefix);
        // Nothing stored means nothing to contradict. One differing state key is enough for a
        // conflict, even when the stored one is among the targets as well.
        if (!stored.isEmpty()
            && std::any_of(written.cbegin(), written.cend(), [&stored](const QString& k) { return k != stored; }))
            return true;
    }
    return false;
}
