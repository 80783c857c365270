/*
 * Checks a list of events and process exit words, takes the first signalled one, and otherwise
 * sleeps on all the words until one changes or the deadline passes. The whole list is validated
 * before anything is consumed, so a failed check leaves the events as they were. The kernel only
 * ends the sleep; the result comes from a fresh look at the words in list order.
 */
#include "platform/multi_wait.h"

#include <cerrno>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

bool isValid(const WaitObject& object)
{
    return object.kind == WaitObject::Kind::Event ? object.eventHandle.isValid() : object.processExited != nullptr;
}

// The first signalled object, consumed; -1 when none is.
int32_t firstSignalled(std::span<const WaitObject> objects)
{
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const WaitObject& object = objects[i];
        // Taking an event changes its state, while an exit word is only read, so an ended process
        // satisfies later waits too.
        const bool signalled = object.kind == WaitObject::Kind::Event
            ? detail::takeIfSet(object.eventHandle)
            : object.processExited->load(std::memory_order_seq_cst) != 0;
        if (signalled)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Counts this thread in as a possible sleeper on every event, for as long as it waits.
class WaiterCount
{
public:
    explicit WaiterCount(std::span<const WaitObject> objects)
        : objects_(objects)
    {
        for (const WaitObject& object : objects_) {
            if (object.kind == WaitObject::Kind::Event)
                object.eventHandle.state->waiters.fetch_add(1, std::memory_order_seq_cst);
        }
    }
    ~WaiterCount()
    {
        for (const WaitObject& object : objects_) {
            if (object.kind == WaitObject::Kind::Event)
                object.eventHandle.state->waiters.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
    // A copy would subtract from the waiter counts a second time.
    WaiterCount(const WaiterCount&) = delete;
    WaiterCount& operator=(const WaiterCount&) = delete;

private:
    std::span<const WaitObject> objects_;
};

timespec deadlineAfter(uint32_t timeoutMs)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
    // Both parts are below one second, so a single carry is enough: 10.7 s plus 1500 ms gives 11 s
    // and 1,200,000,000 ns, which becomes 12.2 s.
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(timeoutMs % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

} // namespace

MultiWaitResult waitForAny(std::span<const WaitObject> objects, uint32_t timeoutMs)
{
    if (objects.empty() || objects.size() > kMaxWaitObjects)
        return {MultiWaitResult::kFailed, EINVAL};
    // Zeroed because the kernel rejects entries whose reserved field is not zero.
    futex_waitv entries[kMaxWaitObjects]{};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const WaitObject& object = objects[i];
        if (!isValid(object))
            return {MultiWaitResult::kFailed, EBADF};
        const bool isEvent = object.kind == WaitObject::Kind::Event;
        const std::atomic<uint32_t>* word = isEvent ? &object.eventHandle.state->signalled : object.processExited;
        entries[i].uaddr = reinterpret_cast<uintptr_t>(word);
        entries[i].val = 0; // sleep while the word says "not signalled"
        // A private futex is matched only within this process, so a shared event must go without
        // the flag to be woken from another one.
        entries[i].flags = FUTEX_32 | (isEvent && object.eventHandle.shared ? 0 : FUTEX_PRIVATE_FLAG);
    }
    if (const int32_t index = firstSignalled(objects); index >= 0)
        return {index, 0};
    if (timeoutMs == 0)
        return {MultiWaitResult::kTimedOut, 0};

    // Absolute and computed once, so repeated wake-ups do not lengthen the wait.
    const timespec deadline = deadlineAfter(timeoutMs);
    const WaiterCount counted(objects);
    for (;;) {
        // Looks again after counting in, which catches an event set since the first look.
        if (const int32_t index = firstSignalled(objects); index >= 0)
            return {index, 0};
        const long woken = ::syscall(SYS_futex_waitv, entries, objects.size(), 0, &deadline, CLOCK_MONOTONIC);
        // A wake-up, a word that changed before the kernel looked, or a signal: look again.
        if (woken >= 0 || errno == EAGAIN || errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            return {MultiWaitResult::kFailed, errno};
        // An object signalled just as the time ran out still counts.
        const int32_t index = firstSignalled(objects);
        return {index >= 0 ? index : MultiWaitResult::kTimedOut, 0};
    }
}

} // namespace platform
