#include "platform/process_handle.h"

#include "platform/process_exit_watcher.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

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
        close();
        fd_ = std::exchange(other.fd_, -1);
        processId_ = std::exchange(other.processId_, 0);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

int ProcessHandle::open(uint32_t processId)
{
    close();
    if (processId == 0)
        return EINVAL;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd < 0)
        return errno;
    int error = 0;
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
