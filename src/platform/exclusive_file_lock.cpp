#include "platform/exclusive_file_lock.h"

#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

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

// QLockFile's first line: its holder's process number and a line end, as QLockFile reads it.
bool namesLockHolder(int fd)
{
    char head[32] = {};
    const ssize_t size = retryOnInterrupt([&] { return ::pread(fd, head, sizeof head - 1, 0); });
    if (size <= 0)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(head, &end, 10);
    return end != head && errno == 0 && pid > 0 && *end == '\n';
}

std::chrono::milliseconds ageOfChange(const struct stat& info)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec)
        + std::chrono::nanoseconds(now.tv_nsec - info.st_mtim.tv_nsec);
    // A time in the future is no sign of a maker at work either.
    return std::chrono::abs(std::chrono::duration_cast<std::chrono::milliseconds>(age));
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

bool removeUnnamedQtLockFile(const QString& path, std::chrono::milliseconds minAge)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Held while it is removed, as QLockFile itself removes a stale one.
    const bool unnamed = retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0
        && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && pathStillNames(native, fd)
        && ageOfChange(info) >= minAge && !namesLockHolder(fd);
    const bool removed = unnamed && ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace platform
