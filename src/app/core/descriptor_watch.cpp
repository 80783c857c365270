#include "app/core/descriptor_watch.h"

#include "app/core/queued_call.h"

#include <QPointer>

#include <system_error>

DescriptorWatch::DescriptorWatch(int descriptor, QObject* parent)
    : QObject(parent)
{
    if (!wait_.valid() || descriptor < 0)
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
    wait_.ring();
    if (thread_.joinable())
        thread_.join();
}

void DescriptorWatch::watch(int descriptor)
{
    bool reported = false; // a report waits for its handlers: until then only the ring is watched
    while (!stop_.load()) {
        switch (wait_.wait(reported ? -1 : descriptor)) {
        case platform::DescriptorWait::Woken::Failed:
            return;
        case platform::DescriptorWait::Woken::Rung:
            reported = false; // the handlers have run, or the watch ends
            break;
        case platform::DescriptorWait::Woken::Readable:
            reported = true;
            // Queued on this object: a watch destroyed first drops the report with it.
            vantorel::postToThreadOf(this, [this] {
                const QPointer<DescriptorWatch> alive(this); // a handler may delete the watch
                emit activated();
                if (alive)
                    wait_.ring();
            });
            break;
        }
    }
}
