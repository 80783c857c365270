/*
 * Takes and gives back the busy word in the game's lock mapping, and arbitrates between the
 * reader's worker and a crash-time release. An operation claims state_ by compare-exchange, works
 * on the lock words or registered pointers, and stores a resting state that lets the next party
 * in. Access to the mapped words runs in small bodies under a fault guard. Registering, acquiring
 * and unregistering check shutdown_ before and again after the claim, so a stop arriving in
 * between is noticed.
 */
#include "lmu/native_capture_registry.h"

#include "lmu/game_data_layout.h"
#include "platform/cpu_pause.h"
#include "platform/steady_time.h"

namespace lmu {
namespace {

constexpr int64_t kCrashReleaseBudgetNs = 1'000'000;
constexpr uint32_t kClockCheckSpins = 32;

// constinit sets the value at compile time, so a crash handler that fires during start-up finds a
// usable registry and runs no lazy initialisation.
constinit NativeCaptureRegistry gProcessRegistry;

// The layout gives byte offsets while the view is indexed in 4-byte words, hence the division:
// byte offset 4 would be index 1.
std::atomic_ref<int32_t> waiterWord(int32_t* view)
{
    return std::atomic_ref<int32_t>(view[kLockWaitersOffset / sizeof(int32_t)]);
}

std::atomic_ref<int32_t> busyWord(int32_t* view)
{
    return std::atomic_ref<int32_t>(view[kLockBusyOffset / sizeof(int32_t)]);
}

platform::MemoryRange lockRange(int32_t* view)
{
    return {view, kLockViewBytes};
}

// The bodies below run under a fault guard: they own nothing with a destructor and report how
// far they got through their context, which outlives a jump out of them.

struct ReleaseWordContext
{
    int32_t* view;
    volatile bool waitersPresent;
};

void releaseWordBody(void* raw)
{
    auto* context = static_cast<ReleaseWordContext*>(raw);
    // seq_cst on both: a game thread that raises the waiter count and then reads the busy word
    // must either see it free or be counted here.
    busyWord(context->view).exchange(0, std::memory_order_seq_cst);
    context->waitersPresent = waiterWord(context->view).load(std::memory_order_seq_cst) > 0;
}

struct SpinContext
{
    int32_t* view;
    int64_t lockDeadlineNs;
    int64_t budgetDeadlineNs;
    const std::atomic<bool>* stopFlag;
    const std::atomic<int32_t>* shutdown;
    volatile int32_t outcome; // 0 once the busy word is ours, else 20 or 23
};

// Reads the clock and decides whether the spin ends: a stop gives 23, a reached deadline 20
// (the lock deadline counts only while the lock is contended).
bool spinEnds(SpinContext& context, bool lockDeadlineCounts)
{
    const int64_t now = platform::steadyNowNs();
    if (context.stopFlag->load(std::memory_order_acquire) ||
        context.shutdown->load(std::memory_order_acquire) != NativeCaptureRegistry::kRunning) {
        context.outcome = kReaderCaptureStopped;
        return true;
    }
    if (now >= context.budgetDeadlineNs || (lockDeadlineCounts && now >= context.lockDeadlineNs)) {
        context.outcome = kReaderLockContention;
        return true;
    }
    return false;
}

// Spins until our own exchange turns the busy word from 0 to 1, or spinEnds gives a reason to
// stop. The exchange is tried only on a word just seen free, so waiting does not keep writing to
// the shared cache line.
void spinBody(void* raw)
{
    auto* context = static_cast<SpinContext*>(raw);
    std::atomic_ref<int32_t> busy = busyWord(context->view);
    // n counts only the looks that found the lock held: the clock is read at n = 0, 32, 64, so an
    // expired deadline ends the wait at the first busy look.
    for (uint32_t n = 0;; platform::cpuPause()) {
        if (busy.load(std::memory_order_relaxed) != 0) {
            // The game holds the lock: look at the clock only every 32 spins.
            if (n++ % kClockCheckSpins == 0 && spinEnds(*context, true))
                return;
            continue;
        }
        // A free word may be tried even after the lock deadline, but not after the budget deadline
        // or a stop. With the lock deadline at 100, the budget at 200 and the clock at 150, a free
        // word is still tried, while a held one ends the spin at its next clock check.
        if (spinEnds(*context, false))
            return;
        int32_t expected = 0;
        if (busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            context->outcome = kReaderReady;
            return;
        }
        if (spinEnds(*context, true))
            return;
    }
}

struct CopyContext
{
    const LockedCopy* copy;
    volatile int32_t result;
};

void copyBody(void* raw)
{
    auto* context = static_cast<CopyContext*>(raw);
    context->result = context->copy->run(context->copy->context);
}

} // namespace

NativeCaptureRegistry& NativeCaptureRegistry::process()
{
    return gProcessRegistry;
}

bool NativeCaptureRegistry::stopRequested(const std::atomic<bool>& stopFlag) const
{
    return stopFlag.load(std::memory_order_acquire) || shutdown_.load(std::memory_order_acquire) != kRunning;
}

platform::EventHandle NativeCaptureRegistry::registeredEvent() const
{
    return platform::EventHandle{lockEventState_.load(std::memory_order_relaxed),
                                 lockEventShared_.load(std::memory_order_relaxed)};
}

// Steps through kShutdownRequested to kStoppedUnconfirmed. Both exchanges expect a specific old
// value, so a final result already stored by a crash-time release is kept.
void NativeCaptureRegistry::shutDownAfterFault() noexcept
{
    int32_t expected = kRunning;
    shutdown_.compare_exchange_strong(expected, kShutdownRequested, std::memory_order_acq_rel);
    expected = kShutdownRequested;
    shutdown_.compare_exchange_strong(expected, kStoppedUnconfirmed, std::memory_order_acq_rel);
}

void NativeCaptureRegistry::releaseLockWord() noexcept
{
    ReleaseWordContext context{lockView_.load(std::memory_order_relaxed), false};
    const platform::MemoryRange range = lockRange(context.view);
    if (platform::runGuarded({&range, 1}, releaseWordBody, &context).faulted) {
        shutDownAfterFault();
        return;
    }
    // During a crash-time release a failure here makes shutdown_ unconfirmed before
    // releaseForCrash can store its released result, so the later exchange there fails and it
    // reports 2.
    if (context.waitersPresent && !platform::setEvent(registeredEvent()))
        shutDownAfterFault();
}

NativeCaptureRegistry::Registration NativeCaptureRegistry::registerReader(void* lockView,
                                                                          const platform::EventHandle& lockEvent)
{
    if (isShutDown())
        return {kReaderCaptureStopped, 0};
    // Install the fault guard now, in ordinary context, so a crash handler never has to.
    platform::installFaultGuard();
    int32_t expected = kNoReader;
    if (!state_.compare_exchange_strong(expected, kRegistering, std::memory_order_acquire))
        return {kReaderAnotherReaderAttached, 0};
    // A crash-time release may have begun since the first check; nothing is stored yet, so the
    // token simply goes back as kNoReader.
    if (isShutDown()) {
        state_.store(kNoReader, std::memory_order_release);
        return {kReaderCaptureStopped, 0};
    }
    lockView_.store(static_cast<int32_t*>(lockView), std::memory_order_relaxed);
    lockEventState_.store(lockEvent.state, std::memory_order_relaxed);
    lockEventShared_.store(lockEvent.shared, std::memory_order_relaxed);
    const uint64_t ticket = ticket_.fetch_add(1, std::memory_order_relaxed) + 1;
    state_.store(kRegistered, std::memory_order_release);
    return {kReaderReady, ticket};
}

void NativeCaptureRegistry::unregisterReader(uint64_t ticket, GameLockHandles& handles)
{
    auto closeAll = [&handles] {
        handles.view.unmap();
        handles.mapping.close();
        handles.releaseEvent.close();
    };
    if (ticket == 0) {
        closeAll();
        return;
    }
    int32_t expected = kRegistered;
    if (!isShutDown() && state_.compare_exchange_strong(expected, kUnregistering, std::memory_order_acquire)) {
        // A stale ticket must not clear a later reader's registration, and after a shutdown a
        // crash handler may still need the pointers, so both cases restore kRegistered and close
        // nothing.
        if (ticket != ticket_.load(std::memory_order_relaxed) || isShutDown()) {
            state_.store(kRegistered, std::memory_order_release);
        } else {
            // Cleared while the token is held and before unmapping, so the next party cannot pick
            // up a pointer to an unmapped view.
            lockView_.store(nullptr, std::memory_order_relaxed);
            lockEventState_.store(nullptr, std::memory_order_relaxed);
            closeAll();
            state_.store(kNoReader, std::memory_order_release);
        }
    }
    // Whatever was not closed above may still be used by a crash-time release: it stays mapped
    // and open for the rest of the process.
    handles.view.release();
    handles.mapping.release();
    handles.releaseEvent.release();
}

GameLockAcquisition NativeCaptureRegistry::acquireGameLock(uint64_t ticket, int64_t lockDeadlineNs,
                                                           int64_t budgetDeadlineNs, const std::atomic<bool>& stopFlag)
{
    GameLockAcquisition result;
    if (stopRequested(stopFlag)) {
        result.status.code = kReaderCaptureStopped;
        return result;
    }
    // The claim succeeds only from kRegistered, so a second acquire while a lease is out fails at
    // once instead of waiting.
    int32_t expected = kRegistered;
    if (!state_.compare_exchange_strong(expected, kAcquiring, std::memory_order_acquire)) {
        result.status.code = stopRequested(stopFlag) ? kReaderCaptureStopped : kReaderLockContention;
        return result;
    }
    bool held = false;
    if (ticket != ticket_.load(std::memory_order_relaxed)) {
        result.status.code = kReaderDetached;
    } else if (stopRequested(stopFlag)) {
        result.status.code = kReaderCaptureStopped;
    } else {
        SpinContext context{lockView_.load(std::memory_order_relaxed), lockDeadlineNs, budgetDeadlineNs, &stopFlag,
                            &shutdown_, kReaderLockContention};
        const platform::MemoryRange range = lockRange(context.view);
        const platform::FaultResult fault = platform::runGuarded({&range, 1}, spinBody, &context);
        if (fault.faulted) {
            // The busy word is taken last in the body, so a fault means it was not taken.
            shutDownAfterFault();
            result.status = {kReaderCopyFault, fault.code};
        } else if (context.outcome != kReaderReady) {
            result.status.code = context.outcome;
        } else if (stopRequested(stopFlag)) {
            releaseLockWord();
            result.status.code = kReaderCaptureStopped;
        } else {
            held = true;
            // The serial equals the new counter value: with 4 stored, the lease gets 5 and
            // leaseSerial_ becomes 5, so releaseGameLock finds them equal until another lease is
            // made.
            result.lease = {ticket, leaseSerial_.fetch_add(1, std::memory_order_relaxed) + 1};
        }
    }
    // A crash-time release waits out kAcquiring and then learns from this value whether the game's
    // lock must be given back.
    state_.store(held ? kLockHeld : kRegistered, std::memory_order_release);
    return result;
}

// Gives the lock back at most once per lease. After a crash-time release state_ is no longer
// kLockHeld and the first exchange fails; clearing the word a second time could free a lock the
// game has since taken.
bool NativeCaptureRegistry::releaseGameLock(GameLockLease lease)
{
    int32_t expected = kLockHeld;
    if (!state_.compare_exchange_strong(expected, kReleasing, std::memory_order_acquire))
        return false;
    if (lease.ticket != ticket_.load(std::memory_order_relaxed) ||
        lease.serial != leaseSerial_.load(std::memory_order_relaxed)) {
        state_.store(kLockHeld, std::memory_order_release);
        return false;
    }
    releaseLockWord();
    state_.store(kRegistered, std::memory_order_release);
    return !isShutDown();
}

LockedCopyResult NativeCaptureRegistry::copyUnderGameLock(uint64_t ticket, const LockedCopy& copy,
                                                          int64_t lockDeadlineNs, int64_t budgetDeadlineNs,
                                                          const std::atomic<bool>& stopFlag)
{
    LockedCopyResult result;
    const GameLockAcquisition acquisition = acquireGameLock(ticket, lockDeadlineNs, budgetDeadlineNs, stopFlag);
    if (!acquisition.status.ok()) {
        result.status = acquisition.status;
        return result;
    }
    result.lockHeldNs = platform::steadyNowNs();
    platform::FaultResult fault;
    if (stopRequested(stopFlag)) {
        result.status.code = kReaderCaptureStopped;
    } else {
        CopyContext context{&copy, kReaderReady};
        fault = platform::runGuarded({&copy.source, 1}, copyBody, &context);
        result.status.code = fault.faulted ? kReaderCopyFault : context.result;
        result.status.systemError = fault.code;
    }
    // Released before a fault shuts capture down: once shutdown_ is final, a crash handler returns
    // at once without looking at the lock, so the word must have been given back by then.
    const bool released = releaseGameLock(acquisition.lease);
    // kLockHeld is a resting state, so a crash-time release may free the lock in the middle of the
    // copy and leave the data torn. A failed release therefore turns a good copy into
    // kReaderCaptureStopped, while an earlier failure keeps its own code.
    if (fault.faulted)
        shutDownAfterFault();
    else if (result.status.ok() && !released)
        result.status.code = kReaderCaptureStopped;
    return result;
}

// Drives shutdown_ to a final value and returns the matching result. Several threads may run this
// together; each loops until it reads the one final value that won.
int NativeCaptureRegistry::releaseForCrash() noexcept
{
    int32_t expected = kRunning;
    shutdown_.compare_exchange_strong(expected, kShutdownRequested, std::memory_order_acq_rel);
    const int64_t deadline = platform::steadyNowNs() + kCrashReleaseBudgetNs;
    for (;;) {
        switch (shutdown_.load(std::memory_order_acquire)) {
        case kStoppedUnowned:
            return kLockReleaseUnowned;
        case kStoppedReleased:
            return kLockReleaseReleased;
        case kStoppedUnconfirmed:
            return kLockReleaseUnconfirmed;
        default:
            break;
        }
        // The deadline also ends the wait when the handler interrupted the very thread that holds
        // the token. If another party stored a final value first, the exchange fails and the next
        // turn returns that value.
        if (platform::steadyNowNs() >= deadline) {
            expected = kShutdownRequested;
            shutdown_.compare_exchange_strong(expected, kStoppedUnconfirmed, std::memory_order_acq_rel);
            continue;
        }
        // An acquire in its spin (2) sees the shutdown at its next clock check and gives the
        // token back; every state above 3 belongs to a party that finishes on its own.
        int32_t seen = state_.load(std::memory_order_acquire);
        if (seen == kAcquiring || seen > kLockHeld ||
            !state_.compare_exchange_strong(seen, kReleasing, std::memory_order_acquire)) {
            platform::cpuPause();
            continue;
        }
        // Time may have passed before the claim: if another caller already finished or the budget
        // ran out, the token goes back as found and the lock words stay untouched.
        if (shutdown_.load(std::memory_order_acquire) != kShutdownRequested || platform::steadyNowNs() >= deadline) {
            state_.store(seen, std::memory_order_release);
            expected = kShutdownRequested;
            shutdown_.compare_exchange_strong(expected, kStoppedUnconfirmed, std::memory_order_acq_rel);
            continue;
        }
        if (seen == kLockHeld)
            releaseLockWord();
        expected = kShutdownRequested;
        shutdown_.compare_exchange_strong(expected, seen == kLockHeld ? kStoppedReleased : kStoppedUnowned,
                                          std::memory_order_acq_rel);
        // A registration stays in place with its pointers; unregistering later sees the shutdown
        // and leaves the handles open.
        state_.store(seen == kNoReader ? kNoReader : kRegistered, std::memory_order_release);
    }
}

int releaseCaptureLockForCrash() noexcept
{
    return gProcessRegistry.releaseForCrash();
}

const char* nativeLockReleaseName(int result)
{
    switch (result) {
    case kLockReleaseUnowned:
        return "unowned";
    case kLockReleaseReleased:
        return "released";
    case kLockReleaseUnconfirmed:
        return "unconfirmed";
    default:
        return "unknown";
    }
}

} // namespace lmu
