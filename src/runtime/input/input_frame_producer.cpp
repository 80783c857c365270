/*
 * Turns game capture results into input frames and tracks how fresh and continuous they are.
 * toInputFrame() checks a result, locks the update period on a usable record and hands over to
 * emitFrame(), which handles identity changes and staleness before pushFrame() stamps epoch and
 * timing, queues the frame and rings the doorbell. Pending discontinuity flags carry a gap over to
 * the next accepted frame. While input is missing, heartbeats with zero force stand in for it. A
 * report covers the span from startReport() to finishReport(), and an input reset in between
 * interrupts it.
 */
#include "runtime/input/input_frame_producer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lmu/input_rate.h"
#include "lmu/lmu_shared_memory_reader.h"
#include "runtime/core/game_value_bounds.h"

namespace fp {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

// A receipt continues the one before unless there was none, the clock went back or the gap is
// longer than an update may take.
bool continues(int64_t previousNs, int64_t receiptNs)
{
    // A previous receipt of 0 means there was none, which is why the resets write 0. An equal
    // receipt still continues.
    return previousNs != 0 && receiptNs >= previousNs && receiptNs - previousNs <= kMaxUpdateGapNs;
}

// Live receipts never lie ahead of now. A recorded one may, as far as the recording claims; one
// further ahead than the time-out says nothing about fresh input.
bool isStale(int64_t lastNs, int64_t now, int64_t timeoutNs)
{
    // The distance counts in both directions and must exceed the time-out: with 100 ms, a receipt
    // 100 ms old is still fresh and one 101 ms old is stale.
    return lastNs == 0 || (lastNs < now ? now - lastNs : lastNs - now) > timeoutNs;
}

uint64_t difference(uint64_t now, uint64_t then)
{
    // A counter that restarted since the baseline gives 0 instead of wrapping round to a huge
    // unsigned value.
    return now >= then ? now - then : 0;
}

} // namespace

// Returns the first grid point strictly after now; periodNs must be positive. With base 10 and
// period 10, now 25 has offset 5 and gives 30, while now 30 lies on the grid and gives 40. If now
// − base overflows, the offset stays 0 and the result is simply one period ahead.
int64_t nextOnGrid(int64_t now, int64_t base, int64_t periodNs)
{
    int64_t offset = 0; // (now - base) floor-modulo the period, in [0, periodNs)
    int64_t distance = 0;
    if (!__builtin_sub_overflow(now, base, &distance)) {
        offset = distance % periodNs;
        // The remainder takes the sign of the distance: now 5 with base 10 and period 10 gives −5,
        // corrected to 5, and so the next point is 10.
        if (offset < 0)
            offset += periodNs;
    }
    int64_t next = 0;
    if (__builtin_add_overflow(now, periodNs - offset, &next))
        return std::numeric_limits<int64_t>::max();
    return next;
}

// cpuTimeNs may be null; reports then leave the reader's CPU time marked as not valid.
InputFrameProducer::InputFrameProducer(Doorbell& mathDoorbell, InputFrameRing& frames, UiTelemetryRing& uiTelemetry,
                                       UiSnapshot<UiInputStats>& stats, const std::atomic<uint8_t>& workerState,
                                       CpuTimeFunction cpuTimeNs)
    : mathDoorbell_(mathDoorbell)
    , frames_(frames)
    , uiTelemetry_(uiTelemetry)
    , stats_(stats)
    , workerState_(workerState)
    , cpuTimeNs_(cpuTimeNs)
{
}

// The session reset comes first: it interrupts a running report, so the lock times of the new
// session's first result are not added to the old count.
void InputFrameProducer::toInputFrame(const lmu::CaptureResult& result, int64_t now)
{
    const lmu::CaptureSnapshot& snapshot = result.snapshot;
    if (result.sessionChanged)
        resetInput();
    if (reportCounting_)
        countLock(snapshot);
    // A record beyond what a car can do is garbage: it neither locks the period nor reaches a stage.
    const bool usableRecord = snapshot.telemetryUpdated && snapshot.hasTelemetry && snapshot.telemetryReceiptNs > 0
        && TelemetryConverter::isPlausible(snapshot.playerTelemetry);
    // Locking happens before the record is used, so the record that supplies the period is itself
    // converted and sent under it.
    if (!timing_.valid && usableRecord)
        lockPeriod(snapshot, now);
    // Has to follow both possible resets above, because resetInput() zeroes the version.
    gameVersion_ = snapshot.gameVersion;

    InputFrame frame;
    ToUiTelemetry ui;
    bool deliverUi = false;
    if (snapshot.telemetryUpdated) {
        const int64_t receiptNs = snapshot.telemetryReceiptNs;
        if (!usableRecord) {
            ++telemetryRejects_;
        } else if (timing_.valid) {
            frame.telemetry.receiptNs = receiptNs;
            frame.hasTelemetry = converter_.convert(snapshot.playerTelemetry, frame.telemetry,
                                                    static_cast<double>(timing_.telemetryPeriodNs) / 1e9, false);
            ui = makeUiTelemetry(snapshot.playerTelemetry, receiptNs);
            // Delivery is left to emitFrame(), which counts the record first and skips the
            // delivery if the conversion failed.
            deliverUi = true;
        } else {
            // Until a period is locked, the record still counts as received and reaches the UI,
            // but no frame carries it.
            countTelemetry(receiptNs);
            deliverUiTelemetry(makeUiTelemetry(snapshot.playerTelemetry, receiptNs));
        }
    }
    if (snapshot.forceUpdated) {
        if (!snapshot.forceValid || !isUsableGameForce(snapshot.force) || snapshot.forceReceiptNs <= 0) {
            ++forceRejects_;
        } else if (timing_.valid) {
            frame.forceReceiptNs = snapshot.forceReceiptNs;
            frame.force = static_cast<double>(snapshot.force);
            frame.hasForce = true;
        } else {
            countForce(snapshot.forceReceiptNs);
        }
    }
    emitFrame(frame, deliverUi ? &ui : nullptr, now, result.sessionChanged);
}

// Matches the record's own time step, converted from seconds to nanoseconds, against the supported
// rates. Without a match timing_ stays invalid, so zero injection goes on and the next usable
// record tries again.
void InputFrameProducer::lockPeriod(const lmu::CaptureSnapshot& snapshot, int64_t now)
{
    const double deltaTime = snapshot.playerTelemetry.mDeltaTime;
    if (!std::isfinite(deltaTime) || deltaTime <= 0.0)
        return;
    const lmu::InputRateSpec* rate = lmu::findInputRate(deltaTime * 1e9);
    if (rate == nullptr) {
        unsupportedDeltaTime_ = deltaTime;
        unsupportedPeriod_ = true;
        return;
    }
    timing_ = {rate->periodNs, rate->periodNs, rate->eqUpperLimitHz, true};
    unsupportedPeriod_ = false;
    // Opens a new epoch, so that nothing received before the lock is continued under the new
    // period. It also zeroes nextHeartbeatNs_, which is why the heartbeat is set afterwards.
    resetInput();
    nextHeartbeatNs_ = now;
}

// A negative time drops the whole sample, which keeps the sample count in step with the totals.
void InputFrameProducer::countLock(const lmu::CaptureSnapshot& snapshot)
{
    if (snapshot.lockWaitNs < 0 || snapshot.copyNs < 0)
        return;
    const auto waitNs = static_cast<uint64_t>(snapshot.lockWaitNs);
    const auto copyNs = static_cast<uint64_t>(snapshot.copyNs);
    ++accumulated_.lockSamples;
    accumulated_.lockWaitTotalNs += waitNs;
    accumulated_.maxLockWaitNs = std::max(accumulated_.maxLockWaitNs, waitNs);
    accumulated_.maxLockCopyNs = std::max(accumulated_.maxLockCopyNs, copyNs);
}

void InputFrameProducer::emitFrame(InputFrame& frame, const ToUiTelemetry* uiTelemetry, int64_t now,
                                   bool sessionChanged)
{
    if (frame.hasTelemetry) {
        const TelemetrySample& sample = frame.telemetry;
        // An identity change must be handled before the receipt is counted, because the reset
        // clears the last receipts and would wipe out this one. A changed rewind count keeps the
        // epoch and only marks both streams as interrupted.
        if (haveIdentityEpoch_ && sample.identityEpoch != lastIdentityEpoch_) {
            resetForIdentityChange();
        } else if (haveRewinds_ && sample.elapsedRewinds != lastRewinds_) {
            pendingForceDiscontinuity_ = true;
            pendingTelemetryDiscontinuity_ = true;
        }
        lastIdentityEpoch_ = sample.identityEpoch;
        haveIdentityEpoch_ = true;
        lastRewinds_ = sample.elapsedRewinds;
        haveRewinds_ = true;
        countTelemetry(sample.receiptNs);
        if (uiTelemetry != nullptr)
            deliverUiTelemetry(*uiTelemetry);
    }
    // Recorded frames reach the guard here, with their force as read from the file.
    if (frame.hasForce && !frame.synthetic && !isUsableGameForce(frame.force)) {
        frame.hasForce = false;
        ++forceRejects_;
    }
    if (frame.hasForce) {
        // Counted before the staleness check, so that this very force already makes the force
        // input fresh.
        countForce(frame.forceReceiptNs);
        evaluateStaleState(now);
        // Without telemetry the force cannot be judged: the guard's heartbeats take over.
        if (policy_.zeroOnStaleTelemetry && telemetryStale_) {
            // The withheld force leaves a gap, so the next one that gets through must be marked as
            // a discontinuity.
            frame.hasForce = false;
            pendingForceDiscontinuity_ = true;
        }
    } else {
        evaluateStaleState(now);
    }
    // A session change is sent even without telemetry or force, so that the new epoch reaches the
    // reader of the ring.
    if (frame.hasTelemetry || frame.hasForce || sessionChanged)
        pushFrame(frame);
}

// Stamps the frame with the current epoch, end count and timing, so those must be up to date
// before the call. A pending flag is added to whatever the caller already set, and is cleared only
// once the ring has accepted a frame that carries it.
bool InputFrameProducer::pushFrame(InputFrame& frame)
{
    frame.inputEpoch = inputEpoch_;
    frame.inputEndCount = inputEndCount_;
    frame.timing = timing_;
    if (frame.hasForce)
        frame.forceDiscontinuity = frame.forceDiscontinuity || pendingForceDiscontinuity_;
    if (frame.hasTelemetry)
        frame.telemetryDiscontinuity = frame.telemetryDiscontinuity || pendingTelemetryDiscontinuity_;
    const bool realForce = frame.hasForce && !frame.synthetic;
    if (!frames_.tryPush(frame)) {
        // The lost frame is itself a gap, so the next accepted one has to announce it.
        if (realForce)
            pendingForceDiscontinuity_ = true;
        if (frame.hasTelemetry)
            pendingTelemetryDiscontinuity_ = true;
        ++inputDrops_;
        return false;
    }
    // A heartbeat does not clear the force flag: after a run of heartbeats the first real force
    // must still carry the discontinuity.
    if (realForce)
        pendingForceDiscontinuity_ = false;
    if (frame.hasTelemetry)
        pendingTelemetryDiscontinuity_ = false;
    // Rung after the push, so that whoever wakes finds the frame in the ring.
    mathDoorbell_.ring();
    return true;
}

bool InputFrameProducer::pushHeartbeat(int64_t now)
{
    // Heartbeats stand for lost game force: the next game value starts a new stretch.
    pendingForceDiscontinuity_ = true;
    InputFrame heartbeat;
    heartbeat.hasForce = true;
    heartbeat.force = 0.0;
    heartbeat.forceReceiptNs = now;
    heartbeat.synthetic = true;
    heartbeat.forceDiscontinuity = true;
    const bool accepted = pushFrame(heartbeat);
    if (accepted)
        ++heartbeatFrames_;
    const int64_t periodNs = timing_.valid ? timing_.periodNs : kUnlockedHeartbeatPeriodNs;
    // Beats missed by a late call are skipped, not made up, and the phase is kept: due at 1000
    // with period 10 and called at 1034, the next is due at 1040. The schedule moves on even when
    // the ring refused the frame.
    nextHeartbeatNs_ = nextOnGrid(now, nextHeartbeatNs_ != 0 ? nextHeartbeatNs_ : now, periodNs);
    return accepted;
}

// Sends a frame with neither telemetry nor force; it carries just the stamps pushFrame() adds.
bool InputFrameProducer::pushEpochFrame()
{
    InputFrame epoch;
    return pushFrame(epoch);
}

// Recomputes both stale flags whatever the policy says, then decides on zero injection. A missing
// period or a failed capture forces it; staleness does so only where the policy asks.
void InputFrameProducer::evaluateStaleState(int64_t now)
{
    const int64_t timeoutNs = static_cast<int64_t>(policy_.timeoutMs) * kNsPerMs;
    forceStale_ = isStale(lastForceReceiptNs_, now, timeoutNs);
    telemetryStale_ = isStale(lastTelemetryReceiptNs_, now, timeoutNs);
    const bool zero = !timing_.valid || sources_.capture.state == lmu::CaptureState::Failed
        || (policy_.zeroOnStaleForce && forceStale_) || (policy_.zeroOnStaleTelemetry && telemetryStale_);
    // Only the change into zero injection makes a heartbeat due at once; later calls must leave
    // the running schedule alone.
    if (zero && !zeroInjection_)
        nextHeartbeatNs_ = now;
    zeroInjection_ = zero;
}

void InputFrameProducer::countForce(int64_t receiptNs)
{
    // Compares with the receipt before this one, so it must run before that value is overwritten.
    if (!continues(lastForceReceiptNs_, receiptNs))
        pendingForceDiscontinuity_ = true;
    ++forceFrames_;
    lastForceReceiptNs_ = receiptNs;
}

void InputFrameProducer::countTelemetry(int64_t receiptNs)
{
    if (!continues(lastTelemetryReceiptNs_, receiptNs))
        pendingTelemetryDiscontinuity_ = true;
    ++telemetryFrames_;
    lastTelemetryReceiptNs_ = receiptNs;
}

void InputFrameProducer::deliverUiTelemetry(const ToUiTelemetry& record)
{
    // A record lost to the UI is merely counted; it sets no discontinuity, as the frames are not
    // affected.
    if (!uiTelemetry_.tryPush(record))
        ++uiTelemetryDrops_;
}

void InputFrameProducer::resetInput()
{
    // A new session also starts the converter and the identity it tracks afresh.
    resetForIdentityChange();
    // A new converter starts its own counts, so the remembered identity and rewind counts must go
    // too. Otherwise its first sample could look like a change and open another epoch.
    converter_ = TelemetryConverter{};
    haveIdentityEpoch_ = false;
    haveRewinds_ = false;
    gameVersion_ = 0;
}

void InputFrameProducer::resetForIdentityChange()
{
    // The converter carries on: its identity count is what told us of the change.
    resetReport();
    // Frames queued from now on carry the new epoch. The zeroed receipts make both inputs stale
    // until something new arrives.
    ++inputEpoch_;
    lastForceReceiptNs_ = 0;
    lastTelemetryReceiptNs_ = 0;
    nextHeartbeatNs_ = 0;
    pendingForceDiscontinuity_ = true;
    pendingTelemetryDiscontinuity_ = true;
}

void InputFrameProducer::unlockPeriod()
{
    // Clears only the validity; the period values stay in timing_, and the next usable record can
    // lock afresh.
    timing_.valid = false;
    unsupportedPeriod_ = false;
}

// Ends the current input and immediately queues a zero force under the new epoch and end count.
// Unlocking comes before the staleness check, which then switches zero injection on. The result
// tells whether the ring took the heartbeat; if not, later frames still carry the raised end
// count.
bool InputFrameProducer::endInput(int64_t now)
{
    ++inputEndCount_;
    resetReport();
    unlockPeriod();
    resetInput();
    evaluateStaleState(now);
    return pushHeartbeat(now);
}

// Takes the timing over as given and, unlike lockPeriod(), starts no new epoch.
void InputFrameProducer::adoptTiming(const FrameTiming& timing)
{
    timing_ = timing;
    unsupportedPeriod_ = false;
}

// Changes the reported state without queuing a frame or opening an epoch.
void InputFrameProducer::markInputStopped()
{
    forceStale_ = true;
    telemetryStale_ = true;
    zeroInjection_ = false;
    resetReport();
    unlockPeriod();
}

void InputFrameProducer::resetReport()
{
    // Only a running count becomes interrupted; a finished report stays available.
    if (!reportCounting_)
        return;
    reportCounting_ = false;
    report_ = InputCaptureReport{};
    report_.state = InputCaptureReportState::Interrupted;
}

// A request during a running count is ignored. Counting needs a connected live capture and a
// locked period; otherwise the report says unavailable.
void InputFrameProducer::startReport(int64_t now, uint64_t taskIndex)
{
    if (reportCounting_)
        return;
    report_ = InputCaptureReport{};
    if (sources_.capture.state != lmu::CaptureState::Connected || sources_.playbackActive || !timing_.valid) {
        report_.state = InputCaptureReportState::Unavailable;
        return;
    }
    const lmu::CaptureStatus& capture = sources_.capture;
    // The running counters are not reset but remembered here, and finishReport() subtracts them:
    // 1200 force frames now and 1700 at the end report 500. Sums and maxima have no such baseline
    // and gather in accumulated_.
    baseline_ = ReportBaseline{cpuTimeNs_ != nullptr ? cpuTimeNs_() : 0,
                               now,
                               timing_.periodNs,
                               capture.snapshotsRead,
                               capture.lockContentions,
                               capture.readFailures,
                               forceFrames_,
                               telemetryFrames_,
                               inputDrops_,
                               uiTelemetryDrops_,
                               taskIndex};
    accumulated_ = InputCaptureReport{};
    haveLastWaitEnd_ = false;
    lastWaitEndNs_ = 0;
    reportCounting_ = true;
    report_.state = InputCaptureReportState::Counting;
}

void InputFrameProducer::finishReport(int64_t now)
{
    if (!reportCounting_)
        return;
    // An empty or backward span cannot be measured, so the report ends as interrupted.
    if (now <= baseline_.startNs) {
        resetReport();
        return;
    }
    const lmu::CaptureStatus& capture = sources_.capture;
    InputCaptureReport report = accumulated_;
    report.state = InputCaptureReportState::Finished;
    report.startNs = baseline_.startNs;
    report.spanNs = now - baseline_.startNs;
    report.periodNs = baseline_.periodNs;
    report.observations = difference(capture.snapshotsRead, baseline_.snapshotsRead);
    report.lockMisses = difference(capture.lockContentions, baseline_.lockContentions);
    report.rejects = difference(capture.readFailures, baseline_.readFailures);
    report.forceReceived = difference(forceFrames_, baseline_.forceFrames);
    report.telemetryReceived = difference(telemetryFrames_, baseline_.telemetryFrames);
    report.inputDrops = difference(inputDrops_, baseline_.inputDrops);
    report.uiTelemetryDrops = difference(uiTelemetryDrops_, baseline_.uiTelemetryDrops);
    const int64_t cpuNowNs = cpuTimeNs_ != nullptr ? cpuTimeNs_() : 0;
    // Without a clock both readings are 0, and the CPU time then stays marked as not valid.
    if (baseline_.cpuNs > 0 && cpuNowNs > 0 && cpuNowNs >= baseline_.cpuNs) {
        report.readerCpuNs = static_cast<uint64_t>(cpuNowNs - baseline_.cpuNs);
        report.readerCpuValid = true;
    }
    report.taskIndex = baseline_.taskIndex;
    report_ = report;
    reportCounting_ = false;
}

// Sums the time spent in waits and the gaps between them, which is the time spent elsewhere. Waits
// of 0 to 10 and 12 to 20 give a wait total of 18 and one gap of 2.
void InputFrameProducer::countWait(const lmu::WaitTiming& wait)
{
    if (!reportCounting_)
        return;
    switch (wait.waitOutcome) {
    case lmu::kWaitOutcomeHold:
        ++accumulated_.holdWakes;
        break;
    case lmu::kWaitOutcomeData:
        ++accumulated_.dataWakes;
        break;
    case lmu::kWaitOutcomeWoken:
        ++accumulated_.controlWakes;
        break;
    case lmu::kWaitOutcomeTimedOut:
        if (wait.waitKind == lmu::kWaitHold)
            ++accumulated_.holdTimeouts;
        else
            ++accumulated_.dataTimeouts;
        break;
    default: // stop, publisher gone, failure: the next wait does not follow this one
        haveLastWaitEnd_ = false;
        return;
    }
    const int64_t startNs = wait.waitStartNs;
    const int64_t endNs = wait.waitEndNs;
    // A wait that runs backwards or overlaps the one before is left out of the times, though its
    // wake is already counted above.
    if (endNs < startNs || (haveLastWaitEnd_ && startNs < lastWaitEndNs_))
        return;
    ++accumulated_.waitSamples;
    accumulated_.waitTotalNs += static_cast<uint64_t>(endNs - startNs);
    if (haveLastWaitEnd_) {
        const auto gapNs = static_cast<uint64_t>(startNs - lastWaitEndNs_);
        ++accumulated_.betweenWaitSamples;
        accumulated_.betweenWaitTotalNs += gapNs;
        accumulated_.maxBetweenWaitNs = std::max(accumulated_.maxBetweenWaitNs, gapNs);
        // Counts gaps that took up at least a whole update period.
        if (baseline_.periodNs > 0 && gapNs >= static_cast<uint64_t>(baseline_.periodNs))
            ++accumulated_.betweenWaitAtLeastPeriod;
    }
    lastWaitEndNs_ = endNs;
    haveLastWaitEnd_ = true;
}

void InputFrameProducer::setPolicy(const StaleDataPolicy& policy)
{
    policy_ = policy;
    // The time-out is limited here, once, so the staleness check can use it as it stands.
    policy_.timeoutMs = clampStaleTimeoutMs(policy.timeoutMs);
}

void InputFrameProducer::publishStats(int64_t now)
{
    UiInputStats stats;
    stats.publishedNs = now;
    stats.workerState = workerState_.load(std::memory_order_acquire);
    const lmu::CaptureStatus& capture = sources_.capture;
    stats.captureState = static_cast<int32_t>(capture.state);
    stats.captureReason = capture.reason.code;
    stats.nativeCode = capture.reason.systemError;
    stats.publisherProcessId = capture.publisherProcessId;
    stats.hasPlayerTelemetry = capture.hasTelemetry;
    stats.snapshotsRead = capture.snapshotsRead;
    stats.lockContentions = capture.lockContentions;
    stats.readFailures = capture.readFailures;
    stats.playbackState = sources_.playbackState;
    stats.playbackPath = sources_.playbackPath;
    stats.playbackError = sources_.playbackError;
    stats.playbackPositionNs = sources_.playbackPositionNs;
    stats.playbackDurationNs = sources_.playbackDurationNs;
    stats.playbackLoop = sources_.playbackLoop;
    stats.playbackActive = sources_.playbackActive;
    stats.gameVersion = gameVersion_;
    stats.inputEpoch = inputEpoch_;
    stats.timing = timing_;
    stats.unsupportedDeltaTime = unsupportedDeltaTime_;
    stats.unsupportedPeriod = unsupportedPeriod_;
    stats.lastForceReceiptNs = lastForceReceiptNs_;
    stats.lastTelemetryReceiptNs = lastTelemetryReceiptNs_;
    stats.forceFrames = forceFrames_;
    stats.telemetryFrames = telemetryFrames_;
    stats.forceRejects = forceRejects_;
    stats.telemetryRejects = telemetryRejects_;
    stats.inputDrops = inputDrops_;
    stats.uiTelemetryDrops = uiTelemetryDrops_;
    stats.heartbeatFrames = heartbeatFrames_;
    stats.forceStale = forceStale_;
    stats.telemetryStale = telemetryStale_;
    stats.zeroInjection = zeroInjection_;
    stats.captureReport = report_;
    stats_.publish(stats);
    // Counted from this publication, so a late one shifts those that follow instead of causing a
    // burst.
    nextStatsNs_ = now + kStatsIntervalNs;
}

} // namespace fp
