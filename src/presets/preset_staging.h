#pragma once

// The preset writer's own entries in the user library: the staging folders it publishes from
// (".preset-XXXXXX.tmp", one per write, beside the destination) and the library lock file. They
// are no presets: a listing never shows them and they never count towards a folder's entry
// limit. A writer killed mid-way leaves its staging folder behind. Every write runs under the
// library lock and its own folder goes before it lets go, so whoever holds the lock and is not
// writing into a folder right now knows that every staging folder there is abandoned.

#include <QString>
#include <QStringList>

namespace vantorel::presets {

// The template QTemporaryDir fills in for a staging folder, relative to its folder.
inline constexpr char kStagingFolderTemplate[] = ".preset-XXXXXX.tmp";
inline constexpr char kLibraryLockFileName[] = ".preset-library.lock";

// A staging folder's or the lock file's name.
bool isPresetWriterEntry(const QString& fileName);

// The staging folders directly in folder (real folders, not links).
QStringList stagingFoldersIn(const QString& folder);

// Removes the folders stagingFoldersIn names, with what they hold. The caller holds the library
// lock and has no staging folder of its own in folder.
void removeAbandonedStagingFolders(const QString& folder);

} // namespace vantorel::presets
