/*
 * Writes, clears and lists values in a QSettings store in which one path can be both a key and a
 * group above other keys. QSettings removes everything below a path along with it, so the removing
 * functions work out first what has to survive. Paths are relative to the group open on the store
 * at the time of the call. Preserved paths and collisions are compared case-folded, while the
 * store is addressed by the spelling it lists.
 */
#include "settings/settings_store_editing.h"

#include "settings/key_paths.h"
#include "settings/settings_fallback_guard.h"
#include "settings/settings_options.h"

namespace {

// Only the type is tested, so a null QString still counts as a stored value.
bool isNothingStored(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::UnknownType || type == QMetaType::Nullptr;
}

// The key, or one of the groups above it, is in the set (case-folded).
bool isWithinAny(const QString& foldedKey, const QSet<QString>& foldedPrefixes)
{
    // For "a/b/c" this tests "a/b/c", "a/b" and "a" in turn.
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
        // A group above a preserved path cannot be removed whole, so it is entered and cleared
        // level by level.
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
        // A key named like such a group stays too: with "a/b" preserved, removing key "a" would
        // take "a/b" with it.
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
    // An empty name removes everything in the open group; with no group open, that is the whole
    // store.
    if (mode == RestoreMode::Replace)
        store.remove(QString());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Merge fills gaps only, and a key that holds a null value counts as a gap.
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

// To remove "a" but keep "a/b", the value of "a/b" is read first, lost with "a", and then written
// back. The three steps cannot be reordered.
void removeKeysKeepingDescendants(QSettings& store, const QStringList& allKeys, const QStringList& keysToRemove)
{
    if (keysToRemove.isEmpty())
        return;
    const QSet<QString> removed(keysToRemove.cbegin(), keysToRemove.cend());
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

// Preserving "A/b/c" puts "a/b/c" into keep, and "a" and "a/b" into ancestors. An empty list
// clears all.
void clearExceptPreserved(QSettings& store, const QStringList& preserved)
{
    const SettingsFallbackGuard fallbacksOff(&store, kFallbacksOff);
    QSet<QString> keep;
    QSet<QString> ancestors;
    for (const QString& key : preserved) {
        const QString folded = key.toCaseFolded();
        keep.insert(folded);
        for (qsizetype slash = folded.indexOf(QLatin1Char('/')); slash > 0;
             slash = folded.indexOf(QLatin1Char('/'), slash + 1))
            ancestors.insert(folded.left(slash));
    }
    clearLevel(store, QString(), keep, ancestors);
}

// Returns case-folded paths, not the given spellings: "A" and "a/b" together give "a".
QSet<QString> keyGroupCollisions(const QStringList& keys)
{
    QSet<QString> folded;
    for (const QString& key : keys)
        folded.insert(key.toCaseFolded());
    QSet<QString> collisions;
    for (const QString& key : folded) {
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0; slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString group = key.left(slash);
            if (folded.contains(group))
                collisions.insert(group);
        }
    }
    return collisions;
}

QMap<QString, QVariant> storedValues(QSettings& store)
{
    QMap<QString, QVariant> values;
    for (const QString& key : store.allKeys())
        values.insert(key, store.value(key));
    return values;
}
