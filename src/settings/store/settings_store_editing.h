#pragma once

// Edits that the broker's write steps share. Each works on the QSettings object it is given
// (normally a transaction's scratch store), inside whatever group is open on it. QSettings::remove
// takes a key together with everything under it; these functions say when they do otherwise.

#include "settings/store/settings_options.h"
#include "settings/store/settings_write_kinds.h"

#include <QMap>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class QWidget;

// Writes values into the subgroup (the open group when empty): Replace empties it first, Merge
// leaves keys that already hold a value.
void writeValuesInto(QSettings& store, const QString& subgroup, const QMap<QString, QVariant>& values,
                     RestoreMode mode);

// The key is present and its value is neither invalid nor std::nullptr_t.
bool hasStoredValue(QSettings& store, const QString& key);

// The store gives the value back as it is: Qt's INI writer keeps an empty list as "@Invalid()",
// which reads back as no value at all, and writes strings as UTF-8, where a lone surrogate comes
// back as U+FFFD. False for an empty list and for any string holding a lone surrogate.
bool readsBackAsStored(const QVariant& value);

// Removes exactly the listed keys: values below them (found in allKeys) stay.
void removeKeysKeepingDescendants(QSettings& store, const QStringList& allKeys, const QStringList& keysToRemove);

// Removes, from the open group, the prefix and every key under it in any letter case: the store
// keeps keys case-sensitively, the program's prefixes match ignoring case. An empty prefix removes
// nothing. Fallbacks off.
void removeKeysUnderPrefix(QSettings& store, const QString& prefix);

// Empties the store except the preserved keys and what lies under them (case-insensitive).
// Works from the root with fallbacks off.
void clearExceptPreserved(QSettings& store, const QStringList& preserved);

// The case-folded keys of the list that are also the parent group of another key of the list.
QSet<QString> keyGroupCollisions(const QStringList& keys);

// Every key at the store's current position with its value, as stored (invalid and null values
// included).
QMap<QString, QVariant> storedValues(QSettings& store);

// Removes, from the open group, the orphaned keys of the widgets: never a key under a released
// layout's prefix, and with limitPrefixes only keys under one of them. Fallbacks off.
void pruneStaleWidgetKeys(QSettings& store, const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                          const QStringList& limitPrefixes);

// A merge into the group would leave a combo box with a second state key beside the one the store
// holds for it (targets are full key paths).
bool comboStateConflict(QSettings& store, const QString& group, const QStringList& targets,
                        const std::vector<QWidget*>& widgets, const SettingsOptions& options);
