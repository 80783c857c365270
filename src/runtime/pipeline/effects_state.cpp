/*
 * Mixes filtered versions of the raw game force into the smoothed force while ABS or curb contact
 * is reported, then scales the result for a front lock-up. In applyExtraEffects, configureEffects
 * first moves the ramps and filter settings, the envelopes turn reports into levels, and level
 * times ramp gives each filter's weight. attachBlock clears initialised so that the next frame
 * refills the filters from its raw force. All state lives in EffectsState, so calls have to follow
 * the order of the force frames.
 */
#include "runtime/pipeline/effects_state.h"

#include "runtime/pipeline/one_pole.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kDiscontinuityHoldMs = 100.0;
constexpr double kHighPassTauMs = 15.0;
constexpr double kMaxLockupChange = 0.5;

bool sounding(const ParameterRamp& ramp)
{
    return ramp.value() > 0.0 || !ramp.atTarget();
}

// The envelope's hold restarts while the effect is reported and runs down otherwise; the
// level follows while the hold runs.
void updateEnvelope(EffectEnvelope& envelope, bool reported, double dtMs)
{
    envelope.holdMs = reported ? EffectEnvelope::kHoldMs : std::max(envelope.holdMs - dtMs, 0.0);
    // The tiny threshold treats a rounding remainder of the hold as zero. With 10 ms frames the
    // hold runs 50, 40, 30, 20, 10, 0, so the level starts to fade on the fifth frame without a
    // report.
    envelope.level.update(envelope.holdMs > dtMs * 1e-9 ? 1.0 : 0.0, dtMs);
}

// The curb boost: the filtered curb force plus the raw force's high-frequency content, never
// pushing against the game's force.
double boosted(double filtered, double boost, double gain, double highs, double raw)
{
    if (boost == 0.0)
        return filtered;
    const double u = filtered + boost * gain * highs;
    // A filtered force of 0.2 with an addition of -0.3 would give -0.1; against a positive raw
    // force that becomes 0. A raw force of exactly 0 also gives 0.
    return (u > 0.0 && raw > 0.0) || (u < 0.0 && raw < 0.0) ? u : 0.0;
}

} // namespace

bool EffectsState::isSounding() const
{
    // A filter's own activity counts only while its on-ramp sounds, because without that ramp its
    // weight in the mix is zero.
    return sounding(absReduction) || sounding(curbCut) || sounding(flatCurbCut) || sounding(curbBoost)
        || sounding(flatCurbBoost) || (sounding(absOn) && absFilter.isActive())
        || (sounding(curbOn) && curbFilter.isActive()) || (sounding(flatCurbOn) && flatCurbFilter.isActive());
}

void EffectsState::attachBlock(const KernelBlock* newBlock)
{
    if (newBlock == nullptr || newBlock == block)
        return;
    // The ABS filter refuses rows that do not fit it by itself.
    if (newBlock != absFilter.block() && std::isfinite(newBlock->periodMs16) && newBlock->periodMs16 > 0.0)
        absFilter.attachBlock(newBlock);
    curbFilter.attachBlock(newBlock);
    flatCurbFilter.attachBlock(newBlock);
    block = newBlock;
    boostGain = newBlock->emphasisGain;
    initialised = false;
    absEnvelope.rest();
    curbEnvelope.rest();
    flatCurbEnvelope.rest();
}

void configureEffects(EffectsState& e, const MathTuning& s, double on, double dtMs)
{
    const double abs = std::clamp(s.absStrength, 0.0, 100.0);
    const double curb = std::clamp(s.curbStrength, 0.0, 200.0);
    const double flat = std::clamp(s.flatCurbStrength, 0.0, 200.0);
    const double absOn = s.absEnabled ? on : 0.0;
    const double curbOn = s.curbEnabled ? on : 0.0;
    const double flatOn = s.flatCurbEnabled ? on : 0.0;
    // A curb strength is either a cut or a boost, never both: 40 gives cut 0.6 and boost 0, 150
    // gives cut 0 and boost 0.5, and 100 gives neither.
    auto cut = [](double strength) { return strength < 100.0 ? (100.0 - strength) / 100.0 : 0.0; };
    auto boost = [](double strength) { return strength > 100.0 ? (strength - 100.0) / 100.0 : 0.0; };

    e.absReduction.update((100.0 - abs) / 100.0 * absOn, dtMs);
    e.curbCut.update(cut(curb) * curbOn, dtMs);
    e.flatCurbCut.update(cut(flat) * flatOn, dtMs);
    e.curbBoost.update(boost(curb) * curbOn, dtMs);
    e.flatCurbBoost.update(boost(flat) * flatOn, dtMs);
    e.absOn.update(absOn, dtMs);
    e.curbOn.update(curbOn, dtMs);
    e.flatCurbOn.update(flatOn, dtMs);
    e.effectsOn.update(on, dtMs);

    e.absFilter.setSetting(s.absStrength);
    e.curbFilter.setSetting(s.curbStrength);
    e.flatCurbFilter.setSetting(s.flatCurbStrength);
}

double applyExtraEffects(EffectsState& e, double f, double b, double dtS, const TelemetryEffectState& d,
                         const FrameFlags& flags, const MathTuning& s, bool processingOff)
{
    const double dt = dtS * 1000.0;
    // Leaves before any ramp, envelope or filter has moved, so an unusable frame does not disturb
    // the state.
    if (!std::isfinite(f) || !std::isfinite(b) || !std::isfinite(dt) || dt <= 0.0)
        return e.lastOutput;

    configureEffects(e, s, flags.effectsOff ? 0.0 : 1.0, dt);

    // On a discontinuity frame the envelopes stand still: their holds neither restart nor run
    // down.
    if (!flags.discontinuity) {
        updateEnvelope(e.absEnvelope, !flags.stale && d.absActive, dt);
        updateEnvelope(e.curbEnvelope, !flags.stale && d.onCurb, dt);
        updateEnvelope(e.flatCurbEnvelope, !flags.stale && d.onFlatCurb, dt);
    }

    if (!e.initialised) {
        e.absFilter.prime(b);
        e.curbFilter.prime(b);
        e.flatCurbFilter.prime(b);
        e.lockHighPass = b;
        e.initialised = true;
    }

    // Fast steering shortens the ABS kernel: less smoothing while the wheel moves quickly.
    const double stretch = 1.0 - 0.5 * std::clamp(0.5 * d.steeringActivity, 0.0, 1.0);
    // A steering activity of 1 gives a stretch of 0.75; from 2 upwards it stays at 0.5.
    const double h = e.absFilter.process(b, dt, stretch);

    if (flags.discontinuity) {
        e.discontinuityMark = true;
        e.discontinuityHoldMs = kDiscontinuityHoldMs;
    }
    // Read before the countdown, so at 10 ms frames the hold covers the flagged frame and the ten
    // after it.
    const double holdMs = e.discontinuityHoldMs;
    if (!flags.discontinuity)
        e.discontinuityHoldMs = std::max(e.discontinuityHoldMs - dt, 0.0);

    double u = e.curbFilter.process(b, dt);
    double v = e.flatCurbFilter.process(b, dt);

    // No high-frequency content across a jump in the game's force.
    double highs = 0.0;
    double boostShare = 0.0;
    const double lowPass = e.lockHighPass + (b - e.lockHighPass) * e.lockHighPassCoefficient.alpha(dt, kHighPassTauMs);
    if (holdMs > 0.0 || !std::isfinite(lowPass)) {
        // Restarting the low-pass at the raw force leaves highs at zero, and the next free frame
        // starts without a leftover step.
        e.lockHighPass = b;
    } else {
        e.lockHighPass = lowPass;
        // The curb boost gives way to ABS: at full ABS level with the effects on, the share is 0.
        boostShare = 1.0 - e.absEnvelope.level.value() * e.effectsOn.value();
        highs = b - e.lockHighPass;
    }
    u = boosted(u, boostShare * e.curbBoost.value(), e.boostGain, highs, b);
    v = boosted(v, boostShare * e.flatCurbBoost.value(), e.boostGain, highs, b);

    const double wa = e.absEnvelope.level.value() * e.absOn.value();
    const double wc = e.curbEnvelope.level.value() * e.curbOn.value();
    const double wf = e.flatCurbEnvelope.level.value() * e.flatCurbOn.value();
    const double w = wa + wc + wf;
    double result = f;
    if (w > 0.0) {
        // Up to a total weight of 1 the smoothed force keeps the rest: ABS at 0.4 gives 0.6 f +
        // 0.4 h. Above 1 the weights are scaled down to sum to 1, so ABS and curb both at 1 give
        // the average of h and u.
        const double share = std::max(w, 1.0);
        result = b + (f - b) * std::max(1.0 - w, 0.0) + (wa / share) * (h - b) + (wc / share) * (u - b)
            + (wf / share) * (v - b);
    }
    if (!std::isfinite(result))
        return e.lastOutput;

    // Lock-up: strength 0 takes up to half the force away, 200 adds up to half.
    double target = 0.0;
    // The lock-up waits until both curb levels have faded and the discontinuity hold is over. The
    // mark outlasts that hold: ForcePipeline::processTelemetry clears it with the next usable
    // telemetry sample.
    if (s.lockupEnabled && !processingOff && !flags.effectsOff && !d.lockDataMissing
        && e.curbEnvelope.level.value() == 0.0 && e.flatCurbEnvelope.level.value() == 0.0
        && e.discontinuityHoldMs == 0.0 && !e.discontinuityMark)
        target = (100.0 - std::clamp(s.lockupStrength, 0.0, 200.0)) * kMaxLockupChange / 100.0;
    if (target == 0.0 || (!flags.stale && d.frontLockSeen)) {
        e.lockup.update(target, dt);
    } else {
        // Without fresh wheel data the lock-up may only fade, never grow.
        const double value = e.lockup.value();
        // A target of the opposite sign becomes 0, so a value of -0.2 with a target of 0.5 first
        // fades out.
        const double allowed = value * target < 0.0 ? 0.0 : target;
        if (std::fabs(value) >= std::fabs(allowed))
            e.lockup.update(allowed, dt);
        else
            e.lockup.retarget(allowed, dt);
    }

    // Positive dips weaken the force and negative ones strengthen it: a ramp value of 0.5 at lock
    // level 1 halves it, -0.5 makes it one and a half times as large.
    const double dip = e.lockup.value() * d.lockLevel;
    if (dip != 0.0) {
        const double scaled = (1.0 - dip) * result;
        if (!std::isfinite(scaled))
            return e.lastOutput;
        result = scaled;
    }
    // Kept for ForcePipeline::processForce, which applies the same reduction to the unprocessed
    // force.
    e.lockDip = dip;
    e.lastOutput = result;
    return result;
}

} // namespace fp
