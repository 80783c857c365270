#pragma once

// How one telemetry sample follows the previous one, as the telemetry stage's continuity
// tracker judges it.

#include <cstdint>

namespace fp {

enum class TelemetryChange : uint8_t
{
    None = 0,
    ClockWentBack = 1,     // the game's elapsed time was reset: a new session of the same car
    VehicleOrCircuit = 2,  // another vehicle or circuit
};

struct ContinuityVerdict
{
    TelemetryChange change = TelemetryChange::None;
    bool glitch = false;     // the sample does not follow its predecessor by whole periods
    bool late = false;       // it came later than the telemetry's maximum age
    uint32_t frameCount = 1; // game frames the sample covers (skipped frames included)
};

} // namespace fp
