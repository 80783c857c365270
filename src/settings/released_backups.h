#pragma once

// Backup files of profiles stored by the released 0.1.0 layout. A backup is written once, under a
// name of its own in the per-user profiles folder, and never overwrites or truncates another
// file: a name is taken only when it is free, or when it already holds exactly the same bytes.
// GUI thread only; stateless otherwise.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <functional>

// Numbers 1 to 99 name a backup's candidates.
inline constexpr int kReleasedBackupCandidates = 99;

// ".json" for candidate 1 (and below), else " (N).json".
QString backupFileSuffix(int candidate);

// The escaped profile name + "_0.1.0_backup" + the candidate's suffix. Characters a Windows file
// name cannot hold become "%XX"; a name whose text before the first "." is a reserved device name
// has its first character escaped too; a name too long for a file name is replaced by
// "Profile-" and 16 hex digits of its SHA-256.
QString releasedBackupFileName(const QString& profileName, int candidate);
// releasedBackupFileName less the candidate's suffix: the same for every candidate.
QString releasedBackupFileStem(const QString& profileName);

// True when the file is a regular file, not a link, holding exactly these bytes.
bool fileHasContent(const QByteArray& expected, const QFileInfo& info);

// The path to hand to file operations: on Windows a path of 260 characters or more goes in its
// extended-length form; elsewhere the path as it is.
QString longPathForFileInfo(const QFileInfo& info);

// Says whether an existing backup's bytes (a settings JSON document at most) stand for the new
// backup although they differ from it.
using SameBackup = std::function<bool(const QByteArray& existing)>;

// Writes the bytes under the first free candidate name in folder, as a hard link to a staged copy
// written and synced through the checked writer (so the name appears complete or not at all), or
// finds them already there: the same bytes, or a backup sameBackup accepts. False when the bytes
// are empty, staging or the staged write fails, or all 99 names hold other contents.
bool saveReleasedBackupFile(const QDir& folder, const QString& profileName, const QByteArray& bytes,
                            const SameBackup& sameBackup = {});

namespace detail {
// longPathForFileInfo's rule on a Windows path: ownPath when nativeAbsolutePath is shorter than
// 260 characters or already extended, else the extended form of nativeAbsolutePath.
QString longPathForWindowsPath(const QString& ownPath, const QString& nativeAbsolutePath);
} // namespace detail
