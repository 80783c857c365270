#include "platform/exclusive_file_lock.h"

#include "platform/retry_on_interrupt.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Opens (creating) and locks path; the descriptor on Acquired, -1 otherwise.
int openLockedFile(const QByteArray& path, int openFlags, FileLockResult& result)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | openFlags, 0600);
    if (fd < 0) {
        result = {FileLockStatus::Failed, errno};
        return -1;
    }
    if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        result = {FileLockStatus::Acquired, 0};
        return fd;
    }
    const int error = errno;
    ::close(fd);
    result = {error == EWOULDBLOCK ? FileLockStatus::HeldElsewhere : FileLockStatus::Failed, error};
    return -1;
}

// The file open as fd is still the one the path names.
bool pathStillNames(const QByteArray& path, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

} // namespace

FileLockResult holdExclusiveFileLock(const QString& path)
{
    FileLockResult result;
    openLockedFile(path.toLocal8Bit(), 0, result); // the descriptor stays open for the life of the process
    return result;
}

std::unique_ptr<ScopedFileLock> ScopedFileLock::tryLock(const QString& path, FileLockResult& result)
{
    const QByteArray native = path.toLocal8Bit();
    // A holder removes the file as it lets go, so a taker can lock a file that is already gone
    // from the path while a third has made a new one there. Each retry follows a release by
    // another writer; one that keeps losing that race reports the lock as held.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = openLockedFile(native, O_NOFOLLOW, result);
        if (fd < 0)
            return nullptr;
        if (pathStillNames(native, fd))
            return std::unique_ptr<ScopedFileLock>(new ScopedFileLock(native, fd));
        ::close(fd);
    }
    result = {FileLockStatus::HeldElsewhere, EWOULDBLOCK};
    return nullptr;
}

ScopedFileLock::ScopedFileLock(QByteArray path, int fd)
    : path_(std::move(path))
    , fd_(fd)
{
}

ScopedFileLock::~ScopedFileLock()
{
    // Removed while still held: a taker that opened it meanwhile finds it gone and tries again.
    if (pathStillNames(path_, fd_))
        ::unlink(path_.constData());
    ::close(fd_);
}

} // namespace platform
