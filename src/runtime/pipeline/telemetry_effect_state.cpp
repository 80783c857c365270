/*
 * Turns telemetry samples into smoothed drivers for effects: brake level, steering activity,
 * front-wheel lock and curb flags. Each update marks breaks in the data first, rejects unusable
 * samples, and then steps the levels by the sample period. The stale and sessionChanged flags stay
 * set until a usable sample has been processed, and until then decay() uses sessionChanged to fade
 * the lock level.
 */
#include "runtime/pipeline/telemetry_effect_state.h"

#include "runtime/pipeline/cue_curve.h"
#include "runtime/pipeline/one_pole.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kBrakeFloor = 0.02;
constexpr double kBrakeRiseMs = 30.0;
constexpr double kBrakeFallMs = 120.0;
constexpr double kSteeringActivityMs = 20.0;
constexpr double kLockRiseMs = 40.0;
constexpr double kLockFallMs = 150.0;
constexpr double kLockRestLevel = 1e-4;
constexpr double kLockMinForwardSpeedMps = 8.0;
constexpr double kLockMinWheelSpeedMps = 2.0;
constexpr double kLockSlipOnset = 0.12;
constexpr double kLockSlipSpan = 0.23;
constexpr uint8_t kAbsOff = 1;
constexpr uint8_t kCurbFlags = 0x0f;
constexpr uint8_t kFlatCurbFlags = 0xf0;

void stepLockLevel(TelemetryEffectState& state, double target, double dtMs)
{
    double& level = state.lockLevel;
    if (target == level)
        return;
    level = state.lockSmoothing.step(level, target, dtMs, kLockRiseMs, kLockFallMs);
    // A one-pole decay only approaches zero, so the last remainder is cut off; callers test the
    // level against exactly 0 to know when the fade is over.
    if (target == 0.0 && level <= kLockRestLevel)
        level = 0.0;
}

// Front-wheel slip under braking, 0..1 through a smoothstep from 12 % to 35 % slip.
void updateLockLevel(TelemetryEffectState& state, const TelemetrySample& t, double dtMs)
{
    double slip = 0.0;
    // Any setting other than kAbsOff counts as ABS working, and any surface bit counts as a curb.
    if (t.absSetting != kAbsOff || t.surfaceFlags != 0) {
        // With ABS working, or on a curb, wheel speeds say nothing about a driver's lock-up.
        state.frontLockSeen = false;
        state.lockDataMissing = true;
    } else {
        const bool forward = t.velocityValid && std::isfinite(t.forwardVelocity)
            && t.forwardVelocity > kLockMinForwardSpeedMps;
        bool loaded = false;
        bool seen = false;
        for (int w = 0; w < 2; ++w) {
            const TelemetryWheelSample& wheel = t.wheels[w];
            if (!(std::isfinite(wheel.tireLoad) && wheel.tireLoad > 0.0))
                continue;
            loaded = true;
            const double ground = wheel.longitudinalGroundVelocity;
            const double rim = wheel.rollingSpeed;
            // The minimum ground speed keeps the division below away from zero.
            if (forward && std::isfinite(ground) && ground >= kLockMinWheelSpeedMps && std::isfinite(rim) && rim >= 0.0) {
                seen = true;
                // The worse front wheel counts: 20 m/s over ground with 15 m/s at the rim is a
                // slip of 0.25. A rim faster than the ground clamps to 0.
                slip = std::max(slip, std::clamp((ground - rim) / ground, 0.0, 1.0));
            }
        }
        state.frontLockSeen = seen;
        // Loaded wheels at low speed are not missing data: both frontLockSeen and lockDataMissing
        // are then false.
        state.lockDataMissing = !loaded;
    }

    // The target stays 0 without a measured wheel or with the brake below its floor, so an earlier
    // level fades out instead of dropping.
    double target = 0.0;
    if (state.frontLockSeen && t.brake >= kBrakeFloor)
        target = smoothstep((slip - kLockSlipOnset) / kLockSlipSpan);
    stepLockLevel(state, target, dtMs);
}

} // namespace

// Stale telemetry fades all three levels and sets stale, which makes the next update skip its
// steering step. After a session change alone, only the lock level fades.
void TelemetryEffectState::decay(double dtMs, bool telemetryStale)
{
    if (telemetryStale) {
        brakeLevel = brakeSmoothing.step(brakeLevel, 0.0, dtMs, kBrakeRiseMs, kBrakeFallMs);
        steeringActivity = steeringSmoothing.step(steeringActivity, 0.0, dtMs, kSteeringActivityMs);
        if (lockLevel != 0.0)
            stepLockLevel(*this, 0.0, dtMs);
        stale = true;
    } else if (sessionChanged && lockLevel != 0.0) {
        stepLockLevel(*this, 0.0, dtMs);
    }
}

// Returns true when the frame brought no usable sample, false once the drivers have been updated.
bool updateEffectDrivers(TelemetryEffectState& state, const InputFrame& frame, const ContinuityVerdict& verdict)
{
    if (frame.telemetryDiscontinuity || verdict.glitch)
        state.stale = true;
    if (verdict.change == TelemetryChange::ClockWentBack) {
        state.sessionChanged = true;
        state.frontLockSeen = false;
    }
    if (!frame.hasTelemetry)
        return true;

    const TelemetrySample& t = frame.telemetry;
    // A rejected sample leaves the levels as they were; it only marks the state stale.
    if (!std::isfinite(t.brake) || !std::isfinite(t.throttle) || !std::isfinite(t.steeringRate)
        || !std::isfinite(t.periodSeconds) || t.periodSeconds <= 0.0) {
        state.stale = true;
        return true;
    }
    double dtMs = t.periodSeconds * 1000.0;

    state.brakeLevel = state.brakeSmoothing.step(state.brakeLevel, t.brake >= kBrakeFloor ? t.brake : 0.0, dtMs,
                                                 kBrakeRiseMs, kBrakeFallMs);
    state.onCurb = (t.surfaceFlags & kCurbFlags) != 0;
    state.onFlatCurb = (t.surfaceFlags & kFlatCurbFlags) != 0;

    // A frame count of 0 is taken as 1, which keeps the division below defined.
    const double frames = static_cast<double>(std::max<uint32_t>(verdict.frameCount, 1));
    if (!state.stale) {
        // Skipped game frames must not read as fast steering.
        state.steeringActivity = state.steeringSmoothing.step(state.steeringActivity, t.steeringRate / frames, dtMs,
                                                              kSteeringActivityMs);
        // Brake and steering have already stepped by one period, so the longer time applies to the
        // lock level alone: 3 frames of 10 ms make 30 ms. Across a break or a late sample the
        // count is not used.
        if (!state.sessionChanged && verdict.change == TelemetryChange::None && !verdict.late)
            dtMs *= frames;
    }
    updateLockLevel(state, t, dtMs);

    // Cleared last, because the steps above still depend on both flags.
    state.stale = false;
    state.sessionChanged = false;
    state.absActive = t.absActive;
    return false;
}

} // namespace fp
