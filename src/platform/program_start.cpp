#include "platform/program_start.h"

#include "platform/process_exit_watcher.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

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

int ProgramFile::open(const std::string& path)
{
    close();
    if (path.empty() || path.front() != '/')
        return EINVAL;
    // O_PATH opens neither a device nor a pipe; with O_NOFOLLOW a link at the end is opened as
    // itself, and refused below.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISLNK(info.st_mode))
        error = ELOOP;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

void ProgramFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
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
        runChild(file.fd_, argv.data(), report[1]);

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
