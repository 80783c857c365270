#include "platform/process_exit_watcher.h"

#include "platform/alternate_signal_stack.h"
#include "platform/futex.h"
#include "platform/retry_on_interrupt.h"
#include "platform/thread_description.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::detail {
namespace {

// Guards the watch list between its callers and the watcher thread: held only to change or copy
// a short list, so a yielding spin is enough. A plain atomic flag, so that every tool that checks
// the ordering of threads sees its acquire and release.
class ListLock
{
public:
    void lock()
    {
        while (held_.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { held_.clear(std::memory_order_release); }

private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

constexpr std::size_t kSignalStackBytes = 64 * 1024;

class Watcher
{
public:
    // The process's watcher; a forked child gets one of its own, since the thread did not come
    // along. Never destroyed: the thread may sleep in poll() while the process exits.
    static Watcher& instance()
    {
        static std::mutex mutex;
        static Watcher* watcher = nullptr;
        std::lock_guard lock(mutex);
        if (watcher == nullptr || watcher->owner_ != ::getpid())
            watcher = new Watcher;
        return *watcher;
    }

    int add(const std::shared_ptr<ProcessExitWatch>& watch)
    {
        std::lock_guard lock(listLock_);
        watches_.push_back(watch);
        if (const int error = startLocked(); error != 0) {
            watches_.pop_back();
            return error;
        }
        notify();
        return 0;
    }

    void remove(const std::shared_ptr<ProcessExitWatch>& watch)
    {
        std::lock_guard lock(listLock_);
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (*it == watch) {
                watches_.erase(it);
                notify();
                return;
            }
        }
    }

private:
    int startLocked()
    {
        if (control_ >= 0)
            return 0;
        const int control = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (control < 0)
            return errno;
        control_ = control;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& failure) {
            ::close(control_);
            control_ = -1;
            return failure.code().value() != 0 ? failure.code().value() : EAGAIN;
        }
        return 0;
    }

    void notify()
    {
        const uint64_t one = 1;
        (void)!::write(control_, &one, sizeof one);
    }

    void run()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        setCurrentThreadDescription("Process watch");
        thread_local AlternateSignalStack signalStack;
        signalStack.ensure(kSignalStackBytes);

        // The watches polled in this round, held so that their descriptors stay open meanwhile.
        std::vector<std::shared_ptr<ProcessExitWatch>> polled;
        std::vector<pollfd> entries;
        for (;;) {
            {
                std::lock_guard lock(listLock_);
                polled = watches_;
            }
            entries.assign(1, pollfd{control_, POLLIN, 0});
            for (const auto& watch : polled)
                entries.push_back(pollfd{watch->pidfd, POLLIN, 0});
            if (retryOnInterrupt([&] { return ::poll(entries.data(), entries.size(), -1); }) < 0)
                continue;
            if (entries[0].revents != 0) {
                uint64_t count = 0;
                (void)!::read(control_, &count, sizeof count);
            }
            for (std::size_t i = 1; i < entries.size(); ++i) {
                if (entries[i].revents == 0)
                    continue;
                ProcessExitWatch& watch = *polled[i - 1];
                if (watch.reap) {
                    siginfo_t info{};
                    const auto id = static_cast<id_t>(watch.pidfd);
                    retryOnInterrupt([&] { return ::waitid(P_PIDFD, id, &info, WEXITED | WNOHANG); });
                }
                watch.exited.store(1, std::memory_order_release);
                futexWakeAll(watch.exited, false);
                remove(polled[i - 1]);
            }
        }
    }

    const pid_t owner_ = ::getpid();
    ListLock listLock_;
    std::vector<std::shared_ptr<ProcessExitWatch>> watches_;
    int control_ = -1;
};

} // namespace

ProcessExitWatch::~ProcessExitWatch()
{
    if (pidfd >= 0)
        ::close(pidfd);
}

namespace {

std::shared_ptr<ProcessExitWatch> addWatch(int pidfd, bool reap, int& error)
{
    auto watch = std::make_shared<ProcessExitWatch>();
    watch->reap = reap;
    watch->pidfd = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (watch->pidfd < 0) {
        error = errno;
        return nullptr;
    }
    if ((error = Watcher::instance().add(watch)) != 0)
        return nullptr;
    return watch;
}

} // namespace

std::shared_ptr<ProcessExitWatch> watchProcessExit(int pidfd, int& error)
{
    return addWatch(pidfd, false, error);
}

int reapChildOnExit(int pidfd)
{
    // The watcher's list holds the only reference until the child has ended.
    int error = 0;
    addWatch(pidfd, true, error);
    return error;
}

void stopWatchingProcessExit(const std::shared_ptr<ProcessExitWatch>& watch)
{
    if (watch)
        Watcher::instance().remove(watch);
}

} // namespace platform::detail
