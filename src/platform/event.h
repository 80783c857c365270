#pragma once

// Events standing in for Windows event objects: set, reset, and waited on together with other
// objects (multi_wait.h). A set auto-reset event releases exactly one wait and resets; a
// manual-reset event stays set until reset. Named events are shared between the processes of
// this user. Failures are errno values (0 = success).
//
// An event is one futex word (`signalled`, 0 or 1) and a count of the threads that may be asleep
// on it. Setting exchanges the word to 1 and, when it was 0 and someone may sleep, wakes them: a
// set costs one system call when a waiter sleeps and none otherwise, and a wait that finds its
// event set costs none. A waiter counts itself in before it looks at the word for the last time
// and sleeps in the kernel only while the word is still 0; a setter looks at the count after its
// exchange. Both are sequentially consistent, so either the waiter sees the set or the setter
// sees the waiter: no wake-up is lost. The count only saves system calls: one left too high by a
// waiter that crashed costs needless wake-ups; one that another process clears while we sleep
// can only keep us asleep until the time-out that every wait has.
//
// A named event's state is a shared-memory object of named_object.h: trusted only while the
// process that made it runs, only when it belongs to the expected user and nobody else may
// write it, and opened without following a link. An unnamed event lives in private memory and is
// waited on with the cheaper private futex.
//
// setEvent() does nothing but an atomic exchange, a load and at most one futex wake: it may be
// called from a signal handler, which is how a crash handler frees the game's waiting threads.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_object.h"

namespace platform {

struct EventState
{
    uint32_t magic;
    uint32_t manualReset;
    std::atomic<uint32_t> signalled; // the futex word
    std::atomic<uint32_t> waiters;   // threads that count themselves in before they may sleep
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// A plain copy of an event's parts; copies refer to the same event. This is what a crash handler
// keeps, since it must not depend on the owning object still being alive.
struct EventHandle
{
    EventState* state = nullptr;
    bool shared = false; // in memory shared between processes (a named event)

    bool isValid() const { return state != nullptr; }
};

// Async-signal-safe. False when the event is invalid or the kernel refused the wake-up.
bool setEvent(const EventHandle& event) noexcept;
bool resetEvent(const EventHandle& event) noexcept;

// Owns an event; closes it on destruction unless released.
class Event
{
public:
    Event() = default;
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int createUnnamed(bool manualReset, bool initiallySet);
    // The publisher's side; replaces a stale event of that name (this user's, its maker gone).
    // Only this user may open it. EBUSY while the maker of the existing event runs, EEXIST when
    // it is not ours to replace; check (when given) says why.
    int createNamed(std::string_view name, bool manualReset, bool initiallySet, ObjectCheck* check = nullptr);
    // An event that trust accepts. ENOENT when no event has that name or its maker has ended,
    // EINVAL when the name belongs to something else, else the fault's error (errorOf).
    int openNamed(std::string_view name, const ObjectTrust& trust = ObjectTrust::ownUser(),
                  ObjectCheck* check = nullptr);
    static int unlinkNamed(std::string_view name);
    // The name it was created or opened under still stands for this event: nobody removed or
    // replaced it since. Allocates nothing.
    bool isStillNamed() const;

    bool set() const { return setEvent(handle_); }
    bool reset() const { return resetEvent(handle_); }
    // Looks at the state without consuming it.
    bool isSet() const;

    const EventHandle& handle() const { return handle_; }
    bool isValid() const { return handle_.isValid(); }
    void close();
    // Forgets the event without closing it: handles copied from it stay valid for good.
    void release()
    {
        handle_ = EventHandle{};
        identity_ = ObjectIdentity{};
        path_.clear();
    }

private:
    EventHandle handle_;
    ObjectIdentity identity_; // of a named event's state object
    std::string path_;        // its file, kept so that isStillNamed() builds no string
};

namespace detail {

// The waiting side, for waitForAny(): reads (manual reset) or takes (auto reset) the state.
bool takeIfSet(const EventHandle& event) noexcept;

} // namespace detail

} // namespace platform
