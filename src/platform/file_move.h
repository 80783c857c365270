#pragma once

// Publishing a finished file under its final name in one step, standing in for MoveFileExW with
// MOVEFILE_WRITE_THROUGH (and MOVEFILE_REPLACE_EXISTING for ReplaceExisting). Readers see the
// old file or the new one, never a mixture; when the call returns, the new name is on disk.
// Paths are used as given: POSIX has no extended-length form of a path.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {

enum class FileMoveMode
{
    ReplaceExisting, // an existing file at the destination is replaced
    CreateNew,       // the move fails when anything stands at the destination, even a newcomer
};

// Moves `from` to `to` on one file system, then syncs the folder of `to`. Returns 0, or the
// Windows error number of the failure (windowsErrorFromErrno): 183 when CreateNew finds the
// name taken, 17 when the two lie on different file systems. A failed move changes nothing.
quint32 moveFileWriteThrough(const QString& from, const QString& to, FileMoveMode mode);
// The same move, answering the errno of a failure (0 on success) for callers that quote the
// system's own words.
int moveFileWriteThroughErrno(const QString& from, const QString& to, FileMoveMode mode);

// Makes the entries of the folder holding path (a rename, a new link) durable. False when the
// folder cannot be opened or synced.
bool syncFolderOf(const QString& path);

namespace detail {
// CreateNew on a file system that refuses the no-replace rename: link(2) never replaces, then
// the old name is dropped. Native (encoded) paths.
quint32 createNewByLink(const QByteArray& from, const QByteArray& to);
int createNewByLinkErrno(const QByteArray& from, const QByteArray& to);
} // namespace detail

} // namespace platform
