#include "platform/exclusive_file_lock.h"

#include "platform/retry_on_interrupt.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLockResult holdExclusiveFileLock(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {FileLockStatus::Failed, errno};

    if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        return {FileLockStatus::Acquired, 0}; // fd stays open for the life of the process

    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return {FileLockStatus::HeldElsewhere, error};
    return {FileLockStatus::Failed, error};
}

} // namespace platform
