#pragma once

// Reading one stored value for a restore into a widget. After a restart every value comes back
// from the store as text, and read with the variant's own conversion a text that is no number
// would land in a spin box or a tab widget as 0; so each value is first brought into the exact
// form of the widget's property, and one that does not fit is refused, logged and never applied.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

// The value of key in the store's open group, converted from storage for the widget's persisted
// property key; nothing when the key is absent or the value is refused (logged once).
std::optional<QVariant> storedWidgetValue(QSettings& store, QWidget* widget, const QString& key);

// The warning for a stored value that does not fit: the full key and the widget's object name.
void logRefusedStoredValue(const QSettings& store, const QObject* widget, const QString& key);
