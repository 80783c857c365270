/*
 * Keeps a connection to the running game's shared memory and yields at most one snapshot for each
 * hold event followed by a data event. The caller drives it by calling poll repeatedly: with the
 * reader closed, poll searches for the game about once a second; with it open, poll waits for
 * events and copies the data. Failures other than lock contention close the reader through
 * enterStateFor, which picks the state that decides whether searching resumes. Stop is an atomic
 * flag that poll rechecks after discovery, open, wait and read, and reset clears it for another
 * run.
 */
#include "lmu/lmu_capture_session.h"

#include "platform/steady_time.h"

#include <limits>
#include <memory>
#include <utility>

namespace lmu {
namespace {

constexpr int64_t kDiscoveryRetryNs = 1'000'000'000;
constexpr int64_t kLockSpinNs = 2'000'000;
constexpr int64_t kDefaultBudgetNs = 2'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

// An overflowing sum becomes the largest value, a deadline that never arrives, instead of wrapping
// into the past. The amounts added in this file are never negative, so the upper limit is the one
// that matters.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

} // namespace

// The state chosen here decides what poll does next: WaitingForGame and ErrorRetry search again,
// Failed makes poll return Stopped at once, and NativeInputUnavailable just waits for stop or wake
// until reset.
CaptureState captureStateForStatus(int32_t code)
{
    switch (code) {
    case kReaderNativeInputUnavailable:
        return CaptureState::NativeInputUnavailable;
    case kReaderInvalidName:
    case kReaderCannotCreateWakeEvents:
    case kReaderCaptureStopped:
        return CaptureState::Failed;
    case kReaderDiscoveryFailed:
    case kReaderPublisherNotRunning:
    case kReaderMultiplePublishers:
    case kReaderPublisherExited:
        return CaptureState::WaitingForGame;
    default:
        return CaptureState::ErrorRetry;
    }
}

int64_t readBudgetNs(std::optional<int64_t> periodNs)
{
    if (!periodNs)
        return kDefaultBudgetNs;
    const int64_t period = *periodNs;
    if (period <= 0)
        return 0;
    // Four fifths of the period, divided before multiplying so that a huge period cannot overflow.
    // 2,500,000 ns gives 2,000,000; for 7 the parts are 4 and 1, giving 5, the same as 28 / 5
    // rounded down.
    return period / 5 * 4 + (period % 5) * 4 / 5;
}

LmuCaptureSession::LmuCaptureSession(CaptureConfiguration configuration,
                                     std::unique_ptr<LmuSharedMemoryReader> reader,
                                     PublisherDiscoveryFunction discovery)
    : configuration_(std::move(configuration))
    , reader_(std::move(reader))
    , discovery_(std::move(discovery))
{
    // Built from configuration_, since the parameter of the same content has already been moved
    // from.
    if (!reader_) {
        reader_ = std::make_unique<LmuSharedMemoryReader>(configuration_.dataMapName, configuration_.holdEventName,
                                                          configuration_.dataEventName, configuration_.lockMapName,
                                                          configuration_.lockEventName);
    }
    if (!discovery_) {
        // One search for the session's life: each retry examines only what changed since the last.
        discovery_ = [search = std::make_shared<PublisherSearch>(configuration_.publisherImageName, false)] {
            return search->next();
        };
    }
}

LmuCaptureSession::~LmuCaptureSession()
{
    stopped_.store(true, std::memory_order_release);
    reader_->close();
    status_.state = CaptureState::Stopped;
}

// Every failure passes through here, so a new connection starts in the hold phase and its first
// snapshot reports sessionChanged. The counters in status_ survive.
void LmuCaptureSession::enterStateFor(ReaderStatus status)
{
    reader_->close();
    status_.state = captureStateForStatus(status.code);
    status_.reason = status;
    status_.publisherProcessId = 0;
    status_.hasTelemetry = false;
    waitPhase_ = kWaitHold;
    nextDiscoveryNs_ = saturatingAdd(platform::steadyNowNs(), kDiscoveryRetryNs);
    firstAfterChange_ = true;
}

void LmuCaptureSession::markStopped()
{
    stopped_.store(true, std::memory_order_release);
    reader_->close();
    status_.state = CaptureState::Stopped;
    status_.publisherProcessId = 0;
    status_.hasTelemetry = false;
    firstAfterChange_ = true;
}

CaptureResult LmuCaptureSession::stoppedResult()
{
    markStopped();
    CaptureResult result;
    result.kind = CaptureResultKind::Stopped;
    return result;
}

CaptureResult LmuCaptureSession::poll(int64_t timeoutMs, std::optional<int64_t> periodNs, WaitTiming* timing)
{
    if (timing != nullptr)
        *timing = WaitTiming{};
    CaptureResult result;
    // Tested before the stop flag so that Failed stays visible in status_ and is not overwritten
    // with Stopped.
    if (status_.state == CaptureState::Failed) {
        result.kind = CaptureResultKind::Stopped;
        return result;
    }
    if (isStopped())
        return stoppedResult();
    if (timeoutMs < 0)
        timeoutMs = 0;

    const bool openAtStart = reader_->isOpen();
    if (!openAtStart &&
        (status_.state == CaptureState::WaitingForGame || status_.state == CaptureState::ErrorRetry)) {
        const int64_t now = platform::steadyNowNs();
        if (now >= nextDiscoveryNs_) {
            const PublisherDiscovery discovery = discovery_();
            // A stop may arrive during the search or the open below. Checking after each keeps a
            // stopped session from being reported as connected, and stoppedResult closes a reader
            // that has just opened.
            if (isStopped())
                return stoppedResult();
            result.kind = CaptureResultKind::StateChanged;
            if (discovery.status != kReaderReady) {
                enterStateFor({discovery.status, discovery.systemError});
            } else if (discovery.candidateCount != 1 || discovery.processId == 0) {
                enterStateFor({discovery.candidateCount > 1 ? kReaderMultiplePublishers : kReaderPublisherNotRunning, 0});
            } else {
                // The reader verifies the process against the image name it was found by.
                const ReaderStatus opened = reader_->open(discovery.processId, configuration_.publisherImageName);
                if (isStopped())
                    return stoppedResult();
                if (!opened.ok()) {
                    enterStateFor(opened);
                } else {
                    status_.publisherProcessId = discovery.processId;
                    status_.state = CaptureState::Connected;
                    status_.reason = {};
                }
            }
            return result;
        }
        // Rounded up: with 300,000 ns left this waits 1 ms, where rounding down would give 0 and
        // let the caller spin until the search is due.
        const int64_t untilDiscoveryMs = (nextDiscoveryNs_ - now + kNsPerMs - 1) / kNsPerMs;
        if (untilDiscoveryMs < timeoutMs)
            timeoutMs = untilDiscoveryMs;
    }

    const bool open = reader_->isOpen();
    // Without a connection there are no game events to wait for, so the wait ends by stop, wake or
    // timeout.
    const int32_t waitKind = open ? waitPhase_ : kWaitStopWake;
    const bool timed = timing != nullptr && open;
    const int64_t startNs = timed ? platform::steadyNowNs() : 0;
    const ReaderWaitResult waited = reader_->wait(waitKind, timeoutMs);
    const int64_t endNs = waited.outcome == kWaitOutcomeData || timed ? platform::steadyNowNs() : 0;
    if (timing != nullptr)
        *timing = WaitTiming{waitKind, waited.outcome, startNs, endNs};

    if (isStopped() || waited.outcome == kWaitOutcomeStop)
        return stoppedResult();
    switch (waited.outcome) {
    case kWaitOutcomeWoken:
        result.kind = CaptureResultKind::Woken;
        return result;
    case kWaitOutcomeTimedOut:
        result.kind = CaptureResultKind::TimedOut;
        return result;
    case kWaitOutcomePublisherExited:
        enterStateFor({kReaderPublisherExited, 0});
        result.kind = CaptureResultKind::StateChanged;
        return result;
    case kWaitOutcomeFailed:
        // The local open was taken before the wait, so it still tells which handles failed
        // although enterStateFor has closed the reader by now.
        enterStateFor({kReaderWaitFailed, waited.systemError});
        // Our own stop and wake events are broken: nothing will ever wake this session again.
        if (!open)
            status_.state = CaptureState::Failed;
        result.kind = CaptureResultKind::StateChanged;
        return result;
    case kWaitOutcomeHold:
        if (waitPhase_ == kWaitHold)
            waitPhase_ = kWaitData;
        result.kind = CaptureResultKind::NothingNew;
        return result;
    case kWaitOutcomeData:
        break;
    default:
        result.kind = CaptureResultKind::NothingNew;
        return result;
    }

    // A data event without a preceding hold event is not read.
    if (waitPhase_ != kWaitData) {
        result.kind = CaptureResultKind::NothingNew;
        return result;
    }
    // Set before the read, so an update lost to lock contention is skipped and the next hold and
    // data pair is awaited.
    waitPhase_ = kWaitHold;
    // Both deadlines count from the end of the wait. At a 10 ms period the lock may take 2 ms and
    // the whole read 8 ms.
    const int64_t lockDeadlineNs = saturatingAdd(endNs, kLockSpinNs);
    const int64_t budgetDeadlineNs = saturatingAdd(endNs, readBudgetNs(periodNs));
    const ReaderStatus read = reader_->readSnapshot(result.snapshot, lockDeadlineNs, budgetDeadlineNs);
    if (isStopped())
        return stoppedResult();
    // A busy lock costs this one update but keeps the connection. The result is rebuilt so that no
    // partly filled snapshot gets out.
    if (read.code == kReaderLockContention) {
        ++status_.lockContentions;
        result = CaptureResult{};
        result.kind = CaptureResultKind::NothingNew;
        return result;
    }
    if (!read.ok()) {
        ++status_.readFailures;
        enterStateFor(read);
        result = CaptureResult{};
        result.kind = CaptureResultKind::StateChanged;
        return result;
    }

    const CaptureSnapshot& snapshot = result.snapshot;
    const bool hasTelemetry = snapshot.hasTelemetry;
    // Index and id count as 0 without a player record, so a changing index alone does not signal a
    // new session.
    const uint8_t playerIndex = hasTelemetry ? snapshot.playerIndex : 0;
    const int32_t vehicleId = hasTelemetry ? snapshot.playerTelemetry.mID : 0;
    result.sessionChanged = firstAfterChange_ || hasTelemetry != lastHasTelemetry_ ||
                            playerIndex != lastPlayerIndex_ || vehicleId != lastVehicleId_;
    ++status_.snapshotsRead;
    lastHasTelemetry_ = hasTelemetry;
    lastPlayerIndex_ = playerIndex;
    lastVehicleId_ = vehicleId;
    status_.hasTelemetry = hasTelemetry;
    firstAfterChange_ = false;
    result.kind = CaptureResultKind::Snapshot;
    return result;
}

// Leaves closing the reader and updating status_ to the poll that notices the flag. The flag is
// set before the signal, so a woken poll finds it.
void LmuCaptureSession::requestStop()
{
    stopped_.store(true, std::memory_order_release);
    reader_->requestStop();
}

void LmuCaptureSession::wake()
{
    reader_->wake();
}

// A zero discovery time lets the next search run at once. The stop flag is cleared last, after the
// old connection's state is gone.
void LmuCaptureSession::reset()
{
    reader_->close();
    reader_->clearStop();
    status_ = CaptureStatus{};
    waitPhase_ = kWaitHold;
    nextDiscoveryNs_ = 0;
    firstAfterChange_ = true;
    stopped_.store(false, std::memory_order_release);
}

std::unique_ptr<LmuCaptureSession> makeDefaultCaptureSession()
{
    return std::make_unique<LmuCaptureSession>(CaptureConfiguration{});
}

} // namespace lmu
