#pragma once

// The game-input worker's measurement block inside fp::UiInputStats. The UI prints it under the
// keys noted beside the fields.

#include <cstdint>

namespace fp {

enum class InputCaptureReportState : uint8_t {
    None = 0,
    Counting = 1,
    Finished = 2,
    Unavailable = 3, // live input not connected, playback active or no period
    Interrupted = 4,
};

struct InputCaptureReport
{
    InputCaptureReportState state = InputCaptureReportState::None;
    int64_t startNs = 0;
    int64_t spanNs = 0;             // "spanSec"
    int64_t periodNs = 0;           // "periodMs", the period locked at the start
    uint64_t observations = 0;      // "observations"
    uint64_t lockMisses = 0;        // "lockMisses"
    uint64_t rejects = 0;           // "rejects"
    uint64_t forceReceived = 0;     // "forceReceived"; "forceHz" = forceReceived / span
    uint64_t telemetryReceived = 0; // "telemetryReceived"
    uint64_t inputDrops = 0;        // "inputDrops"
    uint64_t uiTelemetryDrops = 0;  // "uiTelemetryDrops"
    uint64_t lockSamples = 0;       // "lockSamples"
    uint64_t lockWaitTotalNs = 0;   // "meanLockWaitUs" = total / samples
    uint64_t maxLockWaitNs = 0;     // "maxLockWaitUs"
    uint64_t maxLockCopyNs = 0;     // "maxLockCopyUs"
    uint64_t readerCpuNs = 0;       // "readerCpuMs", "readerCpuPct"
    bool readerCpuValid = false;
    uint64_t holdWakes = 0;                // "holdWakes"
    uint64_t dataWakes = 0;                // "dataWakes"
    uint64_t controlWakes = 0;             // "controlWakes"
    uint64_t holdTimeouts = 0;             // "holdTimeouts"
    uint64_t dataTimeouts = 0;             // "dataTimeouts"
    uint64_t waitSamples = 0;              // "waitSamples"
    uint64_t waitTotalNs = 0;              // "waitTotalMs"
    uint64_t betweenWaitSamples = 0;       // "betweenWaitSamples"
    uint64_t betweenWaitTotalNs = 0;       // "betweenWaitTotalMs"
    uint64_t maxBetweenWaitNs = 0;         // "maxBetweenWaitMs"
    uint64_t betweenWaitAtLeastPeriod = 0; // "betweenWaitAtLeastPeriod"
    uint64_t taskIndex = 0;                // "taskIndex"

    bool operator==(const InputCaptureReport&) const = default;
};

} // namespace fp
