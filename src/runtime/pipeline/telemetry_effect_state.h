#pragma once

// The telemetry picture the extra effects follow: brake and steering activity, ABS, curbs and
// front lock-up, smoothed so that the effects fade rather than switch. The telemetry stage feeds
// it every sample; the force stage lets it decay while the telemetry is stale.

#include "runtime/core/input_frame.h"
#include "runtime/pipeline/continuity_verdict.h"
#include "runtime/pipeline/one_pole.h"

namespace fp {

struct TelemetryEffectState
{
    double brakeLevel = 0.0;       // filtered brake 0..1 (0 below 0.02); rise 30 ms, fall 120 ms
    double steeringActivity = 0.0; // steering speed per second per game frame, 20 ms smoothing
    bool absActive = false;
    bool onCurb = false;     // a wheel on surface type 5
    bool onFlatCurb = false; // a wheel on surface type 6
    double lockLevel = 0.0;  // front lock-up 0..1; rise 40 ms, fall 150 ms
    bool lockDataMissing = true;
    bool frontLockSeen = false;
    bool stale = true;
    bool sessionChanged = false; // the game's clock went back since the last usable update
    // The smoothing coefficients of the levels above, for the frame period in use.
    AsymmetricOnePole brakeSmoothing;
    OnePoleCoefficient steeringSmoothing;
    AsymmetricOnePole lockSmoothing;

    // Force-frame decay (dt in ms): everything toward rest while telemetryStale, else only the
    // lock-up level while a session change is pending.
    void decay(double dtMs, bool telemetryStale);
};

// One telemetry sample of frame. Returns true when the telemetry is unusable.
bool updateEffectDrivers(TelemetryEffectState& state, const InputFrame& frame, const ContinuityVerdict& verdict);

} // namespace fp
