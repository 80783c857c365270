#pragma once

#include <cstdint>

#include "runtime/core/buffer_adapter.h"
#include "runtime/core/ffb_device_stats.h"

namespace fp {

// One diagnostic record of the wheel device: the result of a magnitude write, or (stateOnly) a
// change of the device state.
struct FfbWriteRecord
{
    uint64_t sequence = 0;
    int32_t resultCode = 0;
    double magnitude = 0.0; // -1..1, after the sign factor
    int64_t medianWriteUs = 0;
    uint8_t stalled = 0;
    uint8_t bound = 0;
    int32_t consecutiveFailures = 0;
    int64_t lastStallNs = 0; // steady clock; 0 for none
    int32_t state = 0;       // FfbDeviceState
    uint8_t errorClass = 0;  // FfbErrorClass
    uint64_t identityChanges = 0;
    int64_t timeNs = 0;
    uint8_t stateOnly = 0;
};

enum class FfbErrorClass : uint8_t {
    Success = 0,
    NotDownloaded = 1,  // 0x00000003
    InputLost = 2,      // input lost or not acquired
    DeviceGone = 3,     // invalid handle or not registered
    ExclusiveLost = 4,  // not exclusively acquired, another application has priority
    OtherFailure = 5,
};

// The device thread pushes, the UI thread drains; a full ring drops the record.
inline constexpr std::size_t kFfbWriteRecordCapacity = 64;
using FfbWriteRecordRing = detail::BufferAdapter<FfbWriteRecord, kFfbWriteRecordCapacity>;

} // namespace fp
