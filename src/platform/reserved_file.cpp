/*
 * Keeps one exclusively created file as a descriptor and a path, which create() sets and remove()
 * drops together; between the two, writeAtStart() overwrites the file from offset 0 and syncs it
 * through a replaceable function.
 */
#include "platform/reserved_file.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/retry_on_interrupt.h"

namespace platform {
namespace {

std::atomic<int (*)(int)> gSync{nullptr};

int syncData(int fd)
{
    int (*const sync)(int) = gSync.load(std::memory_order_acquire);
    return sync != nullptr ? sync(fd) : ::fdatasync(fd);
}

} // namespace

ReservedFile::~ReservedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int ReservedFile::create(const std::string& path)
{
    if (fd_ >= 0)
        return EBUSY;
    // O_EXCL with O_CREAT also refuses a symbolic link in the file's place.
    const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd < 0)
        return errno;
    fd_ = fd;
    path_ = path;
    return 0;
}

int ReservedFile::writeAtStart(const void* data, std::size_t size) const noexcept
{
    if (fd_ < 0)
        return EBADF;
    const ssize_t written = retryOnInterrupt([&] { return ::pwrite(fd_, data, size, 0); });
    if (written < 0)
        return errno;
    if (static_cast<std::size_t>(written) != size)
        return EIO;
    // A replaced sync may fail with errno left at 0; returning that would read as success, so EIO
    // takes its place.
    if (retryOnInterrupt([&] { return syncData(fd_); }) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

void ReservedFile::remove()
{
    // After a first create() that failed with EEXIST, fd_ is still -1, so the file that already
    // stood there is not deleted.
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    path_.clear();
}

void setReservedFileSyncForTesting(int (*sync)(int fd))
{
    gSync.store(sync, std::memory_order_release);
}

} // namespace platform
