#pragma once

// The one settings store of the program: QSettings in the native format, user scope, organisation
// "Kavro", application "Vantorel" (on Linux the file ~/.config/Kavro/Vantorel.conf, with the
// organisation-wide file and the system scope as fallbacks that the broker's reads switch off).

#include <QObject>
#include <QSettings>

// Owned by parent (or by the caller when parent is null). Opening it removes the hidden copies of
// its file that saves killed half-way left behind (CheckedStoreSync::removeLeftovers). Before each
// save of its own it clears a lock file that a killed save left (CheckedStoreSync::removeAbandonedLock).
QSettings* createSettingsStore(QObject* parent);
