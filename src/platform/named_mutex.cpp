#include "platform/named_mutex.h"

#include "platform/object_name.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr auto kHoldPatience = std::chrono::seconds(2);

int lockRetrying(int fd, int operation)
{
    return retryOnInterrupt([&] { return ::flock(fd, operation); });
}

// Opens the file of the name without following a link and without blocking on a FIFO someone
// put there; only a regular file is accepted.
int openMutexFile(const std::string& path, int flags, int& error)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = (errno == ELOOP || errno == EISDIR) ? EINVAL : errno;
        return -1;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string namedMutexPath(std::string_view name)
{
    return objectFilePath(name, ".mutex");
}

NamedMutexHandle createNamedMutex(std::string_view name)
{
    const std::string path = namedMutexPath(name);
    int error = 0;
    // Open first and create only when missing: with fs.protected_regular the kernel refuses an
    // O_CREAT open of another user's file in a sticky folder such as /dev/shm, even when it exists.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
        fd = openMutexFile(path, O_RDONLY, error);
        if (fd < 0 && error == ENOENT)
            fd = openMutexFile(path, O_RDONLY | O_CREAT | O_EXCL, error);
        if (fd < 0 && error != EEXIST) // EEXIST: another copy created it meanwhile; open that one
            return {-1, error};
    }
    if (fd < 0)
        return {-1, error};
    // Whatever the umask took away: a copy run by another user must be able to open it.
    struct stat info{};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0644)
        ::fchmod(fd, 0644);
    // Asking whether the name is held takes an exclusive lock for an instant; anything holding it
    // longer (a squatter) must not keep the program hanging at start.
    const auto giveUpAt = std::chrono::steady_clock::now() + kHoldPatience;
    while (lockRetrying(fd, LOCK_SH | LOCK_NB) != 0) {
        error = errno;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUpAt) {
            ::close(fd);
            return {-1, error};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {fd, 0}; // held until the process ends
}

bool isNamedMutexHeld(std::string_view name)
{
    int error = 0;
    const int fd = openMutexFile(namedMutexPath(name), O_RDONLY, error);
    if (fd < 0)
        return false;
    const bool held = lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace platform
