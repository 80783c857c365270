#include "app/core/descriptor_watch.h"

#include "app/core/queued_call.h"
#include "platform/retry_on_interrupt.h"

#include <QPointer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

DescriptorWatch::DescriptorWatch(int descriptor, QObject* parent)
    : QObject(parent)
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0 || descriptor < 0)
        return;
    try {
        thread_ = std::thread([this, descriptor] { watch(descriptor); });
    } catch (const std::system_error&) {
        // Left unwatched: isWatching() says so.
    }
}

DescriptorWatch::~DescriptorWatch()
{
    stop_.store(true);
    wakeWatcher();
    if (thread_.joinable())
        thread_.join();
    if (wake_ >= 0)
        ::close(wake_);
}

void DescriptorWatch::wakeWatcher()
{
    if (wake_ < 0)
        return;
    const uint64_t one = 1;
    // Only a counter at its maximum refuses the write, and that wakes the watcher as well.
    [[maybe_unused]] const ssize_t written =
        platform::retryOnInterrupt([&] { return ::write(wake_, &one, sizeof one); });
}

void DescriptorWatch::watch(int descriptor)
{
    const auto takeWake = [this] {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = platform::retryOnInterrupt([&] { return ::read(wake_, &count, sizeof count); });
    };
    bool reported = false; // a report waits for its handlers: until then only the wake-up is watched
    while (!stop_.load()) {
        pollfd waits[2] = {{wake_, POLLIN, 0}, {descriptor, POLLIN, 0}};
        const int ready = platform::retryOnInterrupt([&] { return ::poll(waits, reported ? 1 : 2, -1); });
        if (ready < 0)
            return;
        if ((waits[0].revents & POLLIN) != 0) {
            takeWake();
            reported = false;
            continue;
        }
        if (reported || waits[1].revents == 0)
            continue;
        if ((waits[1].revents & POLLNVAL) != 0)
            return; // closed under the watch: nothing more can come
        reported = true;
        // Queued on this object: a watch destroyed first drops the report with it.
        vantorel::postToThreadOf(this, [this] {
            const QPointer<DescriptorWatch> alive(this); // a handler may delete the watch
            emit activated();
            if (alive)
                wakeWatcher();
        });
    }
}
