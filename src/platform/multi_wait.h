#pragma once

// Waits until any of several events or processes is signalled, or a time-out passes: the
// stand-in for WaitForMultipleObjects without wait-all. When several objects are signalled the
// lowest index wins, and only that one is consumed (an auto-reset event is reset by the wait
// that returns it). A process is signalled once it has exited.
//
// Every object is a futex word (event.h, process_handle.h): the wait looks at the words in order
// and, when none is signalled, sleeps on all of them at once in one futex_waitv (Linux 5.16 and
// later) until one changes or the time-out, then looks again in order. A wait that finds an
// object signalled makes no system call; one that sleeps makes one per wake-up.

#include <cstdint>
#include <span>

#include "platform/event.h"
#include "platform/process_handle.h"

namespace platform {

inline constexpr std::size_t kMaxWaitObjects = 8;

struct WaitObject
{
    enum class Kind : uint8_t { Event, Process };

    static WaitObject event(const EventHandle& event) { return {Kind::Event, event, nullptr}; }
    static WaitObject process(const ProcessHandle& process) { return {Kind::Process, {}, process.exitWord()}; }

    Kind kind = Kind::Event;
    EventHandle eventHandle;
    const std::atomic<uint32_t>* processExited = nullptr;
};

struct MultiWaitResult
{
    static constexpr int32_t kTimedOut = -1;
    static constexpr int32_t kFailed = -2;

    int32_t index = kTimedOut; // the signalled object, or kTimedOut / kFailed
    int error = 0;             // errno when kFailed
};

// timeoutMs 0 only tests the objects. There is no infinite wait: callers pass a bound.
MultiWaitResult waitForAny(std::span<const WaitObject> objects, uint32_t timeoutMs);

} // namespace platform
