/*
 * Turns the difference between two snapshots of a settings store into readable lines, for example
 * "A/k: 1 -> 2", which a failing test can print as they are.
 */
#pragma once

// Readings of stored settings compared: the keys whose values differ, each with both values.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// A stored value as text, a list's items included.
inline QString storedText(const QVariant& value)
{
    // Sets a missing key apart from a stored empty text, which gives an empty string.
    if (!value.isValid())
        return QStringLiteral("(none)");
    if (value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList) {
        QStringList items;
        for (const QVariant& item : value.toList())
            items.append(item.toString());
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return value.toString();
}

// Added and changed keys come first in key order, then the removed ones; equal snapshots give an
// empty list.
inline QStringList changedKeys(const QVariantMap& before, const QVariantMap& after)
{
    QStringList changed;
    const auto note = [&](const QString& key) {
        changed.append(
            QStringLiteral("%1: %2 -> %3").arg(key, storedText(before.value(key)), storedText(after.value(key))));
    };
    // A key absent from before reads as an invalid variant there, so an added key is noted as
    // "(none) -> value".
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            note(it.key());
    }
    // Covers only keys gone from after, so no key is noted twice.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            note(it.key());
    }
    return changed;
}
