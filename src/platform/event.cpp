/*
 * Creates, opens, sets, resets and frees events whose whole state is one small block, either on
 * the heap or mapped from a shared object. Each create or open call first closes what the Event
 * held, and fills in the handle only once the state is usable, so a failure leaves the Event
 * empty. Setting and resetting go through a plain handle and touch only the block's atomics. The
 * handle's shared flag decides both which futex wake is used and how the block is freed.
 */
#include "platform/event.h"

#include "platform/futex.h"
#include "platform/shared_memory.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

// "VEV2": the futex-word layout. An object of another layout (an older build's) is refused.
constexpr uint32_t kEventMagic = 0x32564556;

void initState(EventState* state, bool manualReset)
{
    state->manualReset = manualReset ? 1 : 0;
    state->signalled.store(0, std::memory_order_relaxed);
    state->waiters.store(0, std::memory_order_relaxed);
    state->magic = kEventMagic;
}

EventState* mapShared(int fd, int& error)
{
    void* data = ::mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        static_cast<off_t>(detail::payloadOffset()));
    if (data == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<EventState*>(data);
}

} // namespace

bool setEvent(const EventHandle& event) noexcept
{
    if (!event.isValid())
        return false;
    // Only the caller that turns 0 into 1 goes on to wake; a 1 found here means an earlier set
    // already took on that duty.
    if (event.state->signalled.exchange(1, std::memory_order_seq_cst) != 0)
        return true;
    if (event.state->waiters.load(std::memory_order_seq_cst) == 0)
        return true;
    return detail::futexWakeAll(event.state->signalled, event.shared);
}

bool resetEvent(const EventHandle& event) noexcept
{
    if (!event.isValid())
        return false;
    event.state->signalled.store(0, std::memory_order_release);
    return true;
}

namespace detail {

bool takeIfSet(const EventHandle& event) noexcept
{
    if (event.state->manualReset != 0)
        return event.state->signalled.load(std::memory_order_seq_cst) != 0;
    // Most looks find nothing: read before trying to take.
    uint32_t expected = event.state->signalled.load(std::memory_order_seq_cst);
    // Two threads may both read 1, but only one swaps it to 0; the other's exchange fails and it
    // gets false, so one set satisfies one taker.
    return expected != 0 && event.state->signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

} // namespace detail

Event::~Event()
{
    close();
}

// The source is left with an empty handle, so its destructor frees nothing.
Event::Event(Event&& other) noexcept
    : handle_(std::exchange(other.handle_, EventHandle{}))
    , identity_(std::exchange(other.identity_, ObjectIdentity{}))
    , path_(std::exchange(other.path_, std::string{}))
{
}

Event& Event::operator=(Event&& other) noexcept
{
    // Without this test a self-move would free the state and then lose the handle.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, EventHandle{});
        identity_ = std::exchange(other.identity_, ObjectIdentity{});
        path_ = std::exchange(other.path_, std::string{});
    }
    return *this;
}

int Event::createUnnamed(bool manualReset, bool initiallySet)
{
    close();
    auto* state = new (std::nothrow) EventState;
    if (state == nullptr)
        return ENOMEM;
    initState(state, manualReset);
    handle_ = EventHandle{state, false};
    if (initiallySet)
        set();
    return 0;
}

int Event::createNamed(std::string_view name, bool manualReset, bool initiallySet, ObjectCheck* check)
{
    close();
    ObjectCheck found;
    int error = 0;
    ObjectIdentity identity;
    std::string path;
    const int stateFd = detail::createSharedObject(name, sizeof(EventState), error, found, identity, path);
    if (check != nullptr)
        *check = found;
    if (stateFd < 0)
        return error;
    // The mapping outlives its descriptor, which can therefore be closed at once; mapShared has
    // already saved errno by then.
    EventState* state = mapShared(stateFd, error);
    ::close(stateFd);
    if (state == nullptr) {
        // The object already exists under its name, so a failed mapping takes the name away again.
        SharedMemory::unlink(name);
        return error;
    }
    initState(state, manualReset);
    handle_ = EventHandle{state, true};
    identity_ = identity;
    path_ = std::move(path);
    // Needs handle_ in place, since set() works through it.
    if (initiallySet)
        set();
    return 0;
}

int Event::openNamed(std::string_view name, const ObjectTrust& trust, ObjectCheck* check)
{
    close();
    ObjectCheck found;
    int error = 0;
    ObjectIdentity identity;
    std::string path;
    const int stateFd = detail::openSharedObject(name, true, trust, error, found, identity, path);
    if (check != nullptr)
        *check = found;
    if (stateFd < 0)
        return error;
    EventState* state = nullptr;
    // Checked before mapping: touching pages beyond the end of a shorter object would raise
    // SIGBUS.
    if (detail::payloadBytes(stateFd) != static_cast<int64_t>(sizeof(EventState)))
        error = EINVAL;
    else
        state = mapShared(stateFd, error);
    ::close(stateFd);
    if (state == nullptr)
        return error;
    // handle_ does not own the mapping yet, so a refusal must unmap it here.
    if (state->magic != kEventMagic) {
        ::munmap(state, sizeof(EventState));
        return EINVAL;
    }
    handle_ = EventHandle{state, true};
    identity_ = identity;
    path_ = std::move(path);
    return 0;
}

int Event::unlinkNamed(std::string_view name)
{
    return SharedMemory::unlink(name);
}

bool Event::isStillNamed() const
{
    // An unnamed event gives false without any path lookup.
    return handle_.isValid() && handle_.shared && detail::isStillNamed(path_, identity_);
}

bool Event::isSet() const
{
    return handle_.isValid() && handle_.state->signalled.load(std::memory_order_acquire) != 0;
}

void Event::close()
{
    if (handle_.state != nullptr) {
        if (handle_.shared)
            ::munmap(handle_.state, sizeof(EventState));
        else
            delete handle_.state;
    }
    // Clears the handle, which makes a second close() harmless. A named event's name is not
    // unlinked here.
    release();
}

} // namespace platform
