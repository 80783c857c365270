#pragma once

// The one place through which this process touches the game's inter-process lock: the busy word
// and waiter count in the game's 8-byte lock mapping, and the release event for the game's
// waiting threads. A reader registers its lock view here, takes and gives back the lock only
// through a lease, and unregisters; every crash handler calls releaseCaptureLockForCrash() first,
// so that a dying process never leaves the game's lock held. After a crash-time release, or any
// fault on the lock words, native capture stays off for the rest of the process.
//
// Who touches what: the reader's worker thread registers, acquires, releases and unregisters;
// the crash-time release runs on any thread, in a signal handler, at any moment, also while the
// worker spins in an acquire. All words below change only by compare-exchange or atomic store.
// `state` is a token: the party that moves it to 2, 4, 5 or 6 alone touches the lock words and
// the registered objects until it stores a resting value (0, 1 or 3) with release ordering, and
// every other party takes the token with an acquiring compare-exchange before it reads them.
// `shutdown` only ever leaves 0 once; the spin reads it at every clock check and gives up.
// The crash-time release allocates, locks and throws nothing, so it is async-signal-safe, and it
// waits at most 1 ms.

#include <atomic>
#include <cstdint>

#include "lmu/reader_status.h"
#include "platform/event.h"
#include "platform/fault_guard.h"
#include "platform/shared_memory.h"

namespace lmu {

struct GameLockLease
{
    uint64_t ticket = 0;
    uint64_t serial = 0;
};

// A reader's lock objects: its 8-byte view of the game's lock mapping, the mapping, and the lock
// release event. Unregistering closes them, or leaves them open for good while the registry may
// still need them.
struct GameLockHandles
{
    platform::MappedView view;
    platform::SharedMemory mapping;
    platform::Event releaseEvent;
};

// The copy done while the game's lock is held. It reads only the source range; a fault there
// ends it with status 22. run returns 0 or a reader code.
struct LockedCopy
{
    int32_t (*run)(void* context) = nullptr;
    void* context = nullptr;
    platform::MemoryRange source;
};

struct GameLockAcquisition
{
    ReaderStatus status;
    GameLockLease lease;
};

struct LockedCopyResult
{
    ReaderStatus status;
    int64_t lockHeldNs = 0; // when the lock was obtained (0 when it was not)
};

// Results of the crash-time release.
enum NativeLockRelease : int {
    kLockReleaseUnowned = 0,     // this process did not hold the game's lock
    kLockReleaseReleased = 1,    // it held the lock and gave it back
    kLockReleaseUnconfirmed = 2, // the lock state could not be taken within 1 ms
};

class NativeCaptureRegistry
{
public:
    enum State : int32_t {
        kNoReader = 0,
        kRegistered = 1,
        kAcquiring = 2,
        kLockHeld = 3,
        kReleasing = 4,
        kUnregistering = 5,
        kRegistering = 6,
    };
    enum Shutdown : int32_t {
        kRunning = 0,
        kShutdownRequested = 1,
        kStoppedUnowned = 2,
        kStoppedReleased = 3,
        kStoppedUnconfirmed = 4,
    };

    struct Registration
    {
        int32_t status = kReaderReady; // 0, 23 or 24
        uint64_t ticket = 0;
    };

    // The program uses the process-wide registry; tests make their own.
    constexpr NativeCaptureRegistry() = default;
    NativeCaptureRegistry(const NativeCaptureRegistry&) = delete;
    NativeCaptureRegistry& operator=(const NativeCaptureRegistry&) = delete;

    static NativeCaptureRegistry& process();

    Registration registerReader(void* lockView, const platform::EventHandle& lockEvent);
    // With ticket 0 (never registered) the handles are simply closed.
    void unregisterReader(uint64_t ticket, GameLockHandles& handles);

    GameLockAcquisition acquireGameLock(uint64_t ticket, int64_t lockDeadlineNs, int64_t budgetDeadlineNs,
                                        const std::atomic<bool>& stopFlag);
    // True when the lock was given back and capture is still running.
    bool releaseGameLock(GameLockLease lease);
    // Acquire, copy, release; the lease is given back also when the copy faults.
    LockedCopyResult copyUnderGameLock(uint64_t ticket, const LockedCopy& copy, int64_t lockDeadlineNs,
                                       int64_t budgetDeadlineNs, const std::atomic<bool>& stopFlag);

    // Async-signal-safe; returns a NativeLockRelease.
    int releaseForCrash() noexcept;

    bool isShutDown() const { return shutdown_.load(std::memory_order_acquire) != kRunning; }
    int32_t state() const { return state_.load(std::memory_order_acquire); }
    int32_t shutdown() const { return shutdown_.load(std::memory_order_acquire); }

private:
    bool stopRequested(const std::atomic<bool>& stopFlag) const;
    platform::EventHandle registeredEvent() const;
    // Gives the busy word back and wakes the game's waiters; a fault or a failed wake shuts
    // capture down. Called only while holding the state token.
    void releaseLockWord() noexcept;
    void shutDownAfterFault() noexcept;

    std::atomic<int32_t> state_{kNoReader};
    std::atomic<int32_t> shutdown_{kRunning};
    std::atomic<int32_t*> lockView_{nullptr};
    std::atomic<platform::EventState*> lockEventState_{nullptr};
    std::atomic<bool> lockEventShared_{false};
    std::atomic<uint64_t> ticket_{0};
    std::atomic<uint64_t> leaseSerial_{0};
};

// What every crash handler calls first; async-signal-safe, at most 1 ms.
int releaseCaptureLockForCrash() noexcept;

// "unowned", "released" or "unconfirmed".
const char* nativeLockReleaseName(int result);

} // namespace lmu
