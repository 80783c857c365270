#pragma once

// Events standing in for Windows event objects: set, reset, and waited on together with other
// objects (multi_wait.h). A set auto-reset event releases exactly one wait and resets; a
// manual-reset event stays set until reset. Named events are shared between the processes of
// this user. Failures are errno values (0 = success).
//
// An event is a state word (0 or 1) plus a wake descriptor that poll() can watch: an eventfd for
// an unnamed event, a FIFO beside the shared-memory objects for a named one. A named event's
// state object and FIFO follow the rules of named_object.h: trusted only while the process that
// made the event runs, and only when they belong to the expected user and nobody else may write
// them; the FIFO is opened without following a link. Setting stores 1
// and, on the change from 0, writes to the descriptor. A waiter that finds the word 0 sleeps in
// poll(), and after waking drains the descriptor before it reads the word again, so a set that
// lands between its check and its sleep always leaves a byte to wake it. Stale bytes only cause
// a spurious wake-up, which the waiter absorbs.
//
// setEvent() does nothing but an atomic exchange and write(2): it may be called from a signal
// handler, which is how a crash handler frees the game's waiting threads.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/named_object.h"

namespace platform {

struct EventState
{
    uint32_t magic;
    uint32_t manualReset;
    std::atomic<uint32_t> signalled;
    uint32_t reserved;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A plain copy of an event's parts; copies refer to the same event. This is what a crash handler
// keeps, since it must not depend on the owning object still being alive.
struct EventHandle
{
    EventState* state = nullptr;
    int wakeFd = -1;
    bool wakeIsCounter = false; // eventfd (8-byte counter) rather than a FIFO (single bytes)

    bool isValid() const { return state != nullptr && wakeFd >= 0; }
};

// Async-signal-safe. False when the event is invalid or its wake descriptor refused the write.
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
    // The name still stands for this event: nobody removed or replaced it since.
    bool isStillNamed(std::string_view name) const;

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
    }

private:
    EventHandle handle_;
    ObjectIdentity identity_; // of a named event's state object
};

namespace detail {

// The waiting side, for waitForAny(): reads (manual reset) or takes (auto reset) the state.
bool takeIfSet(const EventHandle& event) noexcept;
// Empties the wake descriptor after poll() reported it readable.
void drainWake(const EventHandle& event) noexcept;

} // namespace detail

} // namespace platform
