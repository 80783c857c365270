#pragma once

// Exclusive locks on files, standing in for opening a file with no sharing. The lock is an
// advisory flock on an open descriptor, so it lasts at most as long as the process: a crash, a
// kill or a power cut releases it, a live holder keeps it. These locks never read what the file
// holds, so a file left behind (empty, or half-written by an older program) locks nobody out.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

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

// Creates the file (mode 0600) when missing and keeps the lock for the rest of the process.
FileLockResult holdExclusiveFileLock(const QString& path);

// A lock held for as long as this object lives, for writers that take turns. The file is created
// (mode 0600, never through a link) when missing, and removed as the lock is released; a taker
// that locked a file which was meanwhile removed from the path tries again, so a removed file
// never serves as the lock.
class ScopedFileLock
{
public:
    // One attempt that never waits for a holder. The lock when result.status is Acquired,
    // otherwise null.
    static std::unique_ptr<ScopedFileLock> tryLock(const QString& path, FileLockResult& result);

    ~ScopedFileLock(); // removes the file while still holding it, then releases
    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;

private:
    ScopedFileLock(QByteArray path, int fd);

    QByteArray path_;
    int fd_ = -1;
};

// Removes a lock file of Qt's QLockFile that its maker left before it named itself. QLockFile
// creates the file, takes an flock on it, then writes its holder's process number; a holder
// killed, crashed or cut off by a power loss in between leaves an empty file, which QLockFile
// judges by its age alone and so waits for, up to its stale-lock time. The file goes only when
// nobody holds its flock, its first line names no process, and it is older than minAge, which
// outlasts the moment a live maker spends between creating the file and locking it. A file
// that names a holder is QLockFile's to judge. True when the file was removed.
bool removeUnnamedQtLockFile(const QString& path, std::chrono::milliseconds minAge);

} // namespace platform
