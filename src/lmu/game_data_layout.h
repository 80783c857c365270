#pragma once

// Where the program finds things in the game's shared memory. The layout belongs to the game;
// only these offsets, sizes and values are relied on, everything else is copied untouched.

#include <cstddef>
#include <cstdint>

#include "lmu/vehicle_telemetry.h"

namespace lmu {

// Data mapping (read only).
inline constexpr std::size_t kDataViewBytes = 324824;
inline constexpr std::size_t kHeaderBytes = 332;
inline constexpr std::size_t kEventSlotCount = 16;        // u32 each, from offset 0
inline constexpr std::size_t kGameVersionOffset = 64;     // i32
inline constexpr std::size_t kGameForceOffset = 68;       // float32
inline constexpr std::size_t kVehicleCountOffset = 128464;  // u8
inline constexpr std::size_t kPlayerIndexOffset = 128465;   // u8
inline constexpr std::size_t kPlayerHasVehicleOffset = 128466; // u8, 1 = yes
inline constexpr std::size_t kVehicleArrayOffset = 128468;
inline constexpr std::size_t kMaxVehicles = 104;

inline constexpr uint32_t kEventEmptySlot = 16;
inline constexpr uint32_t kEventForceUpdated = 15;
inline constexpr uint32_t kEventTelemetryUpdated = 11;

// Lock mapping (read and write): the game's own inter-process spin lock.
inline constexpr std::size_t kLockViewBytes = 8;
inline constexpr std::size_t kLockWaitersOffset = 0; // i32: game threads waiting on the release event
inline constexpr std::size_t kLockBusyOffset = 4;    // i32: 0 free, 1 held

inline constexpr std::size_t vehicleRecordOffset(std::size_t index)
{
    return kVehicleArrayOffset + index * sizeof(VehicleTelemetry);
}

static_assert(kEventSlotCount * sizeof(uint32_t) <= kGameVersionOffset);
static_assert(vehicleRecordOffset(kMaxVehicles) + 4 == kDataViewBytes);

} // namespace lmu
