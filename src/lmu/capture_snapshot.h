#pragma once

// What one read of the game's shared memory yields. Times are platform::steadyNowNs().

#include <cstdint>

#include "lmu/vehicle_telemetry.h"

namespace lmu {

struct CaptureSnapshot
{
    bool forceUpdated = false;     // event 15 was in an event slot
    bool forceValid = false;       // a player record was copied and the game force is finite
    int64_t forceReceiptNs = 0;    // copy-completion time when forceUpdated
    bool telemetryUpdated = false; // event 11 was in an event slot
    bool hasTelemetry = false;     // a player record was copied
    int64_t telemetryReceiptNs = 0;
    float force = 0.0f;
    VehicleTelemetry playerTelemetry{}; // zero when none
    int32_t gameVersion = 0;
    uint8_t playerIndex = 0;
    int64_t lockWaitNs = 0; // from the start of the lock attempt until the lock was held
    int64_t copyNs = 0;     // from lock held until the copy finished
};

} // namespace lmu
