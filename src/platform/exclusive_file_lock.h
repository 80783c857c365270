#pragma once

// An exclusive lock on a file, standing in for opening it with no sharing. The lock is an
// advisory flock on a descriptor that is never closed, so it lasts exactly as long as the
// process: a crash releases it, a live process keeps it.

#include <QString>

namespace platform {

enum class FileLockStatus
{
    Acquired,
    HeldElsewhere, // another open description of the file holds the lock (a sharing violation)
    Failed,
};

struct FileLockResult
{
    FileLockStatus status = FileLockStatus::Failed;
    int errorCode = 0; // errno for Failed
};

// Creates the file (mode 0600) when missing. Its contents are never read or written.
FileLockResult holdExclusiveFileLock(const QString& path);

} // namespace platform
