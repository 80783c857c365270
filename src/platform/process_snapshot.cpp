/*
 * Reads facts about processes from the folder tree under a given root, and keeps no state between
 * calls. listProcesses() yields the ids; each reader takes one id and builds its path from it. A
 * process can end between the two steps, so callers must expect a reader to fail for an id just
 * listed.
 */
#include "platform/process_snapshot.h"

#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// "/proc", 42 and "exe" give "/proc/42/exe"; an empty leaf gives the process's folder, "/proc/42".
std::string processPath(std::string_view procRoot, uint32_t processId, std::string_view leaf)
{
    std::string path(procRoot);
    path += '/';
    path += std::to_string(processId);
    if (!leaf.empty()) {
        path += '/';
        path += leaf;
    }
    return path;
}

bool parseProcessId(const char* name, uint32_t& processId)
{
    const char* end = name + std::strlen(name);
    const auto [rest, error] = std::from_chars(name, end, processId);
    // The whole name must be a number: "42" passes, while "42a", "self", "0" and a value beyond 32
    // bits do not.
    return error == std::errc() && rest == end && processId != 0;
}

} // namespace

int readProcessImagePath(std::string_view procRoot, uint32_t processId, std::string& imagePath)
{
    imagePath.clear();
    const std::string path = processPath(procRoot, processId, "cmdline");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    imagePath.resize(kMaxImagePathBytes);
    std::size_t filled = 0;
    int error = 0;
    // One read may bring only part, so reading goes on until the first NUL, the end of the file,
    // an error or a full buffer. The bytes "game", NUL, "-x", NUL end as "game"; an empty file
    // gives an empty path and success.
    while (filled < imagePath.size()) {
        const ssize_t got
            = retryOnInterrupt([&] { return ::read(fd, imagePath.data() + filled, imagePath.size() - filled); });
        // Saved here because ::close() below may change errno.
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
        if (std::memchr(imagePath.data(), '\0', filled) != nullptr)
            break;
    }
    ::close(fd);
    imagePath.resize(filled);
    if (const std::size_t end = imagePath.find('\0'); end != std::string::npos)
        imagePath.resize(end);
    return error;
}

int readProcessExecutablePath(std::string_view procRoot, uint32_t processId, std::string& executablePath)
{
    executablePath.clear();
    const std::string path = processPath(procRoot, processId, "exe");
    std::string target(kMaxImagePathBytes, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return errno;
    target.resize(static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/a (deleted)" has 16 bytes and loses the last 10, leaving "/opt/a". The strict
    // comparison keeps the result from becoming empty.
    if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        target.resize(target.size() - kDeleted.size());
    executablePath = std::move(target);
    return 0;
}

int readProcessSessionId(std::string_view procRoot, uint32_t processId, uint32_t& sessionId)
{
    const std::string path = processPath(procRoot, processId, {});
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    sessionId = static_cast<uint32_t>(info.st_uid);
    return 0;
}

int listProcesses(std::string_view procRoot, std::vector<ProcessListEntry>& entries)
{
    entries.clear();
    const std::string root(procRoot);
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr)
        return errno;
    int error = 0;
    for (;;) {
        // readdir() returns null both at the end and on failure, and only errno tells them apart,
        // so it is cleared before each call. After a failure the entries gathered so far remain.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        uint32_t processId = 0;
        if (parseProcessId(entry->d_name, processId))
            entries.push_back({processId, static_cast<uint64_t>(entry->d_ino)});
    }
    ::closedir(dir);
    return error;
}

} // namespace platform
