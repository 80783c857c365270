#pragma once

// Code run in a child process, for what one process cannot do to itself and undo: a file size
// limit (RLIMIT_FSIZE with SIGXFSZ ignored, so a write past it fails with EFBIG as on a full
// disk; root is bound by it too) and a kill at a random moment. The child is a fork of the test:
// it may use what the test built, but no thread of the parent runs in it, so the code it runs
// must not wait on another thread (no thread pool, no queued signals).

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Exit codes of a child that did not get to run its body.
inline constexpr int kChildSetupFailed = 120;
inline constexpr int kChildDidNotExit = -1;

// Runs body in a child whose files cannot grow beyond limitBytes; answers body's result (0 to
// 119), or kChildSetupFailed / kChildDidNotExit.
inline int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(kChildSetupFailed);
        ::_exit(body());
    }
    if (child < 0)
        return kChildSetupFailed;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return kChildDidNotExit;
    return WEXITSTATUS(status);
}

// A child that runs body until it is killed (body loops), for killing it at a moment of the
// test's choosing.
class KillableChild
{
public:
    explicit KillableChild(const std::function<void()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            body();
            ::_exit(0);
        }
    }
    ~KillableChild() { kill(); }
    KillableChild(const KillableChild&) = delete;
    KillableChild& operator=(const KillableChild&) = delete;

    bool started() const { return pid_ > 0; }

    // SIGKILL, then reaped. True when the child was still running when it was killed.
    bool kill()
    {
        if (pid_ <= 0)
            return false;
        // Only a child not reaped yet is signalled: a reaped one's number may be another's now.
        const bool running = ::waitpid(pid_, nullptr, WNOHANG) == 0;
        if (running) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return running;
    }

private:
    pid_t pid_ = -1;
};

} // namespace testsupport
