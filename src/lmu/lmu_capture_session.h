#pragma once

// Turns the reader into a pollable source of game snapshots. One poll does at most one of: find
// and open the game, wait for the game's next update, or read one snapshot. Discovery runs at
// most once a second while the game is absent; a read happens only after the game's Hold event
// and then its Data event, so the game's lock is taken at most once per update, right after the
// game published it.
//
// Threads: the input worker owns the session and alone calls poll, reset, markStopped, status
// and the destructor; requestStop and wake may come from any thread and touch only the atomic
// `stopped_` and the reader's events. `stopped_` is tested again after every blocking step.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lmu/capture_configuration.h"
#include "lmu/capture_snapshot.h"
#include "lmu/lmu_shared_memory_reader.h"
#include "lmu/publisher_discovery.h"
#include "lmu/reader_status.h"

namespace lmu {

enum class CaptureState : int32_t {
    WaitingForGame = 0,         // not running, several candidates, discovery failed, publisher exited
    ErrorRetry = 1,
    Connected = 2,              // reader open and registered
    NativeInputUnavailable = 3, // left by reset only
    Failed = 4,                 // left by reset only
    Stopped = 5,                // left by reset only
};

// The state a reader status leads to.
CaptureState captureStateForStatus(int32_t code);

struct CaptureStatus
{
    CaptureState state = CaptureState::WaitingForGame;
    ReaderStatus reason;             // of the last state change
    uint32_t publisherProcessId = 0; // 0 when not connected
    bool hasTelemetry = false;       // the last snapshot held a player record
    uint64_t snapshotsRead = 0;
    uint64_t lockContentions = 0;    // reads that ended with status 20
    uint64_t readFailures = 0;       // reads that ended with any other failure
};

enum class CaptureResultKind : int32_t {
    StateChanged = 0, // discovery, open or a failure happened: look at the status
    NothingNew = 1,   // an update event was consumed, or the lock was contended
    Snapshot = 2,
    Woken = 3,
    TimedOut = 4,
    Stopped = 5,
};

struct CaptureResult
{
    CaptureResultKind kind = CaptureResultKind::NothingNew;
    CaptureSnapshot snapshot; // all zero unless kind is Snapshot
    bool sessionChanged = false;
};

// How the wait of one poll went, for the input worker's wait statistics.
struct WaitTiming
{
    int32_t waitKind = 0;
    int32_t waitOutcome = kWaitOutcomeTimedOut; // stays so when no wait was timed
    int64_t waitStartNs = 0;
    int64_t waitEndNs = 0;
};

using PublisherDiscoveryFunction = std::function<PublisherDiscovery()>;

class LmuCaptureSession
{
public:
    // Without a reader or a discovery function the session makes the default ones from the
    // configuration: a reader of its five names and a discovery of its image name in this session.
    explicit LmuCaptureSession(CaptureConfiguration configuration,
                               std::unique_ptr<LmuSharedMemoryReader> reader = nullptr,
                               PublisherDiscoveryFunction discovery = {});
    ~LmuCaptureSession();
    LmuCaptureSession(const LmuCaptureSession&) = delete;
    LmuCaptureSession& operator=(const LmuCaptureSession&) = delete;

    // timeoutMs: the longest wait; periodNs: the game's detected update period, if locked.
    CaptureResult poll(int64_t timeoutMs, std::optional<int64_t> periodNs = std::nullopt,
                       WaitTiming* timing = nullptr);
    void requestStop();
    void wake();
    void reset();
    // Closes the reader and settles in state 5 until reset, as when the worker thread ends.
    void markStopped();

    const CaptureStatus& status() const { return status_; }
    const CaptureConfiguration& configuration() const { return configuration_; }

private:
    void enterStateFor(ReaderStatus status);
    CaptureResult stoppedResult();
    bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

    CaptureConfiguration configuration_;
    std::unique_ptr<LmuSharedMemoryReader> reader_;
    PublisherDiscoveryFunction discovery_;
    CaptureStatus status_;
    std::atomic<bool> stopped_{false};
    int64_t nextDiscoveryNs_ = 0; // 0: due now
    int32_t waitPhase_ = kWaitHold;
    bool firstAfterChange_ = true;
    bool lastHasTelemetry_ = false;
    uint8_t lastPlayerIndex_ = 0;
    int32_t lastVehicleId_ = 0;
};

// The read budget for a detected period: 80 % of it (exact in integers), 0 for a period of 0 or
// less, 2 ms when none is known.
int64_t readBudgetNs(std::optional<int64_t> periodNs);

std::unique_ptr<LmuCaptureSession> makeDefaultCaptureSession();

} // namespace lmu
