/*
 * Runs one worker thread that alternates between control work and a bounded wait on the game's
 * capture session. A pass first applies queued commands, emits due recorded frames and refreshes
 * the stale state, then polls for a snapshot and hands it to the frame producer. The producer's
 * source status carries the capture and playback state between these steps. A connected game
 * outranks playback, and a change between the two goes through restartInput. start and stop write
 * the same producer and player as the thread, so they touch them only while no thread runs.
 */
#include "runtime/input/lmu_shared_memory_source.h"

#include <algorithm>
#include <optional>

#include "app/core/logger.h"
#include "diagnostics/crash/crash_handlers.h"
#include "lmu/native_capture_registry.h"
#include "lmu/reader_status.h"
#include "platform/clock.h"
#include "platform/thread_affinity.h"
#include "platform/thread_cpu_time.h"
#include "platform/thread_description.h"
#include "runtime/threads/cpu_plan.h"
#include "runtime/threads/steady_clock.h"
#include "runtime/threads/worker_exit_guard.h"

namespace fp {
namespace {

constexpr const char* kThreadName = "Vantorel LMU input";
constexpr int64_t kSourceNsPerMs = 1'000'000;
// Pause between attempts to place the final zero force while the frame ring is full.
constexpr int64_t kSafetyZeroRetryNs = 10'000'000;

using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlaybackControl;
using vantorel::recording::PlayerState;
using vantorel::recording::RecordingPlayer;

const QString kNativeFailedText = QStringLiteral("Native input failed; playback is stopped while safety zeros continue");

// The text goes in as an argument, not as the format, so braces in it are printed as they stand.
void logDebug(const char* text)
{
    Logger::instance().logFormatted(kLogDebug, QString(), "{}", text);
}

// Leaves the counters out, so the state log in runPass fires on a new state or reason and not on
// each snapshot.
bool sameCaptureReason(const lmu::CaptureStatus& a, const lmu::CaptureStatus& b)
{
    return a.state == b.state && a.reason == b.reason;
}

// Also compares the counters: a poll that brought no snapshot but raised lockContentions from 3 to
// 4 still leads to a publication.
bool sameCaptureStatus(const lmu::CaptureStatus& a, const lmu::CaptureStatus& b)
{
    return sameCaptureReason(a, b) && a.publisherProcessId == b.publisherProcessId
        && a.hasTelemetry == b.hasTelemetry && a.snapshotsRead == b.snapshotsRead
        && a.lockContentions == b.lockContentions && a.readFailures == b.readFailures;
}

} // namespace

LmuSharedMemorySource::LmuSharedMemorySource(Doorbell& mathDoorbell, InputFrameRing& frames,
                                             UiTelemetryRing& uiTelemetry, UiSnapshot<UiInputStats>& stats,
                                             InputControlRing& control,
                                             std::unique_ptr<lmu::LmuCaptureSession> session,
                                             std::unique_ptr<RecordingPlayer> player)
    : controlRing_(control)
    , session_(session != nullptr ? std::move(session) : lmu::makeDefaultCaptureSession())
    , player_(player != nullptr ? std::move(player) : std::make_unique<RecordingPlayer>())
    , producer_(mathDoorbell, frames, uiTelemetry, stats, control_.state, &platform::threadCpuTimeNs)
    , mmcssOps_(defaultMmcssOps())
{
    // Until start clears the flag, the worker counts as asked to stop.
    control_.stopRequested.store(1);
    // This worker is what takes the game's lock: from now on every crash gives it back first.
    crash::setCaptureLockRelease(&lmu::releaseCaptureLockForCrash);
}

LmuSharedMemorySource::~LmuSharedMemorySource()
{
    // The thread uses the members through this object, so it must have ended before they are
    // destroyed.
    stop();
}

bool LmuSharedMemorySource::start(int32_t cpu, const platform::CpuTopologySource& topology)
{
    // Ends an earlier run first; only then may this thread write the producer's state below.
    stop();
    control_.cpu = chooseWorkerCpu(cpu, WorkerSlot::GameInput, topology);

    // These must be set before the launch: a stop flag left at 1 by the constructor or an earlier
    // stop would end the new loop before its first pass.
    control_.exited.store(0, std::memory_order_seq_cst);
    control_.stopRequested.store(0, std::memory_order_seq_cst);
    control_.state.store(kWorkerStarting, std::memory_order_seq_cst);
    producer_.sources().capture = lmu::CaptureStatus{};
    producer_.publishStats(steadyNowNs());
    try {
        control_.launch([this] { threadMain(); });
    } catch (...) {
        // Without a thread nobody else would correct the starting state published above, so it is
        // taken back and published again before the error goes on.
        control_.markStopped(0);
        producer_.sources().capture.state = lmu::CaptureState::Stopped;
        producer_.publishStats(steadyNowNs());
        throw;
    }
    return true;
}

void LmuSharedMemorySource::stop()
{
    // The flag is raised before the session's wait is ended, so that the woken thread finds it set
    // and does not begin another wait.
    control_.requestStop();
    session_->requestStop();
    // Not joinable when never started or already joined; the rest still runs, which makes a
    // repeated stop harmless.
    if (control_.thread.joinable())
        control_.stop(kInputWorkerStopTexts);

    // Commands the thread did not take: a policy still counts, playback requests lapse.
    controlRing_.popBatch(kInputBatchLimit, [this](InputControlCmd& command) {
        // The thread has ended, so this thread may now act as the ring's consumer.
        if (command.kind == InputControlKind::StaleDataPolicy)
            producer_.setPolicy(command.policy);
    });

    control_.markStopped(0);
    // The publication comes last, so the snapshot that remains shows the stopped player, the
    // stopped capture and the stale inputs together.
    const int64_t now = steadyNowNs();
    stopPlayer(now);
    producer_.sources().playbackActive = false;
    producer_.sources().capture.state = lmu::CaptureState::Stopped;
    producer_.markInputStopped();
    producer_.publishStats(now);
}

void LmuSharedMemorySource::wake()
{
    session_->wake();
}

void LmuSharedMemorySource::threadMain()
{
    WorkerExitGuard exitGuard(control_);
    crash::installThreadHandlers();
    platform::setCurrentThreadDescription(kThreadName);

    // A failure kept from an earlier run would end this one at its first capture state change.
    schedulingFailure_ = {};
    AffinityRestore affinity;
    // Points to a local of this function, so it is valid only during the run and is cleared before
    // the return.
    affinity_ = &affinity;
    if (!control_.cpu.empty()) {
        affinity.selected = {control_.cpu.mask, control_.cpu.group};
        if (const uint32_t error = platform::setCurrentThreadGroupAffinity(affinity.selected, &affinity.previous);
            error != 0)
            logWarning("SetThreadGroupAffinity failed (error={})", error);
        else
            affinity.changed = true;
    }

    // Session and producer outlive a run; what the last one left in them is cleared before the
    // first pass reads it.
    session_->reset();
    producer_.resetReport();
    producer_.unlockPeriod();
    producer_.resetInput();
    producer_.sources().capture = session_->status();
    uint8_t starting = kWorkerStarting;
    // Only Starting becomes Running; a state that a stop has set in the meantime stays.
    control_.state.compare_exchange_strong(starting, kWorkerRunning, std::memory_order_seq_cst);

    while (!stopPending()) {
        if (!runPass())
            break;
    }

    // A run stopped while connected saw no state change that would have left the scheduling class.
    // Leaving can itself fail, so the failure is tested afterwards.
    leaveSchedulingClass();
    reapplyAffinity();
    if (schedulingFailure_.failed)
        deliverSafetyZeros();
    finishThread();

    exitGuard.markExited();
    affinity.restore();
    affinity_ = nullptr;
}

bool LmuSharedMemorySource::runPass()
{
    int64_t now = steadyNowNs();
    stepControlAndPlayback(now);
    if (stopPending())
        return false;

    // The wait ends at the nearest deadline. With a recorded frame due in 25 ms, a heartbeat in
    // 3.2 ms and statistics in 400 ms, waitNs falls from 10 ms to 3.2 ms and timeoutMs becomes 4.
    int64_t waitNs = std::min(player_->nextDueIn(now), kInputMaxWaitNs);
    // The heartbeat time counts only while zeros are injected; otherwise it may be an old one that
    // would cut each wait to zero.
    if (producer_.zeroInjection())
        waitNs = std::min(waitNs, producer_.nextHeartbeatNs() - now);
    waitNs = std::min(waitNs, producer_.nextStatsNs() - now);
    // A deadline already passed gives a negative wait, which becomes a poll without waiting.
    waitNs = std::max<int64_t>(waitNs, 0);
    // Rounds up: rounding down would turn the last fraction of a millisecond before a deadline
    // into a series of zero-length waits.
    const int64_t timeoutMs = (waitNs + kSourceNsPerMs - 1) / kSourceNsPerMs;

    // A copy, not a reference, because the poll's status overwrites the stored one and the steps
    // below compare the two.
    const lmu::CaptureStatus before = producer_.sources().capture;
    if (before.state == lmu::CaptureState::Failed) {
        // A failed session is not polled; the guard's heartbeats carry on.
        platform::steadyClock().sleepUntilNs(now + timeoutMs * kSourceNsPerMs);
        return true;
    }

    const bool counting = producer_.reportCounting();
    const FrameTiming& timing = producer_.timing();
    // The session gets a period only from live input; timing adopted from a recording says nothing
    // about the game's updates.
    std::optional<int64_t> periodNs;
    if (!producer_.sources().playbackActive && timing.valid)
        periodNs = timing.periodNs;
    lmu::WaitTiming waitTiming;
    const lmu::CaptureResult result = session_->poll(timeoutMs, periodNs, counting ? &waitTiming : nullptr);
    const lmu::CaptureStatus& status = session_->status();
    producer_.sources().capture = status;
    // The poll may have waited for milliseconds, so the time is read again before frames and
    // statistics use it.
    now = steadyNowNs();
    if (counting)
        producer_.countWait(waitTiming);

    const bool connected = status.state == lmu::CaptureState::Connected;
    // Must run before the snapshot below is converted, so that the first live frame already
    // belongs to the new input session and not to the recording's.
    if (connected && (player_->isActive() || producer_.sources().playbackActive)) {
        player_->takeOver();
        producer_.sources().playbackActive = false;
        restartInput();
        copyPlayerStatus();
    }

    if (before.state != status.state) {
        onCaptureStateChange(before.state, status.state);
        // Leaves before the snapshot is used; threadMain then delivers the safety zeros.
        if (schedulingFailure_.failed)
            return false;
    }

    // The connection was lost with no recording to take its place. Playback is excluded because
    // the locked period would then be its own, and a pending stop because finishThread clears the
    // input anyway.
    if (before.state == lmu::CaptureState::Connected && !connected && !stopPending()
        && !producer_.sources().playbackActive) {
        if (producer_.periodLocked())
            producer_.endInput(now);
        else
            producer_.clearUnsupportedPeriod();
    }

    if (!sameCaptureReason(before, status)) {
        Logger::instance().logFormatted(kLogDebug, QString(),
                                        "Native LMU input state changed: state={} reason={} native_code={}",
                                        static_cast<int32_t>(status.state), lmu::readerStatusName(status.reason.code),
                                        status.reason.systemError);
    }

    // A snapshot is always published, other results only when the status changed; quiet timeouts
    // leave it to the regular statistics time.
    if (result.kind == lmu::CaptureResultKind::Snapshot) {
        producer_.toInputFrame(result, now);
        producer_.publishStats(now);
    } else if (result.kind == lmu::CaptureResultKind::StateChanged || !sameCaptureStatus(before, status)) {
        producer_.publishStats(now);
    }

    // A stopped session ends the loop unless its state is Failed: then the passes go on, so that
    // heartbeats and commands are still served.
    return !(result.kind == lmu::CaptureResultKind::Stopped && status.state != lmu::CaptureState::Failed);
}

void LmuSharedMemorySource::stepControlAndPlayback(int64_t now)
{
    InputSourceStatus& sources = producer_.sources();
    // With neither a connected game nor playback no period may stay locked; this holds at the
    // start of every pass.
    if (sources.capture.state != lmu::CaptureState::Connected && !sources.playbackActive) {
        if (producer_.periodLocked())
            producer_.endInput(now);
        else
            producer_.clearUnsupportedPeriod();
    }

    // Values from before this pass, copied so that the warning and the publish decision below can
    // tell what the pass changed.
    const PlayerState playerState = player_->status().state;
    const QString playerError = player_->status().error;
    const uint64_t forceFrames = producer_.forceFrames();
    const uint64_t telemetryFrames = producer_.telemetryFrames();
    const bool forceStale = producer_.forceStale();
    const bool telemetryStale = producer_.telemetryStale();
    const bool zeroInjection = producer_.zeroInjection();

    const std::size_t taken = controlRing_.popBatch(
        kInputBatchLimit, [this, now](InputControlCmd& command) { applyCommand(command, now); });

    // Comes before the player is serviced, so no recorded frame goes out once the native input has
    // failed.
    if (sources.capture.state == lmu::CaptureState::Failed && player_->isActive()) {
        player_->fail(kNativeFailedText);
        sources.playbackActive = false;
        restartInput();
    }
    player_->service(now);
    emitDueRecordedFrames(now);

    const vantorel::recording::PlaybackStatus& playback = player_->status();
    // Warns on entering Failed or on a new error text, not on each pass while the player stays
    // failed.
    if (playback.state == PlayerState::Failed && (playerState != PlayerState::Failed || playback.error != playerError))
        logWarning("Recording playback stopped: {}", playback.error);
    copyPlayerStatus();

    // Follows the emission, so frames sent in this pass already count as fresh input.
    producer_.evaluateStaleState(now);
    bool publish = now >= producer_.nextStatsNs();
    if (producer_.zeroInjection()) {
        // Injection began in this pass: the schedule is set to now, so the due test below succeeds
        // and the first zero goes out at once.
        if (!zeroInjection)
            producer_.scheduleHeartbeatAt(now);
        if (producer_.heartbeatDue(now)) {
            producer_.pushHeartbeat(now);
            publish = true;
        }
    } else {
        // Without injection any visible change is published. While zeros are injected, changes go
        // out with the next heartbeat or statistics time.
        publish = publish || taken != 0 || playerState != playback.state || forceStale != producer_.forceStale()
            || forceFrames != producer_.forceFrames() || telemetryFrames != producer_.telemetryFrames()
            || telemetryStale != producer_.telemetryStale() || zeroInjection != producer_.zeroInjection();
    }
    if (publish)
        producer_.publishStats(now);
}

void LmuSharedMemorySource::applyCommand(InputControlCmd& command, int64_t now)
{
    switch (command.kind) {
    case InputControlKind::StaleDataPolicy:
        producer_.setPolicy(command.policy);
        break;
    case InputControlKind::CaptureReport:
        // The task index is 0 while the thread is not registered with MMCSS.
        if (command.reportAction == InputReportAction::StartCounting)
            producer_.startReport(now, registration_.taskIndex().value_or(0));
        else
            producer_.finishReport(now);
        break;
    case InputControlKind::Playback:
        applyPlayback(command.playback, now);
        break;
    }
}

void LmuSharedMemorySource::applyPlayback(const PlaybackControl& control, int64_t now)
{
    InputSourceStatus& sources = producer_.sources();
    if (control.command == PlaybackCommand::Play) {
        // A connected game refuses playback: the player is told of the takeover and the command is
        // not applied.
        if (sources.capture.state == lmu::CaptureState::Connected) {
            player_->takeOver();
            return;
        }
        if (sources.capture.state == lmu::CaptureState::Failed) {
            player_->fail(kNativeFailedText);
            return;
        }
        const vantorel::recording::PlaybackStatus& status = player_->status();
        // Decided before apply can change the status. Play on a paused recording with the same
        // path continues its input session; another path, or a stopped player, starts a new one.
        const bool resumes = (status.state == PlayerState::Playing || status.state == PlayerState::Paused)
            && status.path == control.path;
        player_->apply(control, now);
        sources.playbackActive = true;
        if (!resumes)
            restartInput();
        return;
    }
    // Read before apply, since stopping ends the activity. A Stop with nothing playing thus leaves
    // the input session alone.
    const bool wasActive = sources.playbackActive || player_->isActive();
    player_->apply(control, now);
    if (control.command == PlaybackCommand::Stop && wasActive) {
        sources.playbackActive = false;
        restartInput();
    }
}

void LmuSharedMemorySource::emitDueRecordedFrames(int64_t now)
{
    // The limit keeps a backlog from holding up the pass; of 100 due frames 64 go out now and the
    // rest in the next pass.
    for (int i = 0; i < kInputBatchLimit; ++i) {
        std::optional<RecordingPlayer::DueFrame> due = player_->takeDueFrame(now);
        if (!due)
            return;
        // Order matters: the reset comes first, then the frame's timing is adopted, and only then
        // is it emitted, because the producer stamps frames with the timing it holds.
        if (due->sessionStart)
            producer_.resetInput();
        producer_.sources().playbackActive = true;
        producer_.adoptTiming(due->frame.input.timing);
        producer_.emitFrame(due->frame.input, due->frame.uiTelemetryValid ? &due->frame.uiTelemetry : nullptr, now,
                            due->sessionStart);
    }
}

void LmuSharedMemorySource::restartInput()
{
    // The report is dropped because its counts would mix two sources. The epoch frame goes last,
    // so that it carries the new state to the math processor ahead of any data.
    producer_.resetReport();
    producer_.unlockPeriod();
    producer_.resetInput();
    producer_.pushEpochFrame();
}

void LmuSharedMemorySource::stopPlayer(int64_t now)
{
    // Goes to the player directly and not through applyPlayback, so that shutting down pushes no
    // epoch frame.
    PlaybackControl stop;
    stop.command = PlaybackCommand::Stop;
    player_->apply(stop, now);
    copyPlayerStatus();
}

void LmuSharedMemorySource::copyPlayerStatus()
{
    // Must follow each change of the player that a publication should show. playbackActive is not
    // copied, as this worker decides it itself.
    const vantorel::recording::PlaybackStatus& status = player_->status();
    InputSourceStatus& sources = producer_.sources();
    sources.playbackState = static_cast<uint8_t>(status.state);
    sources.playbackPath = status.path;
    sources.playbackError = status.error;
    sources.playbackPositionNs = status.positionNs;
    sources.playbackDurationNs = status.durationNs;
    sources.playbackLoop = status.loop;
}

void LmuSharedMemorySource::onCaptureStateChange(lmu::CaptureState previous, lmu::CaptureState current)
{
    // Only entering and leaving Connected matter; a change from Stopped to Failed, for example,
    // touches no scheduling.
    if (current == lmu::CaptureState::Connected) {
        if (!stopPending())
            enterSchedulingClass();
    } else if (previous == lmu::CaptureState::Connected) {
        leaveSchedulingClass();
        reapplyAffinity();
    }
}

void LmuSharedMemorySource::enterSchedulingClass()
{
    // Failing to join is only logged, and capture goes on without the raised class. Failing to
    // give a registration back is recorded and ends the run.
    const std::optional<MmcssFailure> failure = registerMmcss(registration_, mmcssOps_);
    if (!failure) {
        Logger::instance().logFormatted(
            kLogDebug, QString(), "LMU capture registered with MMCSS Pro Audio (task_index={}, relative_priority=Critical)",
            registration_.taskIndex().value_or(0));
    } else if (failure->stage == kMmcssStagePriority) {
        logWarning("AvSetMmThreadPriority for LMU Pro Audio failed (error={})", failure->error);
        // The registration was taken back at once; a failure of that is a failure to leave.
        if (failure->revertError) {
            logWarning("AvRevertMmThreadCharacteristics for LMU Pro Audio failed (error={}); stopping LMU input",
                       *failure->revertError);
            schedulingFailure_ = {*failure->revertError, true};
        }
    } else {
        logWarning("AvSetMmThreadCharacteristicsW for LMU Pro Audio failed (error={})", failure->error);
    }
    // Success and failure alike end with the selected processor set again.
    reapplyAffinity();
}

void LmuSharedMemorySource::leaveSchedulingClass()
{
    // Makes the call repeatable: it runs at a disconnect and once more when the thread ends.
    if (!registration_.registered())
        return;
    if (const std::optional<uint32_t> error = revertMmcss(registration_, mmcssOps_); error) {
        logWarning("AvRevertMmThreadCharacteristics for LMU Pro Audio failed (error={}); stopping LMU input", *error);
        schedulingFailure_ = {*error, true};
        return;
    }
    logDebug("LMU capture released MMCSS Pro Audio scheduling");
}

void LmuSharedMemorySource::reapplyAffinity()
{
    if (affinity_ == nullptr || control_.cpu.empty())
        return;
    // Passes no place for the previous affinity, so the one saved at thread start stays intact for
    // the final restore.
    if (const uint32_t error = platform::setCurrentThreadGroupAffinity(affinity_->selected, nullptr); error != 0)
        logWarning("SetThreadGroupAffinity failed to restore the selected CPU (error={})", error);
}

void LmuSharedMemorySource::deliverSafetyZeros()
{
    // The thread keeps a raised priority it could not give back: it stops, but not before the
    // math processor has a zero force to settle to.
    const int64_t now = steadyNowNs();
    bool accepted = false;
    // Without a locked period, or when stopping, the zero is pushed directly; a locked live period
    // is closed by endInput, which pushes its own heartbeat.
    if (!producer_.periodLocked() || stopPending()) {
        producer_.resetReport();
        producer_.unlockPeriod();
        producer_.scheduleHeartbeatAt(now);
        accepted = producer_.pushHeartbeat(now);
    } else if (!producer_.sources().playbackActive) {
        accepted = producer_.endInput(now);
    }
    producer_.publishStats(now);
    // A full ring refuses the frame, so the heartbeat alone is retried every 10 ms until it fits
    // or a stop is requested.
    while (!accepted && !stopPending()) {
        platform::steadyClock().sleepUntilNs(steadyNowNs() + kSafetyZeroRetryNs);
        accepted = producer_.pushHeartbeat(steadyNowNs());
    }
}

void LmuSharedMemorySource::finishThread()
{
    uint8_t state = control_.state.load(std::memory_order_seq_cst);
    // A failed exchange reloads state, so the loop repeats until Finished is stored or Idle is
    // found, which must not be overwritten.
    while (state != kWorkerIdle
           && !control_.state.compare_exchange_weak(state, kWorkerFinished, std::memory_order_seq_cst)) {
    }
    stopPlayer(steadyNowNs());
    InputSourceStatus& sources = producer_.sources();
    sources.playbackActive = false;
    session_->markStopped();
    sources.capture = session_->status();
    // Comes after the session's status was copied, which would otherwise replace the failure with
    // a plain stop.
    if (schedulingFailure_.failed) {
        sources.capture.state = lmu::CaptureState::Failed;
        sources.capture.reason = {lmu::kReaderCannotReleaseScheduling, schedulingFailure_.error};
    }
    producer_.markInputStopped();
    producer_.publishStats(steadyNowNs());
}

} // namespace fp
