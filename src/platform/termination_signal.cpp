#include "platform/termination_signal.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gRequestWriteFd{-1};
int gRequestReadFd = -1;
std::mutex gRequestMutex;

bool installFor(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kTerminationSignals) {
        // A signal ignored at start was ignored on purpose (nohup, a background job): keep it so.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0)
            return false;
        if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0)
            continue;
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void writeRequest(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request, which is all the loop needs to see.
    [[maybe_unused]] const ssize_t written = ::write(gRequestWriteFd.load(std::memory_order_relaxed), &number, 1);
    errno = savedErrno;
}

} // namespace

bool onTerminationSignal(TerminationHandler handler)
{
    return installFor(handler);
}

int terminationRequestDescriptor()
{
    std::lock_guard lock(gRequestMutex);
    if (gRequestReadFd >= 0)
        return gRequestReadFd;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    gRequestWriteFd.store(fds[1], std::memory_order_relaxed);
    if (!installFor(&writeRequest)) {
        const int error = errno;
        ::close(fds[0]);
        errno = error;
        return -1; // the write end stays for a handler that may already be in place
    }
    gRequestReadFd = fds[0];
    return gRequestReadFd;
}

int takeTerminationRequest()
{
    std::lock_guard lock(gRequestMutex);
    int last = 0;
    unsigned char buffer[16];
    ssize_t got = 0;
    while (gRequestReadFd >= 0 && (got = ::read(gRequestReadFd, buffer, sizeof buffer)) > 0)
        last = buffer[got - 1];
    return last;
}

} // namespace platform
