/*
 * Turns each game force sample into the output force and keeps the telemetry state that steers it.
 * processTelemetry judges continuity and updates effect drivers, steering rate, crash detection
 * and slip analysis. processForce reads that state and runs smoothing, effects, equaliser, cue,
 * blend with the raw force, soft clip, table, slew limit and crossfade in this order.
 * configureForRate has to follow a change of frame timing, because the filters, the frame length
 * and the impact window derive from it.
 */
#include "runtime/pipeline/force_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/core/logger.h"
#include "runtime/core/eq_limits.h"
#include "runtime/core/game_value_bounds.h"
#include "runtime/core/nearly_equal.h"
#include "runtime/core/stale_data_policy.h"
#include "runtime/pipeline/one_pole.h"

namespace fp {
namespace {

constexpr double kImpactMagnitude = 500.0;
constexpr int64_t kImpactWindowNs = 100'000'000;
constexpr double kSteeringRateTauMs = 20.0;
constexpr double kCrossfadeMs = 50.0;
constexpr double kEqCrossfadeMs = 20.0;
constexpr double kEqGainClampDb = 24.0;
// Faster than any hands turn a wheel: full lock to full lock in a tenth of a second. The
// feed-forward is built for steering, not for a glitch in the game's steering value.
constexpr double kMaxSteeringRatePerMs = 0.02;

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The range every stage before the soft clip works in: what the game itself may send.
double withinStageRange(double v)
{
    return std::clamp(v, -kMaxGameForce, kMaxGameForce);
}

// Gains of a topology or gains-only update: all finite, clamped to ±24 dB.
bool clampedGains(const double* in, int count, double* out)
{
    for (int i = 0; i < count; ++i) {
        // One non-finite gain refuses the whole set. The output may be partly written by then, so
        // the callers drop it.
        if (!std::isfinite(in[i]))
            return false;
        out[i] = std::clamp(in[i], -kEqGainClampDb, kEqGainClampDb);
    }
    return true;
}

} // namespace

ForceSample ForceSample::of(const InputFrame& frame)
{
    ForceSample s;
    s.receiveNs = frame.forceReceiptNs;
    s.value = frame.force;
    s.sourceSequence = frame.forceSourceSequence;
    s.discontinuity = frame.forceDiscontinuity ? 1 : 0;
    s.reset = 0;
    return s;
}

// limiter_ is built from tuning_.slew, so tuning_ has to stay declared before it in the class:
// members initialise in declaration order.
ForcePipeline::ForcePipeline(double rateHz, Clock clock, AnalysisRing* analysisRing)
    : clock_(std::move(clock))
    , analysisRing_(analysisRing)
    , constructionRateHz_(rateHz)
    , rateHz_(rateHz)
    , limiter_(tuning_.slew)
{
    eq_.setSampleRate(rateHz_);
    smoothing_.configureForRate(rateHz_);
}

// ---- commands -------------------------------------------------------------------------------

ParamApplyResult ForcePipeline::applyParams(const MsgSetParams& message)
{
    // The message is merged into tuning_ first, because the stages below are then updated from the
    // merged values.
    const ParamApplyResult result = applyParamMessage(message, tuning_);
    smoothing_.applyParams(result, tuning_);
    // The cut uses the upper frequency of the last installed equaliser layout; 0.0 is passed while
    // the cut is switched off.
    if (result.eqCutChanged)
        eq_.setCutFrequency(tuning_.eqCutMaxFreq ? eqUpperFrequencyHz_ : 0.0);
    if (result.slewChanged) {
        limiter_.setTarget(tuning_.slew);
        limiter_.setEnabled(tuning_.slew.enabled);
    }
    return result;
}

void ForcePipeline::setStaleTimeoutMs(int32_t timeoutMs)
{
    maxTelemetryAgeNs_ = static_cast<int64_t>(clampStaleTimeoutMs(timeoutMs)) * 1'000'000;
}

void ForcePipeline::setUnderOversteerConfig(const UnderOversteerConfig& config)
{
    tuning_.underOversteer = config.sanitised();
}

bool ForcePipeline::setOefSmoothness(double smoothness)
{
    if (!std::isfinite(smoothness)) {
        logWarning("Ignoring non-finite OEF smoothness update from {}: {}", "setOefSmoothness", smoothness);
        return false;
    }
    smoothing_.setSmootherSettings(smoothnessParameters(std::clamp(smoothness, 0.0, 100.0)));
    return true;
}

// Checks the counts, gains, shapes and centres before handing anything to the engine. The stored
// upper frequency and cut flag change only once the engine has accepted the layout, so they keep
// describing the one installed.
bool ForcePipeline::applyEqUpdate(const EqUpdate& u)
{
    double gains[kEqMaxBands]{};
    if (u.kind == EqUpdateKind::GainsOnly) {
        // A gains-only update goes by the installed band count; the count in the message is not
        // read.
        const int32_t n = eq_.bandCount();
        if (n < kEqMinBands || n > kEqMaxBands || !clampedGains(u.gainsDb, n, gains))
            return false;
        return eq_.setGains(gains, n) != EqEngine::ConfigureResult::Refused;
    }

    const int n = u.bandCount;
    if (n < kEqMinBands || n > kEqMaxBands)
        return false;
    // Unusable limits are replaced, not refused: a minimum of 20 Hz with a maximum of 10 Hz
    // becomes 20 to 40 Hz, and a bad minimum becomes 0.1 Hz.
    const double fMin = std::isfinite(u.minFrequencyHz) && u.minFrequencyHz > 0.0 ? u.minFrequencyHz : 0.1;
    const double fMax = std::isfinite(u.maxFrequencyHz) && u.maxFrequencyHz > fMin ? u.maxFrequencyHz : 2.0 * fMin;
    if (!clampedGains(u.gainsDb, n, gains) || u.shapeCount != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (u.bandTypes[i] > static_cast<uint8_t>(EqBandType::Notch) || !std::isfinite(u.q[i]) || u.q[i] < kEqMinQ
            || u.q[i] > kEqMaxQ)
            return false;
    }

    EqEngine::ConfigureResult installed = EqEngine::ConfigureResult::Refused;
    switch (u.kind) {
    case EqUpdateKind::Centres: {
        if (u.centreCount != n)
            return false;
        for (int i = 0; i < n; ++i) {
            const double c = u.centresHz[i];
            if (!std::isfinite(c) || c < fMin || c > fMax)
                return false;
            if (i > 0 && c < u.centresHz[i - 1] + kEqMinCentreSpacingHz && !nearlyEqual(c, u.centresHz[i - 1]))
                return false;
        }
        double crossovers[kEqMaxBands]{};
        for (int i = 0; i + 1 < n; ++i) {
            // The crossover is the geometric mean, halfway on a logarithmic scale: centres at 100
            // and 400 Hz meet at 200 Hz. Crossovers have to rise strictly and lie inside the
            // limits.
            const double x = std::sqrt(u.centresHz[i] * u.centresHz[i + 1]);
            const double previous = i == 0 ? 0.0 : crossovers[i - 1];
            if (!std::isfinite(x) || x <= previous || x <= fMin || x >= fMax)
                return false;
            crossovers[i] = x;
        }
        installed = eq_.configureBands(n, gains, crossovers, n - 1, fMin, fMax, u.cutAboveMax, kEqCrossfadeMs,
                                       u.bandTypes, u.q, u.centresHz);
        break;
    }
    case EqUpdateKind::LogSpaced:
        installed = eq_.configureLogLayout(n, gains, fMin, fMax, u.cutAboveMax, kEqCrossfadeMs, u.bandTypes, u.q);
        break;
    case EqUpdateKind::LinearSpaced:
        installed = eq_.configureLinearLayout(n, gains, fMin, fMax, u.cutAboveMax, kEqCrossfadeMs, u.bandTypes, u.q);
        break;
    default: return false;
    }
    if (installed == EqEngine::ConfigureResult::Refused)
        return false;
    eqUpperFrequencyHz_ = fMax;
    tuning_.eqCutMaxFreq = u.cutAboveMax;
    return true;
}

void ForcePipeline::restartLimiter(double value)
{
    limiter_.restart(value);
    limiter_.setTarget(tuning_.slew);
}

// Goes back to the construction rate and makes the filters refill from the next force, so nothing
// from an earlier rate carries over. The next frame sets the crossfade directly to its target.
void ForcePipeline::initWorker()
{
    limiter_.setTarget(tuning_.slew);
    limiter_.setEnabled(tuning_.slew.enabled);
    rateHz_ = constructionRateHz_;
    eq_.setSampleRate(rateHz_);
    eq_.setMaxCutFrequency(std::nullopt);
    smoothing_.configureForRate(rateHz_);
    effects_.initialised = false;
    smoothing_.feedForward.restart();
    crossfadeStarted_ = false;
    smoothing_.adaptive.setSmoothness(smoothing_.adaptive.smoothness());
}

void ForcePipeline::configureForRate(const FrameTiming& timing, const KernelBlock* block)
{
    // An invalid timing changes nothing; the previous rate and filters stay in use.
    if (!timing.isValid())
        return;
    effects_.attachBlock(block);
    // Counts telemetry samples, rounded down: a 10 ms period gives 10, a period of 16'666'667 ns
    // gives 5.
    impactWindow_ = static_cast<uint32_t>(kImpactWindowNs / timing.telemetryPeriodNs);
    rateHz_ = 1e9 / static_cast<double>(timing.periodNs);
    analysis_.configureForRate(static_cast<double>(timing.telemetryPeriodNs) / 1e9);
    eq_.setSampleRate(rateHz_);
    eq_.setMaxCutFrequency(timing.maxFrequencyHz);
    eq_.resetState();
    smoothing_.configureForRate(rateHz_);
    // Repeated here because attachBlock returns early for a null block or the one already in use,
    // while a rate change needs the refill and the resting envelopes in any case.
    effects_.initialised = false;
    effects_.absEnvelope.rest();
    effects_.curbEnvelope.rest();
    effects_.flatCurbEnvelope.rest();
    smoothing_.feedForward.restart();
    crossfadeStarted_ = false;
}

// Forgets what came from the old session's telemetry and effects. Tuning, equaliser, limiter,
// crossfade and a running crash hold stay as they are.
void ForcePipeline::resetSession()
{
    continuity_.reset();
    telemetryEffects_ = TelemetryEffectState{};
    // Counts as stale until processTelemetry sees a usable sample; lastTelemetryNs_ = 0 likewise
    // means that no telemetry has arrived yet.
    forcedStale_ = true;
    smoothing_.resetForNewSession();
    analysis_.resetSession();
    // This also drops the attached kernel block, so the built-in tables apply until
    // configureForRate attaches one again.
    effects_ = EffectsState();
    speed_ = 0.0;
    steeringShaftTorque_ = 0.0;
    surfaceType_ = 0;
    lastTelemetryNs_ = 0;
    impactPending_ = false;
}

void ForcePipeline::holdForUnusableTiming()
{
    // Parks the limiter at zero and marks it active, so that applySlewLimit continues from zero
    // when force frames resume. Without the mark it would restart at the first new force and let
    // that through as a jump.
    if (on(StageBits::SlewRate) && limiter_.liveConfig().enabled) {
        limiter_.restart(0.0);
        limiterActive_ = true;
    }
}

bool ForcePipeline::refreshCrashHold()
{
    // The hold has no timer of its own; it ends when a call finds its time used up. processForce
    // asks once per frame.
    if (crashDetected_ && clock_() - crashTimeNs_ >= tuning_.crashHoldMs * 1'000'000)
        crashDetected_ = false;
    return crashDetected_;
}

// ---- telemetry stage ------------------------------------------------------------------------

void ForcePipeline::updateSteeringRate(const InputFrame& frame, const ContinuityVerdict& verdict, bool unusable)
{
    LatencyFeedForward& ff = smoothing_.feedForward;
    const TelemetrySample& t = frame.telemetry;
    // Skipped game frames count: a 10 ms period with a frame count of 3 spreads the steering
    // change over 30 ms.
    const double dtMs = t.periodSeconds * 1000.0 * static_cast<double>(verdict.frameCount);
    if (unusable || !std::isfinite(t.steering) || !std::isfinite(dtMs) || dtMs <= 0.0) {
        ff.clearSteeringRate();
        return;
    }
    double rate = 0.0;
    // Without a valid rate there is no trustworthy earlier steering value, so this sample only
    // stores its own and sets a rate of zero. The difference is measured from the next sample on.
    if (ff.steeringRateValid()) {
        // A steering jump of 0.9 within 10 ms measures 0.09 per ms and is cut to 0.02.
        const double measured
            = std::clamp((t.steering - lastSteering_) / dtMs, -kMaxSteeringRatePerMs, kMaxSteeringRatePerMs);
        rate = steeringRateSmoothing_.step(ff.steeringRate(), measured, dtMs, kSteeringRateTauMs);
        if (!std::isfinite(rate))
            rate = 0.0;
    }
    lastSteering_ = t.steering;
    ff.setSteeringRate(rate);
}

void ForcePipeline::processTelemetry(const InputFrame& frame)
{
    const TelemetrySample& t = frame.telemetry;
    // The tracker stores the frame as the new predecessor, so observe may run only once per frame.
    ContinuityVerdict verdict = continuity_.observe(frame, maxTelemetryAgeNs_);
    // The tracker measures from the previous frame, which may have carried only a force. This
    // check measures from the last real telemetry, so a gap filled with such frames still counts
    // as late.
    if (frame.hasTelemetry && lastTelemetryNs_ != 0 && std::abs(t.receiptNs - lastTelemetryNs_) > maxTelemetryAgeNs_)
        verdict.late = true;

    // Another car or circuit discards the effect state and the smoothing's knowledge of the car. A
    // clock that went back is still the same car, so there the effect state is only marked stale.
    if (verdict.change == TelemetryChange::VehicleOrCircuit) {
        telemetryEffects_ = TelemetryEffectState{};
        smoothing_.resetForNewCar();
        smoothing_.feedForward.clearSteeringRate();
    } else if (verdict.change == TelemetryChange::ClockWentBack) {
        telemetryEffects_.stale = true;
        smoothing_.feedForward.clearSteeringRate();
    }
    if (frame.telemetryDiscontinuity || verdict.glitch)
        smoothing_.feedForward.clearSteeringRate();

    const bool unusable = updateEffectDrivers(telemetryEffects_, frame, verdict);
    // A frame without telemetry leaves forcedStale_ as it was; processForce notices the growing
    // age by itself.
    if (frame.hasTelemetry) {
        forcedStale_ = unusable;
        updateSteeringRate(frame, verdict, unusable);
    }
    // An impact from before a break must not combine with a deceleration after it into a crash.
    if (verdict.change != TelemetryChange::None || verdict.glitch)
        impactPending_ = false;

    if (frame.hasTelemetry) {
        // A usable sample releases the lock-up that applyExtraEffects holds back after a force
        // discontinuity.
        if (!forcedStale_)
            effects_.discontinuityMark = false;
        speed_ = t.speed;
        lastTelemetryNs_ = t.receiptNs;
        steeringShaftTorque_ = t.steeringShaftTorque;
        surfaceType_ = t.maxSurfaceType;
        // Stops one past the window, so the count cannot grow without limit, yet an expired impact
        // stays expired.
        if (impactPending_)
            framesSinceImpact_ = std::min(framesSinceImpact_ + verdict.frameCount, impactWindow_ + 1);
        // Comes after the count is advanced, so the reporting sample itself stands at 0 and can
        // trigger the crash below.
        if (t.impactMagnitude >= kImpactMagnitude) {
            framesSinceImpact_ = 0;
            impactPending_ = true;
        }
        // A hard deceleration alone is a kerb or a spin; only with the game's own impact report
        // is it a crash.
        const bool recentImpact = impactPending_ && framesSinceImpact_ <= impactWindow_;
        if (on(StageBits::CrashOverride) && t.horizontalAccelSquared > tuning_.crashThresholdSq && recentImpact) {
            crashTimeNs_ = clock_();
            crashDetected_ = true;
        }
    }

    // The analysis gets frames without telemetry too, together with the verdict; the ring is
    // optional.
    const UnderOversteerRecord& record = analysis_.analyse(frame, verdict, tuning_.underOversteer, clock_());
    if (analysisRing_ != nullptr)
        analysisRing_->tryPush(record);
}

// ---- force stage ----------------------------------------------------------------------------

ForcePipeline::InnerResult ForcePipeline::processForceInner(double raw, double dtS, const CueSampleInfo& info,
                                                            bool fresh, const FrameFlags& flags)
{
    // Runs one force value through smoothing, extra effects, equaliser and cue. The effects
    // receive both the smoothed and the raw force, since their kernels filter the raw one. The
    // result also says whether the cue ran, so that processForce can rest it otherwise.
    AdaptiveFilterInputs inputs;
    inputs.brakeLevel = telemetryEffects_.brakeLevel;
    inputs.speed = speed_;
    inputs.steeringTorque = steeringShaftTorque_;
    inputs.surfaceType = surfaceType_;
    inputs.fresh = fresh;
    // Each stage hands on no more than the next is built for, so that no filter state is left
    // holding a value that takes seconds to drain.
    const double s = withinStageRange(smoothing_.process(raw, dtS, on(StageBits::OefSmoothing), inputs, flags));
    const double e = withinStageRange(applyExtraEffects(effects_, s, raw, dtS, telemetryEffects_, flags, tuning_,
                                                        !on(StageBits::FfbProcessing)));
    const double q = withinStageRange(eq_.process(e));

    const bool slipOn = on(StageBits::SlipUnderOversteer);
    if (fresh && slipOn)
        return {analysis_.applyCue(info, dtS, q, tuning_.underOversteer).force, true};
    // With the cue stage on but the telemetry too old, the cue is reset, so it does not resume
    // from an outdated state.
    if (!fresh && slipOn && analysis_.valid())
        analysis_.resetCue();
    return {q, false};
}

double ForcePipeline::applyLut(double k) const
{
    const vantorel::calibration::FfbLut& lut = lutSlots_[activeLutSlot_];
    if (!on(StageBits::Lut) || lut.empty() || !std::isfinite(k))
        return k;
    const double range = lut.inputRange();
    // The sorted first point tells the two kinds apart. In a percent table without negative
    // inputs, -0.3 looks up 30 and gives -lookup(30) / 100; with negative inputs it looks up -30
    // directly.
    if (lut.points().front().input < 0.0)
        k = lut.lookup(range * k) / range; // written for the signed force
    else
        k = (k < 0.0 ? -1.0 : 1.0) * lut.lookup(std::fabs(k) * range) / range; // mirrored for negative forces
    // A table may map beyond full scale; the limiter after it and the wheel are built for ±1.
    return std::clamp(finiteOrZero(k), -1.0, 1.0);
}

double ForcePipeline::applySlewLimit(double k, double dtMs, bool zeroHold)
{
    if (on(StageBits::SlewRate) && limiter_.liveConfig().enabled) {
        // The limiter is held at zero along with the output, so the force climbs from zero at the
        // slew limit once the hold ends.
        if (zeroHold) {
            restartLimiter(0.0);
            k = 0.0;
        } else {
            // Switching the limiter on must never make a jump.
            if (!limiterActive_)
                restartLimiter(k);
            k = limiter_.process(k, dtMs);
        }
        limiterActive_ = true;
    } else {
        // On the first frame after switching off, the limiter is set to the current force once;
        // limiterActive_ carries the previous frame's state for this.
        if (limiterActive_)
            limiter_.restart(k);
        limiterActive_ = false;
    }
    return k;
}

double ForcePipeline::crossfadeTarget(const FrameFlags& flags) const
{
    // A target of 1 means the processed force, 0 the raw one. With 0 even the soft clip is left
    // out once the fade is done, so 1 is chosen as soon as one stage, the blend, the gain or a
    // fading effect would change the force.
    if (!on(StageBits::FfbProcessing))
        return 0.0;
    const float b = tuning_.blendShare;
    const float gain = tuning_.overallGain;
    const bool processing = on(StageBits::Lut) || on(StageBits::Eq) || on(StageBits::OefSmoothing)
        || on(StageBits::SlipUnderOversteer) || (on(StageBits::SlewRate) && limiter_.liveConfig().enabled)
        || (b > 0.001f && b < 0.999f) || std::fabs(gain - 1.0f) > 0.001f || flags.effectsAudible;
    return processing ? 1.0 : 0.0;
}

void ForcePipeline::stepCrossfade(double target, double dtMs)
{
    if (!crossfadeStarted_) {
        crossfadeMix_ = target;
        crossfadeStarted_ = true;
        return;
    }
    const double step = dtMs / kCrossfadeMs;
    // At 10 ms frames a step is 0.2, so a full fade takes five frames. The small margin lets the
    // last step land exactly on the target despite rounding, which processForce relies on when it
    // compares the mix with 1.0 and 0.0.
    if (std::fabs(target - crossfadeMix_) <= step * 1.000000001)
        crossfadeMix_ = target;
    else
        crossfadeMix_ += target > crossfadeMix_ ? step : -step;
}

ForceStageResult ForcePipeline::processForce(const ForceSample& sample)
{
    const double dtS = 1.0 / rateHz_;
    const double dtMs = dtS * 1000.0;
    // A force beyond what the game may send counts as none at all, like a non-finite one.
    double raw = isUsableGameForce(sample.value) ? sample.value : 0.0;
    // The absolute difference also catches telemetry stamped far later than the force. Before the
    // first telemetry sample the force always counts as stale.
    const bool stale
        = lastTelemetryNs_ == 0 || std::abs(sample.receiveNs - lastTelemetryNs_) > maxTelemetryAgeNs_;
    const bool fresh = !stale;
    // Taken before this frame's effect step, so it shows what the previous frame left fading. It
    // keeps the crossfade on the processed force until an effect that was switched off has died
    // away.
    const bool sounding = effects_.isSounding();

    FrameFlags flags;
    // Telemetry can be recent and still unusable, so the effects also follow forcedStale_, while
    // the cue and the adaptive filter go by age alone.
    flags.stale = stale || forcedStale_;
    flags.effectsOff = !on(StageBits::ExtraEffects);
    flags.discontinuity = sample.discontinuity == 1;
    flags.effectsAudible = (on(StageBits::ExtraEffects) && tuning_.effectStrengthDiffers) || sounding;

    telemetryEffects_.decay(dtMs, flags.stale);
    refreshCrashHold();
    // Even during a hold the stages below keep running, so their filters follow the game's force
    // and are up to date when it ends.
    const bool zeroHold = !on(StageBits::FfbForce) || (on(StageBits::CrashOverride) && crashDetected_);
    eq_.setBypass(!on(StageBits::Eq));

    const InnerResult inner = processForceInner(raw, dtS, {sample.receiveNs, sample.sourceSequence, sample.reset != 0},
                                                fresh, flags);
    if (!inner.cueApplied)
        analysis_.restCue();

    const double b = static_cast<double>(tuning_.blendShare);
    const double gain = static_cast<double>(tuning_.overallGain);
    // A blend share of 0.25 with an inner force of 0.4 and a raw force of 0.8 gives 0.5; a gain of
    // 2 makes that tanh(1), about 0.76.
    double k = finiteOrZero(std::tanh(((1.0 - b) * inner.force + b * raw) * gain));
    k = applyLut(k);
    // Has to come after the table, so that steps in the table's curve are limited as well.
    k = applySlewLimit(k, dtMs, zeroHold);
    stepCrossfade(crossfadeTarget(flags), dtMs);

    ForceStageResult result;
    result.rawForce = raw;
    result.cueApplied = inner.cueApplied;
    result.discontinuity = sample.discontinuity;

    // The unprocessed force carries the lock-up reduction of the processed share too, so that a
    // crossfade never brings back what the lock-up took away.
    const double unprocessedScale = 1.0 - (1.0 - b) * effects_.lockDip;
    // With a blend share of 0.25 and a dip of 0.4 the scale is 1 - 0.75 × 0.4 = 0.7.
    // result.rawForce was stored earlier and keeps the unscaled force.
    if (unprocessedScale != 1.0 && std::isfinite(unprocessedScale * raw))
        raw *= unprocessedScale;
    const double processed = finiteOrZero(k);
    double out = raw;
    if (crossfadeMix_ == 1.0)
        out = processed;
    else if (crossfadeMix_ != 0.0)
        out = (processed - raw) * crossfadeMix_ + raw;
    // The hold overrides the crossfade too: without this the raw share would still reach the
    // output at a mix below 1.
    result.force = zeroHold ? 0.0 : finiteOrZero(out);
    return result;
}

} // namespace fp
