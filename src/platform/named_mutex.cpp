#include "platform/named_mutex.h"

#include "platform/object_name.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <cstddef>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kHolderSuffix = ".mutex";
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kTokenChars = 2 * kTokenBytes;
constexpr int kCreateAttempts = 16;

// Where the holders' files of a name live, and how each file name begins (the escaped name and a
// dot); a random token and the suffix follow.
struct HolderNames
{
    std::string folder; // ends with '/'
    std::string prefix;
};

HolderNames holderNames(std::string_view name)
{
    const std::string sample = objectFilePath(name, ".");
    const std::size_t slash = sample.rfind('/'); // an escaped name holds no '/'
    return {sample.substr(0, slash + 1), sample.substr(slash + 1)};
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isHolderFileName(std::string_view entry, std::string_view prefix)
{
    if (entry.size() != prefix.size() + kTokenChars + kHolderSuffix.size() || !entry.starts_with(prefix)
        || !entry.ends_with(kHolderSuffix))
        return false;
    for (const char c : entry.substr(prefix.size(), kTokenChars)) {
        if (!isLowerHex(c))
            return false;
    }
    return true;
}

std::string randomToken()
{
    unsigned char bytes[kTokenBytes];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof bytes) {
        std::random_device device;
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenChars);
    for (const unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

// Opens a holder's file to look at its lock without following a link and without blocking on a
// FIFO someone put there; only a regular file is accepted.
int openHolderFile(const std::string& path, struct stat& info)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int lockRetrying(int fd, int operation)
{
    return retryOnInterrupt([&] { return ::flock(fd, operation); });
}

// Trying for an exclusive lock without waiting: refused while a holder keeps its shared one.
// A lock that was granted ends with the descriptor.
bool isHeldByAProcess(int fd)
{
    return lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Lets visit see each holder's file of the name that is a regular file, open for the visit, until
// visit returns true; returns whether one did.
template <typename Visit>
bool anyHolderFile(std::string_view name, Visit visit)
{
    for (const std::string& path : namedMutexFiles(name)) {
        struct stat info{};
        const int fd = openHolderFile(path, info);
        if (fd < 0)
            continue;
        const bool found = visit(path, fd, info);
        ::close(fd);
        if (found)
            return true;
    }
    return false;
}

// This user's files that outlived their holders (a crash leaves them); other users' files are
// theirs to clean, and are never trusted as held unless a live process holds them.
void removeAbandonedFiles(std::string_view name)
{
    anyHolderFile(name, [](const std::string& path, int fd, const struct stat& info) {
        if (info.st_uid == ::geteuid() && !isHeldByAProcess(fd))
            ::unlink(path.c_str());
        return false;
    });
}

} // namespace

std::vector<std::string> namedMutexFiles(std::string_view name)
{
    const HolderNames names = holderNames(name);
    std::vector<std::string> files;
    DIR* folder = ::opendir(names.folder.c_str());
    if (folder == nullptr)
        return files;
    while (const dirent* entry = ::readdir(folder)) {
        if (isHolderFileName(entry->d_name, names.prefix))
            files.push_back(names.folder + entry->d_name);
    }
    ::closedir(folder);
    return files;
}

NamedMutexHandle createNamedMutex(std::string_view name)
{
    removeAbandonedFiles(name);
    const HolderNames names = holderNames(name);
    int error = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // Made without a name, so nobody can learn the token and take the name first; locked
        // while only this user may open it, and readable by everyone once it has its name, since
        // copies of every user must be seen.
        const int fd = ::open(names.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            return {-1, errno};
        const std::string finalPath = names.folder + names.prefix + randomToken() + std::string(kHolderSuffix);
        const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
        if (lockRetrying(fd, LOCK_SH | LOCK_NB) == 0 && ::fchmod(fd, 0644) == 0
            && ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {fd, 0}; // held until the process ends
        error = errno;
        ::close(fd);
        if (error != EEXIST)
            return {-1, error};
    }
    return {-1, error};
}

bool isNamedMutexHeld(std::string_view name)
{
    return anyHolderFile(name, [](const std::string&, int fd, const struct stat&) { return isHeldByAProcess(fd); });
}

} // namespace platform
