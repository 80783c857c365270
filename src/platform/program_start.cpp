#include "platform/program_start.h"

#include "platform/process_exit_watcher.h"
#include "platform/retry_on_interrupt.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

constexpr unsigned kMemoryFileExecutable = 0x0010U; // MFD_EXEC, newer than this system's headers
constexpr int64_t kSendChunkBytes = int64_t{1} << 30;

struct MemoryFileSeam
{
    std::mutex mutex;
    std::function<int(const char*, unsigned)> create;
};

MemoryFileSeam& memoryFileSeam()
{
    static MemoryFileSeam seam;
    return seam;
}

int createMemoryFile(const char* name, unsigned flags)
{
    MemoryFileSeam& seam = memoryFileSeam();
    const std::lock_guard lock(seam.mutex);
    return seam.create ? seam.create(name, flags) : ::memfd_create(name, flags);
}

// Runs in the new process between fork and exec: only async-signal-safe calls. Reports the errno
// of a failed start on reportFd.
[[noreturn]] void runChild(int programFd, char* const* argv, int reportFd)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &byDefault, nullptr); // the few that cannot change refuse harmlessly
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Everything above the standard streams closes at exec; the report pipe and the program's
    // own descriptor are close-on-exec already.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        ::execveat(programFd, "", argv, environ, AT_EMPTY_PATH);
    const int error = errno;
    (void)!::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

ProgramFile::~ProgramFile()
{
    close();
}

int ProgramFile::copySealed(int sourceFd, int64_t length)
{
    close();
    struct stat source {};
    if (length < 1 || sourceFd < 0)
        return EINVAL;
    if (::fstat(sourceFd, &source) != 0)
        return errno;
    if (!S_ISREG(source.st_mode))
        return EINVAL;

    // Where the system makes memory files non-executable by default (Linux 6.3 and later), the
    // copy asks to be one; an older kernel refuses a flag it does not know, and runs them anyway.
    // Where it forbids executable ones (vm.memfd_noexec = 2), the request fails with EACCES
    // (kMemoryProgramsForbidden).
    constexpr unsigned kAllowSealing = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    int copy = createMemoryFile("installer", kAllowSealing | kMemoryFileExecutable);
    if (copy < 0 && errno == EINVAL)
        copy = createMemoryFile("installer", kAllowSealing);
    if (copy < 0)
        return errno;

    int error = 0;
    off_t offset = 0;
    while (error == 0 && offset < length) {
        const ssize_t sent = ::sendfile(copy, sourceFd, &offset, static_cast<size_t>(std::min<int64_t>(length - offset, kSendChunkBytes)));
        if (sent < 0 && errno != EINTR)
            error = errno;
        else if (sent == 0)
            error = EIO;
    }
    if (error == 0) {
        char beyond = 0;
        const ssize_t more = retryOnInterrupt([&] { return ::pread(sourceFd, &beyond, 1, length); });
        if (more != 0)
            error = more < 0 ? errno : EFBIG;
    }
    if (error == 0 && ::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        error = errno;
    // Kept read-only: with no writable descriptor left, the copy can be mapped for checking on
    // every kernel, and started without a "text file busy".
    int readOnly = -1;
    if (error == 0) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", copy);
        readOnly = retryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
        if (readOnly < 0)
            error = errno;
    }
    ::close(copy);
    if (error != 0)
        return error;
    fd_ = readOnly;
    return 0;
}

void ProgramFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void setMemoryFileCreateForTesting(std::function<int(const char* name, unsigned flags)> create)
{
    MemoryFileSeam& seam = memoryFileSeam();
    const std::lock_guard lock(seam.mutex);
    seam.create = std::move(create);
}

int startProgram(const ProgramFile& file, const std::vector<std::string>& arguments, ProcessHandle& process)
{
    process.close();
    if (!file.isOpen() || arguments.empty())
        return EINVAL;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (child == 0)
        runChild(file.descriptor(), argv.data(), report[1]);

    ::close(report[1]);
    // The pipe closes without a word when exec succeeded.
    int childError = 0;
    const ssize_t got = retryOnInterrupt([&] { return ::read(report[0], &childError, sizeof childError); });
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        retryOnInterrupt([child] { return ::waitpid(child, nullptr, 0); });
        return childError != 0 ? childError : ECHILD;
    }

    // Nobody else reaps this child, so its id cannot be reused before both descriptors are open.
    const int error = process.open(static_cast<uint32_t>(child));
    // Without a reaper (no descriptor to spare) the ended child waits as a zombie for our exit.
    if (const long reaperFd = ::syscall(SYS_pidfd_open, child, 0); reaperFd >= 0) {
        detail::reapChildOnExit(static_cast<int>(reaperFd));
        ::close(static_cast<int>(reaperFd));
    }
    return error;
}

} // namespace platform
