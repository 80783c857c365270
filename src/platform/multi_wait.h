#pragma once

// Waits until any of several events or processes is signalled, or a time-out passes: the
// stand-in for WaitForMultipleObjects without wait-all. When several objects are signalled the
// lowest index wins, and only that one is consumed (an auto-reset event is reset by the wait
// that returns it). A process is signalled once it has exited.
//
// Several processes waiting on one manual-reset event are not supported: each drains the shared
// wake FIFO, so one may sleep through a set whose byte another took. Every event of ours has a
// single waiting thread.

#include <cstdint>
#include <span>

#include "platform/event.h"
#include "platform/process_handle.h"

namespace platform {

inline constexpr std::size_t kMaxWaitObjects = 8;

struct WaitObject
{
    enum class Kind : uint8_t { Event, Process };

    static WaitObject event(const EventHandle& event) { return {Kind::Event, event, -1}; }
    static WaitObject process(const ProcessHandle& process) { return {Kind::Process, {}, process.waitDescriptor()}; }

    Kind kind = Kind::Event;
    EventHandle eventHandle;
    int processDescriptor = -1;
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
