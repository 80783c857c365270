#pragma once

// The game-input worker's statistics and state, published through the inputStats snapshot at
// least once a second and on every change. publishedNs changes with every publication, which is
// how the runtime controller delivers each one once.

#include <QString>

#include <cstdint>

#include "runtime/core/input_capture_report.h"
#include "runtime/core/input_frame.h"

namespace fp {

struct UiInputStats
{
    int64_t publishedNs = 0;
    uint8_t workerState = 0;       // 0 stopped, 1 starting, 2 running, 3 stopping, 4 exited
    int32_t captureState = 0;      // lmu::CaptureState
    int32_t captureReason = 0;     // reader status code of the last capture state change
    uint32_t nativeCode = 0;       // the system or exception code that went with it
    uint32_t publisherProcessId = 0;
    bool hasPlayerTelemetry = false;
    uint64_t snapshotsRead = 0;
    uint64_t lockContentions = 0;
    uint64_t readFailures = 0;
    uint8_t playbackState = 0; // 0 idle, 1 loading, 2 playing, 3 paused, 4 taken over by live input, 5 failed
    QString playbackPath;
    QString playbackError;
    int64_t playbackPositionNs = 0;
    int64_t playbackDurationNs = 0;
    bool playbackLoop = false;
    bool playbackActive = false;
    int32_t gameVersion = 0;
    uint64_t inputEpoch = 0;
    FrameTiming timing;
    double unsupportedDeltaTime = 0.0; // s, the last game delta time that matched no period
    bool unsupportedPeriod = false;
    int64_t lastForceReceiptNs = 0;
    int64_t lastTelemetryReceiptNs = 0;
    uint64_t forceFrames = 0;
    uint64_t telemetryFrames = 0;
    uint64_t forceRejects = 0;
    uint64_t telemetryRejects = 0;
    uint64_t inputDrops = 0;
    uint64_t uiTelemetryDrops = 0;
    uint64_t heartbeatFrames = 0;
    bool forceStale = false;
    bool telemetryStale = false;
    bool zeroInjection = false;
    InputCaptureReport captureReport;
};

} // namespace fp
