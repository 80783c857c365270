#pragma once

// The device-driver worker's status, published through the deviceStatus snapshot whenever a
// field changed. A fresh status (every snapshot slot, and the worker's working copy at each
// thread start) holds the output at zero, not yet confirmed.

#include <cstdint>

#include "runtime/core/ffb_device_stats.h"

namespace fp {

enum class OutputState : uint8_t {
    On = 0,              // frames are written
    HeldUnconfirmed = 1, // held at zero, the last zero write not confirmed
    HeldConfirmed = 2,   // held at zero, confirmed
};

enum class TorqueTestResult : uint8_t { None = 0, Done = 1, Refused = 2, Failed = 3 };

enum class ForceCountState : uint8_t {
    None = 0,
    Counting = 1,
    StoppedByCommand = 2,
    StoppedByChange = 3, // the wanted device changed or the worker ended
};

struct DeviceStatus
{
    uint64_t lastCommandStamp = 0; // highest stamp of a command of kind 1 to 14 taken so far
    OutputState outputState = OutputState::HeldUnconfirmed;
    uint64_t outputAckStamp = 0; // stamp of the last output command whose change is complete
    char wantedDevice[64]{};     // GUID text, at most 63 characters, zero-padded
    int32_t deviceState = 0;     // fp::FfbDeviceState
    uint64_t deviceGeneration = 0;
    uint64_t writeFailures = 0;
    uint64_t testStamp = 0;
    TorqueTestResult testResult = TorqueTestResult::None;
    ForceCountState forceCountState = ForceCountState::None;
    uint64_t forceCountElapsedNs = 0;
    uint64_t framesReceived = 0;   // force frames taken off the ring while counting
    uint64_t framesCoalesced = 0;  // dropped because a newer one was in the same batch
    uint64_t framesNotWritten = 0; // newest frames ignored, mismatched or held
    uint64_t writesSkipped = 0;    // newest frames written, by write result 0, 1 and 2
    uint64_t writesWritten = 0;
    uint64_t writesNotWritten = 0;
    FfbDeviceStats deviceStats;

    bool operator==(const DeviceStatus&) const = default;
};

} // namespace fp
