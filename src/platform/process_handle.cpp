/*
 * Holds two views of one process: a pidfd that is asked through poll(), and a word in memory that
 * the exit watcher's thread sets. open() gains both or neither and close() gives up both, so the
 * two stay in step; a move hands them over and leaves the source closed. The blocking wait uses
 * the pidfd and an eventfd of its own, not the watch.
 */
#include "platform/process_handle.h"

#include "platform/process_exit_watcher.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<uint64_t> exitWaitEvents{0};
}

uint64_t exitWaitEventsCreated()
{
    return exitWaitEvents.load(std::memory_order_relaxed);
}

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , processId_(std::exchange(other.processId_, 0))
    , watch_(std::move(other.watch_))
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        // Without this the old descriptor would leak and the watcher would go on watching the old
        // process.
        close();
        fd_ = std::exchange(other.fd_, -1);
        processId_ = std::exchange(other.processId_, 0);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

int ProcessHandle::open(uint32_t processId)
{
    // The old process is let go first, so a failed open leaves the handle closed.
    close();
    if (processId == 0)
        return EINVAL;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd < 0)
        return errno;
    int error = 0;
    // The watcher duplicates the descriptor, so this one stays ours to close on failure.
    watch_ = detail::watchProcessExit(static_cast<int>(fd), error);
    if (!watch_) {
        ::close(static_cast<int>(fd));
        return error;
    }
    fd_ = static_cast<int>(fd);
    processId_ = processId;
    return 0;
}

int ProcessHandle::hasExited(bool& exited) const
{
    if (fd_ < 0)
        return EBADF;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = retryOnInterrupt([&entry] { return ::poll(&entry, 1, 0); });
    if (ready < 0)
        return errno;
    exited = ready > 0;
    return 0;
}

ProcessHandle::ExitWait ProcessHandle::waitForExitOrStop(std::stop_token stop, int& error) const
{
    error = 0;
    // Tested before the descriptor, so a requested stop answers Stopped even on a closed handle.
    if (stop.stop_requested())
        return ExitWait::Stopped;
    if (fd_ < 0) {
        error = EBADF;
        return ExitWait::Failed;
    }
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) {
        error = errno;
        return ExitWait::NoStopEvent;
    }
    exitWaitEvents.fetch_add(1, std::memory_order_relaxed);
    // Declared outside the block because the block's end must come before the eventfd is closed:
    // destroying the callback waits for one running on another thread, so no write can reach a
    // closed or reused descriptor.
    ExitWait outcome = ExitWait::Failed;
    {
        // Runs at once when stop came meanwhile; the poll then returns at once too.
        const std::stop_callback wake(stop, [event] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
        });
        pollfd entries[2] = {{event, POLLIN, 0}, {fd_, POLLIN, 0}};
        // When both descriptors are ready, the stop event is tested first and Stopped wins over
        // Exited.
        const int ready = retryOnInterrupt([&entries] { return ::poll(entries, 2, -1); });
        if (ready < 0)
            error = errno;
        else if (entries[0].revents != 0)
            outcome = ExitWait::Stopped;
        else if (entries[1].revents & POLLIN)
            outcome = ExitWait::Exited;
        else
            error = EIO;
    }
    ::close(event);
    return outcome;
}

bool ProcessHandle::exitSeen() const
{
    return watch_ && watch_->exited.load(std::memory_order_acquire) != 0;
}

const std::atomic<uint32_t>* ProcessHandle::exitWord() const
{
    return watch_ ? &watch_->exited : nullptr;
}

void ProcessHandle::close()
{
    // The watcher finds its entry by this pointer, so it is told before the reset. A null watch is
    // ignored, which lets close() be repeated.
    detail::stopWatchingProcessExit(watch_);
    watch_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    processId_ = 0;
}

uint32_t currentProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

uint32_t currentSessionId()
{
    return static_cast<uint32_t>(::geteuid());
}

} // namespace platform
