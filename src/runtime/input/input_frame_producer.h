#pragma once

// The frame path of the game-input worker: turns live snapshots and recorded frames into input
// frames for the math processor, locks the update period, marks lost updates as discontinuities,
// keeps the math processor fed with zero-force heartbeats while input is stale or absent, counts
// the input measurement report and publishes the worker's statistics.
//
// Threads: the worker thread alone, except while no worker thread runs, when the thread that
// starts and stops the worker may call it (thread creation and join order those calls).

#include <QString>

#include <atomic>
#include <cstdint>

#include "lmu/capture_snapshot.h"
#include "lmu/lmu_capture_session.h"
#include "runtime/core/buffer_adapter.h"
#include "runtime/core/doorbell.h"
#include "runtime/core/input_capture_report.h"
#include "runtime/core/input_frame.h"
#include "runtime/core/stale_data_policy.h"
#include "runtime/core/to_ui_telemetry.h"
#include "runtime/core/ui_input_stats.h"
#include "runtime/core/ui_snapshot.h"
#include "runtime/input/telemetry_converter.h"

namespace fp {

using InputFrameRing = detail::BufferAdapter<InputFrame, 1024>;
using UiTelemetryRing = detail::BufferAdapter<ToUiTelemetry, 1>;

// Two updates further apart than this have lost one in between.
inline constexpr int64_t kMaxUpdateGapNs = 30'000'000;
// The heartbeat period while no period is locked.
inline constexpr int64_t kUnlockedHeartbeatPeriodNs = 10'000'000;
inline constexpr int64_t kStatsIntervalNs = 1'000'000'000;

// What the worker knows of its sources beyond the frame path; copied into every publication.
struct InputSourceStatus
{
    lmu::CaptureStatus capture{lmu::CaptureState::Stopped, {}, 0, false, 0, 0, 0};
    uint8_t playbackState = 0;
    QString playbackPath;
    QString playbackError;
    int64_t playbackPositionNs = 0;
    int64_t playbackDurationNs = 0;
    bool playbackLoop = false;
    bool playbackActive = false; // recorded frames are the current input
};

class InputFrameProducer
{
public:
    // Thread CPU time in ns; 0 when it cannot be measured.
    using CpuTimeFunction = int64_t (*)();

    InputFrameProducer(Doorbell& mathDoorbell, InputFrameRing& frames, UiTelemetryRing& uiTelemetry,
                       UiSnapshot<UiInputStats>& stats, const std::atomic<uint8_t>& workerState,
                       CpuTimeFunction cpuTimeNs);
    InputFrameProducer(const InputFrameProducer&) = delete;
    InputFrameProducer& operator=(const InputFrameProducer&) = delete;

    // A live snapshot (a capture result of kind Snapshot) into a frame, which is emitted.
    void toInputFrame(const lmu::CaptureResult& result, int64_t now);
    // Counts, guards and pushes one frame, live or recorded. uiTelemetry, when given, is delivered
    // with the frame's telemetry. sessionChanged pushes the frame even when it carries nothing.
    void emitFrame(InputFrame& frame, const ToUiTelemetry* uiTelemetry, int64_t now, bool sessionChanged);
    // Stamps the frame with the worker's epoch, end count, timing and pending discontinuities and
    // pushes it. False when the ring was full (the frame is lost and counted).
    bool pushFrame(InputFrame& frame);
    // A zero-force frame; schedules the next one on the period grid. False when the ring was full.
    bool pushHeartbeat(int64_t now);
    bool pushEpochFrame();
    void evaluateStaleState(int64_t now);

    void resetInput();
    void resetForIdentityChange();
    void unlockPeriod();
    // Input ended while a period was locked: everything starts over, with one heartbeat.
    bool endInput(int64_t now);
    // Recorded frames bring their own timing.
    void adoptTiming(const FrameTiming& timing);
    void clearUnsupportedPeriod() { unsupportedPeriod_ = false; }
    void scheduleHeartbeatAt(int64_t now) { nextHeartbeatNs_ = now; }
    // No input runs any more: both inputs stale, no heartbeats, no report, no period.
    void markInputStopped();

    void resetReport();
    void startReport(int64_t now, uint64_t taskIndex);
    void finishReport(int64_t now);
    void countWait(const lmu::WaitTiming& wait);
    bool reportCounting() const { return reportCounting_; }

    void publishStats(int64_t now);

    void setPolicy(const StaleDataPolicy& policy);
    const StaleDataPolicy& policy() const { return policy_; }

    InputSourceStatus& sources() { return sources_; }
    const FrameTiming& timing() const { return timing_; }
    bool periodLocked() const { return timing_.valid; }
    bool unsupportedPeriod() const { return unsupportedPeriod_; }
    uint64_t inputEpoch() const { return inputEpoch_; }
    uint64_t inputEndCount() const { return inputEndCount_; }
    bool forceStale() const { return forceStale_; }
    bool telemetryStale() const { return telemetryStale_; }
    bool zeroInjection() const { return zeroInjection_; }
    // A heartbeat is due while zeros are injected and its time has come (0: none scheduled yet).
    bool heartbeatDue(int64_t now) const { return zeroInjection_ && now >= nextHeartbeatNs_; }
    int64_t nextHeartbeatNs() const { return nextHeartbeatNs_; }
    int64_t nextStatsNs() const { return nextStatsNs_; }
    uint64_t forceFrames() const { return forceFrames_; }
    uint64_t telemetryFrames() const { return telemetryFrames_; }
    uint64_t inputDrops() const { return inputDrops_; }
    uint64_t heartbeatFrames() const { return heartbeatFrames_; }
    const InputCaptureReport& report() const { return report_; }

private:
    void countForce(int64_t receiptNs);
    void countTelemetry(int64_t receiptNs);
    void deliverUiTelemetry(const ToUiTelemetry& record);
    void lockPeriod(const lmu::CaptureSnapshot& snapshot, int64_t now);
    void countLock(const lmu::CaptureSnapshot& snapshot);

    Doorbell& mathDoorbell_;
    InputFrameRing& frames_;
    UiTelemetryRing& uiTelemetry_;
    UiSnapshot<UiInputStats>& stats_;
    const std::atomic<uint8_t>& workerState_;
    CpuTimeFunction cpuTimeNs_;

    InputSourceStatus sources_;

    uint64_t inputEpoch_ = 0;
    uint64_t inputEndCount_ = 0;
    FrameTiming timing_;
    double unsupportedDeltaTime_ = 0.0;
    bool unsupportedPeriod_ = false;
    int32_t gameVersion_ = 0;
    TelemetryConverter converter_;
    bool pendingForceDiscontinuity_ = true;
    bool pendingTelemetryDiscontinuity_ = true;
    int64_t lastForceReceiptNs_ = 0;
    int64_t lastTelemetryReceiptNs_ = 0;
    int32_t lastIdentityEpoch_ = 0;
    bool haveIdentityEpoch_ = false;
    int32_t lastRewinds_ = 0;
    bool haveRewinds_ = false;

    uint64_t forceFrames_ = 0;
    uint64_t telemetryFrames_ = 0;
    uint64_t forceRejects_ = 0;
    uint64_t telemetryRejects_ = 0;
    uint64_t inputDrops_ = 0;
    uint64_t uiTelemetryDrops_ = 0;
    uint64_t heartbeatFrames_ = 0;

    StaleDataPolicy policy_;
    bool forceStale_ = true;
    bool telemetryStale_ = true;
    bool zeroInjection_ = false;
    int64_t nextHeartbeatNs_ = 0;
    int64_t nextStatsNs_ = 0;

    // The measurement report: the counters when it started, and what only the count collects.
    struct ReportBaseline
    {
        int64_t cpuNs = 0; // 0: not measured
        int64_t startNs = 0;
        int64_t periodNs = 0;
        uint64_t snapshotsRead = 0;
        uint64_t lockContentions = 0;
        uint64_t readFailures = 0;
        uint64_t forceFrames = 0;
        uint64_t telemetryFrames = 0;
        uint64_t inputDrops = 0;
        uint64_t uiTelemetryDrops = 0;
        uint64_t taskIndex = 0;
    };
    bool reportCounting_ = false;
    ReportBaseline baseline_;
    InputCaptureReport accumulated_; // lock and wait fields only
    int64_t lastWaitEndNs_ = 0;
    bool haveLastWaitEnd_ = false;
    InputCaptureReport report_;
};

// The first time after now on the grid of period p through base, which may lie on either side of
// now; saturates at the end of the clock.
int64_t nextOnGrid(int64_t now, int64_t base, int64_t periodNs);

} // namespace fp
