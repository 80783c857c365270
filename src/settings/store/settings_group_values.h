#pragma once

// Every value under one group of a store, keys relative to the group. Values whose type is
// unknown (a stored invalid variant) or std::nullptr_t are left out: they stand for nothing a
// widget or an export could take. Reads with the store's fallbacks setting as it is.

#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>

QMap<QString, QVariant> readGroupValues(QSettings& store, const QString& group);

// A stored value that stands for something: valid, not null, and not a std::nullptr_t, which
// QSettings reads back from its own files without the null mark.
bool isUsableStoredValue(const QVariant& value);
