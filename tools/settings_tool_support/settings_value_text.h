#pragma once

// Stored values as a person reads them, for the settings tools' output.

#include <QString>
#include <QVariant>

// Texts as they are, lists in brackets, maps as JSON, byte arrays in hex.
QString describeSettingsValue(const QVariant& value);

// "key = value  (type)" on standard output.
void printSettingsValue(const QString& key, const QVariant& value);
