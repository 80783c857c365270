#include "platform/multi_wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <poll.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int descriptorOf(const WaitObject& object)
{
    return object.kind == WaitObject::Kind::Event ? object.eventHandle.wakeFd : object.processDescriptor;
}

bool isValid(const WaitObject& object)
{
    return object.kind == WaitObject::Kind::Event ? object.eventHandle.isValid() : object.processDescriptor >= 0;
}

} // namespace

MultiWaitResult waitForAny(std::span<const WaitObject> objects, uint32_t timeoutMs)
{
    if (objects.empty() || objects.size() > kMaxWaitObjects)
        return {MultiWaitResult::kFailed, EINVAL};
    pollfd entries[kMaxWaitObjects];
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!isValid(objects[i]))
            return {MultiWaitResult::kFailed, EBADF};
        entries[i] = pollfd{descriptorOf(objects[i]), POLLIN, 0};
    }
    const nfds_t count = static_cast<nfds_t>(objects.size());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sleepMs = 0; // the first pass only looks
    for (;;) {
        const int ready = ::poll(entries, count, sleepMs);
        if (ready < 0 && errno != EINTR)
            return {MultiWaitResult::kFailed, errno};
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const short revents = ready > 0 ? entries[i].revents : 0;
            if ((revents & (POLLERR | POLLNVAL)) != 0)
                return {MultiWaitResult::kFailed, EBADF};
            const WaitObject& object = objects[i];
            if (object.kind == WaitObject::Kind::Process) {
                if ((revents & (POLLIN | POLLHUP)) != 0)
                    return {static_cast<int32_t>(i), 0};
                continue;
            }
            const EventHandle& event = object.eventHandle;
            // A set manual-reset event keeps its bytes for other waiters; anything else drains
            // before reading the state, so that a set after the read has its own byte.
            if ((revents & POLLIN) != 0 && !(event.state->manualReset != 0 && detail::takeIfSet(event)))
                detail::drainWake(event);
            if (detail::takeIfSet(event))
                return {static_cast<int32_t>(i), 0};
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {MultiWaitResult::kTimedOut, 0};
        sleepMs = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
}

} // namespace platform
