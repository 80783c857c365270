#pragma once

// The preset writer's own entries in the user library: the staging folders it publishes from
// (".preset-XXXXXX.tmp", one per write, beside the destination) and the library lock file. They
// are no presets: a listing never shows them and they never count towards a folder's entry
// limit. A writer killed mid-way leaves its staging folder behind; once the library lock is free
// and the folder is older than any write takes, nobody is using it and it may go.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vantorel::presets {

// The template QTemporaryDir fills in for a staging folder, relative to its folder.
inline constexpr char kStagingFolderTemplate[] = ".preset-XXXXXX.tmp";
inline constexpr char kLibraryLockFileName[] = ".preset-library.lock";
// Far longer than any write of a preset takes, while its writer holds the library lock.
inline constexpr std::chrono::minutes kStagingWriteTimeout{10};

// A staging folder's or the lock file's name.
bool isPresetWriterEntry(const QString& fileName);

// The staging folders directly in folder (real folders, not links) last changed before
// now - kStagingWriteTimeout.
QStringList abandonedStagingFolders(const QString& folder, const QDateTime& now);

// Removes the folders abandonedStagingFolders names, with what they hold. The caller holds the
// library lock or has just found it free.
void removeAbandonedStagingFolders(const QString& folder, const QDateTime& now);

} // namespace vantorel::presets
