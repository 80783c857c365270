#include "platform/event.h"

#include "platform/object_name.h"
#include "platform/shared_memory.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr uint32_t kEventMagic = 0x56455654; // "VEVT"

EventState* mapState(int fd, int& error)
{
    const int flags = fd >= 0 ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS;
    const auto offset = static_cast<off_t>(fd >= 0 ? detail::payloadOffset() : 0);
    void* data = ::mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, flags, fd, offset);
    if (data == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    return static_cast<EventState*>(data);
}

void initState(EventState* state, bool manualReset, bool initiallySet)
{
    state->manualReset = manualReset ? 1 : 0;
    state->signalled.store(initiallySet ? 1 : 0, std::memory_order_relaxed);
    state->magic = kEventMagic;
}

bool writeWake(const EventHandle& event) noexcept
{
    if (event.wakeIsCounter) {
        const uint64_t one = 1;
        if (::write(event.wakeFd, &one, sizeof one) == sizeof one)
            return true;
    } else {
        const char one = 1;
        if (::write(event.wakeFd, &one, 1) == 1)
            return true;
    }
    // A full descriptor is readable already, which is all a wake needs.
    return errno == EAGAIN;
}

} // namespace

bool setEvent(const EventHandle& event) noexcept
{
    if (!event.isValid())
        return false;
    if (event.state->signalled.exchange(1, std::memory_order_acq_rel) != 0)
        return true;
    return writeWake(event);
}

bool resetEvent(const EventHandle& event) noexcept
{
    if (!event.isValid())
        return false;
    // Drain first: a set racing with the reset then either lands before the store (and is
    // undone, as if it came first) or leaves its byte behind (a spurious wake-up at worst).
    detail::drainWake(event);
    event.state->signalled.store(0, std::memory_order_release);
    return true;
}

namespace detail {

bool takeIfSet(const EventHandle& event) noexcept
{
    if (event.state->manualReset != 0)
        return event.state->signalled.load(std::memory_order_acquire) != 0;
    uint32_t expected = 1;
    return event.state->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

void drainWake(const EventHandle& event) noexcept
{
    char buffer[64];
    while (::read(event.wakeFd, buffer, event.wakeIsCounter ? sizeof(uint64_t) : sizeof buffer) > 0) {
    }
}

} // namespace detail

Event::~Event()
{
    close();
}

Event::Event(Event&& other) noexcept
    : handle_(std::exchange(other.handle_, EventHandle{}))
    , identity_(std::exchange(other.identity_, ObjectIdentity{}))
{
}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, EventHandle{});
        identity_ = std::exchange(other.identity_, ObjectIdentity{});
    }
    return *this;
}

int Event::createUnnamed(bool manualReset, bool initiallySet)
{
    close();
    int error = 0;
    EventState* state = mapState(-1, error);
    if (state == nullptr)
        return error;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        error = errno;
        ::munmap(state, sizeof(EventState));
        return error;
    }
    initState(state, manualReset, false);
    handle_ = EventHandle{state, fd, true};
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
    const int stateFd = detail::createSharedObject(name, sizeof(EventState), error, found, identity);
    if (stateFd < 0) {
        if (check != nullptr)
            *check = found;
        return error;
    }
    EventState* state = mapState(stateFd, error);
    ::close(stateFd);
    if (state == nullptr) {
        unlinkNamed(name);
        return error;
    }
    const int wakeFd = detail::createFifo(eventWakePath(name), error, found);
    if (wakeFd < 0) {
        if (check != nullptr)
            *check = found;
        ::munmap(state, sizeof(EventState));
        SharedMemory::unlink(name);
        return error;
    }
    initState(state, manualReset, false);
    handle_ = EventHandle{state, wakeFd, false};
    identity_ = identity;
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
    const int stateFd = detail::openSharedObject(name, true, trust, error, found, identity);
    if (check != nullptr)
        *check = found;
    if (stateFd < 0)
        return error;
    EventState* state = nullptr;
    if (detail::payloadBytes(stateFd) != static_cast<int64_t>(sizeof(EventState)))
        error = EINVAL;
    else
        state = mapState(stateFd, error);
    ::close(stateFd);
    if (state == nullptr)
        return error;
    if (state->magic != kEventMagic) {
        ::munmap(state, sizeof(EventState));
        return EINVAL;
    }
    const int wakeFd = detail::openFifo(eventWakePath(name), trust.ownerUserId, error, found);
    if (wakeFd < 0) {
        if (check != nullptr)
            *check = found;
        ::munmap(state, sizeof(EventState));
        return error;
    }
    handle_ = EventHandle{state, wakeFd, false};
    identity_ = identity;
    return 0;
}

int Event::unlinkNamed(std::string_view name)
{
    const std::string wakePath = eventWakePath(name);
    const int stateResult = SharedMemory::unlink(name);
    const int wakeResult = ::unlink(wakePath.c_str()) == 0 ? 0 : errno;
    return stateResult != 0 ? stateResult : wakeResult;
}

bool Event::isStillNamed(std::string_view name) const
{
    return handle_.isValid() && detail::isStillNamed(objectFilePath(name, ""), identity_);
}

bool Event::isSet() const
{
    return handle_.isValid() && handle_.state->signalled.load(std::memory_order_acquire) != 0;
}

void Event::close()
{
    if (handle_.wakeFd >= 0)
        ::close(handle_.wakeFd);
    if (handle_.state != nullptr)
        ::munmap(handle_.state, sizeof(EventState));
    release();
}

} // namespace platform
