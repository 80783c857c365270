/*
 * Raises the calling thread to real-time FIFO scheduling, or to a better nice value when that is
 * refused, and later puts it back. Registering claims a slot in a fixed table, and prepare records
 * the thread's old standing there before raising it. The handle is that slot's address; priority
 * changes go through apply, and reverting runs restore before freeing the slot. Injected fault
 * codes can make each of these steps fail.
 */
#include "platform/mmcss.h"

#include <atomic>
#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

// How a registration raised its thread, and what the thread had before.
enum class Raise : uint8_t
{
    Kept, // already at least as favoured: nothing changed
    Fifo,
    Nice,
};

struct MmcssTask
{
    // Owns the slot: the other fields are written only after this has been won.
    std::atomic<bool> inUse{false};
    pid_t thread = 0;
    Raise raise = Raise::Kept;
    int previousPolicy = SCHED_OTHER;
    sched_param previousParam{};
    int previousNice = 0;
};

namespace {

// Registrations live in a fixed table: the real-time threads that register must not allocate.
constexpr int kMaxRegistrations = 64;
MmcssTask gRegistrations[kMaxRegistrations];
// Every successful registration reports this same index.
constexpr uint32_t kTaskIndex = 1;
std::atomic<int> gActive{0};
std::atomic<uint32_t> gRegisterFault{0};
std::atomic<uint32_t> gPriorityFault{0};
std::atomic<uint32_t> gRevertFault{0};
std::atomic<uint32_t> gRealtimeFault{0};

// Answers true when a fault is set, the reverse of failWith, whose false is meant to be returned
// directly.
bool fail(const std::atomic<uint32_t>& fault, uint32_t* error)
{
    const uint32_t code = fault.load(std::memory_order_relaxed);
    if (error != nullptr && code != 0)
        *error = code;
    return code != 0;
}

bool failWith(int code, uint32_t* error)
{
    if (error != nullptr)
        *error = static_cast<uint32_t>(code);
    return false;
}

MmcssTask* claimRegistration()
{
    for (MmcssTask& registration : gRegistrations) {
        bool expected = false;
        // The exchange lets one thread win a free slot, and its acquire pairs with the release
        // that freed it, so the former holder's accesses are finished.
        if (registration.inUse.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return &registration;
    }
    return nullptr;
}

bool isRegistration(MmcssHandle handle)
{
    // The range test comes before the dereference, so null or a pointer outside the table is
    // refused unread. A reverted handle fails on inUse until its slot is claimed again.
    return handle >= gRegistrations && handle < gRegistrations + kMaxRegistrations
           && handle->inUse.load(std::memory_order_acquire);
}

bool isRealtimePolicy(int policy)
{
    // The kernel may report this flag combined with the policy, which would defeat the
    // comparisons.
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Moves the thread to the registration's place at a relative priority; 0 or the errno.
int apply(const MmcssTask& registration, int relativePriority)
{
    switch (registration.raise) {
    case Raise::Kept:
        return 0;
    case Raise::Fifo: {
        // Checked here so that an injected refusal also sends prepare down its nice fallback.
        if (const uint32_t fault = gRealtimeFault.load(std::memory_order_relaxed); fault != 0)
            return static_cast<int>(fault);
        sched_param param{};
        param.sched_priority = kMmcssFifoPriority + relativePriority;
        return ::sched_setscheduler(registration.thread, SCHED_FIFO, &param) == 0 ? 0 : errno;
    }
    case Raise::Nice:
        // Nice values run the other way, lower being more favoured, so the relative priority is
        // subtracted where FIFO adds it.
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(registration.thread), kMmcssNiceValue - relativePriority)
                       == 0
                   ? 0
                   : errno;
    }
    return EINVAL;
}

// Reads where the thread stands and picks how to raise it; 0 or the errno.
int prepare(MmcssTask& registration)
{
    // Stored by id, so later priority changes and the revert act on this thread whichever thread
    // calls them.
    registration.thread = ::gettid();
    registration.previousPolicy = ::sched_getscheduler(registration.thread);
    if (registration.previousPolicy < 0 || ::sched_getparam(registration.thread, &registration.previousParam) != 0)
        return errno;
    // getpriority may answer -1 as a real nice value; only errno, cleared beforehand, tells that
    // from a failure.
    errno = 0;
    registration.previousNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(registration.thread));
    if (registration.previousNice == -1 && errno != 0)
        return errno;

    // Registering must not lower a thread that already stands at or above the FIFO priority used
    // here.
    if (isRealtimePolicy(registration.previousPolicy)
        && registration.previousParam.sched_priority >= kMmcssFifoPriority) {
        registration.raise = Raise::Kept;
        return 0;
    }
    registration.raise = Raise::Fifo;
    const int fifoError = apply(registration, kAvrtPriorityNormal);
    if (fifoError == 0)
        return 0;
    // Real-time scheduling refused: the best an ordinary thread can have.
    if (isRealtimePolicy(registration.previousPolicy) || registration.previousNice <= kMmcssNiceValue) {
        registration.raise = Raise::Kept;
        return 0;
    }
    registration.raise = Raise::Nice;
    // When both ways fail, the caller gets the real-time refusal, not the nice error.
    return apply(registration, kAvrtPriorityNormal) == 0 ? 0 : fifoError;
}

// Puts the thread back; 0 or the errno. A thread that has ended needs nothing put back.
int restore(const MmcssTask& registration)
{
    int result = 0;
    switch (registration.raise) {
    case Raise::Kept:
        return 0;
    case Raise::Fifo:
        result = ::sched_setscheduler(registration.thread, registration.previousPolicy, &registration.previousParam);
        break;
    case Raise::Nice:
        result = ::setpriority(PRIO_PROCESS, static_cast<id_t>(registration.thread), registration.previousNice);
        break;
    }
    // errno is read only after a failure, as a successful call leaves an old value in it.
    return result == 0 || errno == ESRCH ? 0 : errno;
}

} // namespace

MmcssHandle avSetMmThreadCharacteristics(std::string_view task, uint32_t* taskIndex, uint32_t* error)
{
    if (task.empty() || taskIndex == nullptr) {
        failWith(EINVAL, error);
        return nullptr;
    }
    if (fail(gRegisterFault, error))
        return nullptr;
    MmcssTask* registration = claimRegistration();
    if (registration == nullptr) {
        failWith(ENOMEM, error);
        return nullptr;
    }
    if (const int code = prepare(*registration); code != 0) {
        // prepare fails only when neither raise took effect, so the slot can be given back with
        // nothing to restore.
        registration->inUse.store(false, std::memory_order_release);
        failWith(code, error);
        return nullptr;
    }
    *taskIndex = kTaskIndex;
    gActive.fetch_add(1, std::memory_order_relaxed);
    return registration;
}

bool avSetMmThreadPriority(MmcssHandle handle, int priority, uint32_t* error)
{
    if (!isRegistration(handle) || priority < kAvrtPriorityVeryLow || priority > kAvrtPriorityCritical)
        return failWith(EINVAL, error);
    if (fail(gPriorityFault, error))
        return false;
    // A registration of kind Kept accepts any priority in range and changes nothing.
    if (const int code = apply(*handle, priority); code != 0)
        return failWith(code, error);
    return true;
}

bool avRevertMmThreadCharacteristics(MmcssHandle handle, uint32_t* error)
{
    if (!isRegistration(handle))
        return failWith(EINVAL, error);
    if (fail(gRevertFault, error))
        return false;
    // A failed restore leaves the slot claimed, so the handle stays valid for another try.
    if (const int code = restore(*handle); code != 0)
        return failWith(code, error);
    // Comes after restore, which still reads the slot; once released, another thread may claim and
    // overwrite it.
    handle->inUse.store(false, std::memory_order_release);
    gActive.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

int mmcssActiveRegistrations()
{
    return gActive.load(std::memory_order_relaxed);
}

void setMmcssFaultsForTesting(const MmcssFaults& faults)
{
    // A code of 0 turns that fault off again.
    gRegisterFault.store(faults.registerError, std::memory_order_relaxed);
    gPriorityFault.store(faults.priorityError, std::memory_order_relaxed);
    gRevertFault.store(faults.revertError, std::memory_order_relaxed);
    gRealtimeFault.store(faults.realtimeError, std::memory_order_relaxed);
}

} // namespace platform
