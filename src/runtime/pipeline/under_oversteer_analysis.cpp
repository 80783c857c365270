/*
 * Turns the slip of the two axles into a cue and lays that cue on the steering force. analyse()
 * runs on the telemetry side: it picks or mixes the results of slipRule() and learnedRule() and
 * holds the choice in cue_ with its time. applyCue() runs per force frame: it reads that held cue,
 * moves four envelopes toward it and applies them to the force in a fixed order. changeCounter_
 * and resetRequest_ link the two sides, telling nextPulseGain() that the cue changed or must start
 * afresh. Clearing valid_ makes applyCue() drop the cue until the next analysis.
 */
#include "runtime/pipeline/under_oversteer_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/pipeline/continuity_tracker.h"
#include "runtime/pipeline/cue_curve.h"

namespace fp {
namespace {

constexpr double kCueMinSpeedMps = 5.0;
constexpr double kGripLearningSpeedMps = 20.0;
constexpr double kStateThreshold = 0.15;
constexpr double kOnsetSpan = 0.05;
constexpr double kMinReferenceDeg = 0.1;
constexpr double kLearnedOversteerOnset = 0.3;
constexpr double kLearnedOnsetSpan = 0.1;
constexpr double kMinRearSlipForSignDeg = 0.01;
constexpr double kEnvelopeFullScaleS = 0.05;
constexpr double kCountersteerRiseS = 0.025;
constexpr double kPulseBlendS = 0.05;
constexpr double kMinPulseRateHz = 40.0;
constexpr double kMaxPulseRateHz = 10000.0;
constexpr double kCueForceScale = 0.2;
constexpr double kSmallForce = 0.1;

double signOf(double x)
{
    return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
}

double positiveOrZero(double v)
{
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

double finiteSampleOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The floor keeps the divisions by this value finite, since a sanitised configuration may still
// hold a reference of 0.
double referenceDeg(const UnderOversteerConfig& c)
{
    return std::max(kMinReferenceDeg, c.slipReferenceDeg);
}

double speedFactor(double speed, double rampMps)
{
    if (!std::isfinite(speed) || speed < kCueMinSpeedMps)
        return 0.0;
    // A ramp end at or below the 5 m/s minimum means full strength from that speed on; it also
    // keeps the divisor below positive.
    if (rampMps <= kCueMinSpeedMps)
        return 1.0;
    return smoothstep((speed - kCueMinSpeedMps) / (rampMps - kCueMinSpeedMps));
}

// Points in the direction of the rear's slide and fades as the driver already countersteers.
double countersteerFactorOf(const SlipAngles& a, const UnderOversteerConfig& c)
{
    if (!a.front.valid || !a.rear.valid)
        return 0.0;
    const double rear = a.rear.signedSlip;
    const double front = a.front.signedSlip;
    if (!std::isfinite(rear) || rear == 0.0 || !std::isfinite(front))
        return 0.0;
    // Full size is reached at 15 % of the reference, but at 1 degree at the latest: a reference of
    // 4 gives 0.6 degrees, a reference of 10 gives 1.
    const double size = std::fabs(rear) / std::min(0.15 * referenceDeg(c), 1.0);
    const double d = signOf(rear);
    // Positive only when the front slips opposite to the rear. Half a degree of opposite front
    // slip makes this 1, which takes the factor to 0; front slip on the rear's side takes nothing
    // away.
    const double e = -2.0 * front * d;
    return (1.0 - smoothstep(e)) * smoothstep(size) * d;
}

// The onset scales only the countersteer push. The lightening uses the full magnitude as soon as
// the state is oversteer.
SlipCueValues oversteerValues(double intensity, double onset, double k, double speedScale, const SlipAngles& a,
                              const UnderOversteerConfig& c)
{
    SlipCueValues v;
    v.state = SteerState::Oversteer;
    v.intensity = intensity;
    const double m =
        positiveOrZero(std::fabs(cueCurve(intensity, c.oversteerStrength, c.oversteerShape, c.oversteerSmoothOnset))
                       * speedScale);
    v.magnitude = m;
    v.countersteerMagnitude = positiveOrZero(m * onset);
    v.countersteerFactor = k;
    if (c.oversteerLightens) {
        // Too small a rear slip has no dependable sign, so the cue then stays positive.
        const bool signedRear = a.rear.valid && std::fabs(a.rear.signedSlip) >= kMinRearSlipForSignDeg;
        v.signedCue = signedRear ? m * signOf(a.rear.signedSlip) : m;
    } else {
        const double push = m * onset * k;
        // The comparison turns a negative zero into a plain zero.
        v.signedCue = push != 0.0 ? push : 0.0;
    }
    return v;
}

// The intensity arrives negative, and the signed cue is negative too, which sets understeer apart
// from the positive balance of oversteer. The magnitude itself is kept positive.
SlipCueValues understeerValues(double intensity, double scale, const UnderOversteerConfig& c)
{
    SlipCueValues v;
    v.state = SteerState::Understeer;
    v.intensity = intensity;
    v.magnitude = positiveOrZero(
        std::fabs(cueCurve(intensity, c.understeerStrength, c.understeerShape, c.understeerSmoothOnset)) * scale);
    v.signedCue = -v.magnitude;
    return v;
}

// The size of an oversteer cue as the driver feels it: the lightening, or the push.
double oversteerSize(const SlipCueValues& v, const UnderOversteerConfig& c)
{
    if (v.state != SteerState::Oversteer)
        return 0.0;
    return c.oversteerLightens ? v.magnitude : std::fabs(v.countersteerFactor * v.countersteerMagnitude);
}

// p is the learned rule's share: 0.25 takes a quarter from it and three quarters from the slip
// rule. The state cannot be mixed, so the caller blends only results whose states agree.
SlipCueValues blend(const SlipCueValues& learned, const SlipCueValues& slip, double p)
{
    const auto mix = [p](double a, double b) { return a * p + b * (1.0 - p); };
    SlipCueValues v;
    v.state = learned.state;
    v.signedCue = mix(learned.signedCue, slip.signedCue);
    v.intensity = mix(learned.intensity, slip.intensity);
    v.magnitude = mix(learned.magnitude, slip.magnitude);
    v.countersteerMagnitude = mix(learned.countersteerMagnitude, slip.countersteerMagnitude);
    v.countersteerFactor = mix(learned.countersteerFactor, slip.countersteerFactor);
    return v;
}

void sanitise(SlipCueValues& v)
{
    v.signedCue = finiteSampleOrZero(v.signedCue);
    v.intensity = finiteSampleOrZero(v.intensity);
    v.magnitude = finiteSampleOrZero(v.magnitude);
    v.countersteerMagnitude = finiteSampleOrZero(v.countersteerMagnitude);
    v.countersteerFactor = finiteSampleOrZero(v.countersteerFactor);
}

// The mean of both wheels, from radians to degrees: half the sum times 180/pi. Toes of 0.02 and
// 0.04 give about 1.72 degrees.
double toeDeg(const TelemetryWheelSample& a, const TelemetryWheelSample& b)
{
    return finiteSampleOrZero((a.toe + b.toe) * 90.0 / std::numbers::pi);
}

// A target of 0 is reached exactly once it lies within one step, which the tests for a non-zero
// envelope in applyCue() rely on.
void moveToward(double& value, double target, double maxStep)
{
    value += std::clamp(target - value, -maxStep, maxStep);
}

// Takes up to cut off the force's magnitude without crossing zero.
double lighten(double y, double cut)
{
    return std::copysign(std::max(std::fabs(y) - cut, 0.0), y);
}

} // namespace

UnderOversteerAnalysis::UnderOversteerAnalysis() = default;

// analyse() calls this for every telemetry sample, so an unchanged or unusable period must return
// early; otherwise learning would restart each time.
void UnderOversteerAnalysis::configureForRate(double telemetryPeriodS)
{
    if (!std::isfinite(telemetryPeriodS) || telemetryPeriodS <= 0.0 || telemetryPeriodS == periodS_)
        return;
    periodS_ = telemetryPeriodS;
    learner_.configure(telemetryPeriodS);
    progress_ = 0.0;
    resetCue();
}

UnderOversteerAnalysis::RuleOutcome UnderOversteerAnalysis::slipRule(const TelemetrySample& t,
                                                                     const SlipAngles& angles,
                                                                     const UnderOversteerConfig& c) const
{
    RuleOutcome out;
    out.valid = angles.front.valid && angles.rear.valid && std::isfinite(angles.front.slip)
        && std::isfinite(angles.rear.slip);
    if (!out.valid)
        return out;
    // Positive when the rear slips more than the front. With a reference of 5, a rear slip of 4
    // and a front slip of 2 give 0.4, which is oversteer. Between -0.15 and 0.15 the values stay
    // as constructed.
    const double j = std::clamp((angles.rear.slip - angles.front.slip) / referenceDeg(c), -1.0, 1.0);
    out.balance = j;
    const double scale = speedFactor(t.speed, c.speedRampMps);
    if (j > kStateThreshold) {
        // The onset runs from a balance of 0.15 to 0.2, so the push grows from nothing instead of
        // jumping in at the threshold.
        const double onset = smoothstep((j - kStateThreshold) / kOnsetSpan);
        out.values = oversteerValues(j, onset, countersteerFactorOf(angles, c), scale, angles, c);
    } else if (j < -kStateThreshold) {
        out.values = understeerValues(j, scale, c);
    }
    return out;
}

// A false return leaves out and the learning progress untouched, so the caller stays with the slip
// rule for that sample.
bool UnderOversteerAnalysis::learnedRule(const TelemetrySample& t, const SlipAngles& angles,
                                         const UnderOversteerConfig& c, double speedScale, uint32_t frameCount,
                                         SlipCueValues& out)
{
    const GripResult grip = learner_.result(angles);
    const bool fast = t.velocityValid && t.forwardVelocity > kGripLearningSpeedMps && t.speed > kGripLearningSpeedMps;
    if (!grip.valid || !fast)
        return false;
    // Progress counts seconds of usable fast driving, including the frames a sample stands for: a
    // period of 0.01 s and a count of 2 add 0.02. It stops at 1.
    progress_ = std::min(progress_ + std::max(periodS_ * frameCount, 0.0), 1.0);

    const double a = referenceDeg(c) / 5.0;
    const double p = grip.oversteer;
    const double r = grip.understeer;
    // When both axles are past their limits, the learner's detector decides; if it does not say
    // oversteer, the understeer branch takes the sample.
    if (p > kLearnedOversteerOnset && (r <= 0.0 || learner_.detectorState() == BalanceDetector::Oversteer)) {
        // slipReferenceDeg degrees past the rear's limit give the full cue.
        const double intensity = std::clamp(p / (2.0 * a), 0.0, 1.0) * 0.85 + 0.15;
        const double onset = smoothstep((p - kLearnedOversteerOnset) / kLearnedOnsetSpan);
        out = oversteerValues(intensity, onset, countersteerFactorOf(angles, c), speedScale, angles, c);
    } else if (r <= 0.0) {
        // No cue is still a valid verdict: the function returns true, and an empty result may
        // replace what the slip rule found.
        out = SlipCueValues{};
    } else {
        // The understeer cue fades as the rear lets go.
        const double intensity = -(std::clamp(r / a, 0.0, 1.0) * 0.85 + 0.15);
        out = understeerValues(intensity, speedScale * (1.0 - smoothstep(p / kLearnedOversteerOnset)), c);
    }
    return true;
}

const UnderOversteerRecord& UnderOversteerAnalysis::analyse(const InputFrame& frame, const ContinuityVerdict& verdict,
                                                            const UnderOversteerConfig& c, int64_t clockNs)
{
    // The three cases discard different amounts: a telemetry change drops learning and cue, a
    // glitch only the learner's short-term part, and a late sample only the cue. All of this must
    // happen before the new sample is used.
    if (verdict.change != TelemetryChange::None) {
        learner_.reset();
        progress_ = 0.0;
        resetCue();
    }
    if (verdict.glitch)
        learner_.resetShortTerm();
    if (verdict.late && valid_)
        resetCue();

    if (!frame.hasTelemetry) {
        analyseWithoutTelemetry(frame, c);
        record_.time = clockNs;
        return record_;
    }

    const TelemetrySample& t = frame.telemetry;
    // The period has to be set before the learner sees the sample, because a new period restarts
    // the learning and the cue.
    configureForRate(t.periodSeconds);
    const SlipAngles angles = computeSlipAngles(t);
    learner_.update(t, angles);

    // The cap stops a long gap from counting as much learning time. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp requires.
    const uint32_t frameCount = std::clamp<uint32_t>(verdict.frameCount, 1, std::max<uint32_t>(1, periodsIn30Ms(periodS_)));
    const RuleOutcome slip = slipRule(t, angles, c);
    SlipCueValues chosen = slip.values;
    SlipCueValues learned;
    // The order of the test matters: learnedRule() advances the progress, so it must not run while
    // an axle's slip is invalid.
    if (slip.valid && learnedRule(t, angles, c, speedFactor(t.speed, c.speedRampMps), frameCount, learned)) {
        const double slipSize = oversteerSize(slip.values, c);
        // Until learning is complete, a slip-rule oversteer cue at least as strong as the learned
        // one wins. Otherwise equal states are blended by progress, and differing states switch
        // over at one half.
        if (progress_ >= 1.0)
            chosen = learned;
        else if (slip.values.state == SteerState::Oversteer && slipSize > 0.0 && slipSize >= oversteerSize(learned, c))
            chosen = slip.values;
        else if (slip.values.state == learned.state)
            chosen = blend(learned, slip.values, progress_);
        else
            chosen = progress_ < 0.5 ? slip.values : learned;
    }
    sanitise(chosen);

    // Compared with the held cue before it is overwritten. A first analysis or a discontinuity
    // also asks for a pulse restart without blending; a new state, or a magnitude leaving or
    // reaching 0, only bumps the counter.
    if (!valid_ || frame.telemetryDiscontinuity) {
        resetRequest_ = true;
        ++changeCounter_;
    } else if (chosen.state != cue_.state || (chosen.magnitude == 0.0) != (cue_.magnitude == 0.0)) {
        ++changeCounter_;
    }
    // Taken fresh from the angles, because the chosen cue may carry a blended factor.
    // analyseWithoutTelemetry() measures later samples against it.
    const double k = countersteerFactorOf(angles, c);
    cue_ = chosen;
    analysisTimeNs_ = t.receiptNs;
    slipRuleValid_ = slip.valid;
    countersteerFactor_ = k;
    valid_ = true;

    record_.time = clockNs;
    record_.speed = finiteSampleOrZero(t.speed);
    record_.frontSlip = angles.front.slip;
    record_.rearSlip = angles.rear.slip;
    record_.frontSignedSlip = angles.front.signedSlip;
    record_.rearSignedSlip = angles.rear.signedSlip;
    record_.frontToe = toeDeg(t.wheels[0], t.wheels[1]);
    record_.rearToe = toeDeg(t.wheels[2], t.wheels[3]);
    record_.frontValid = angles.front.valid ? 1 : 0;
    record_.rearValid = angles.rear.valid ? 1 : 0;
    record_.balance = slip.balance;
    // The test for a positive magnitude also protects the division in the next line.
    const bool pushes = chosen.state == SteerState::Oversteer && !c.oversteerLightens && chosen.magnitude > 0.0;
    record_.countersteerShare = pushes ? chosen.countersteerMagnitude / chosen.magnitude : 0.0;
    record_.state = chosen.state;
    record_.reserved = 0;
    record_.signedCue = chosen.signedCue;
    record_.intensity = chosen.intensity;
    record_.magnitude = chosen.magnitude;
    record_.countersteerMagnitude = chosen.countersteerMagnitude;
    record_.countersteerFactor = chosen.countersteerFactor;
    return record_;
}

// A sample without telemetry keeps the held result but lets the countersteer push shrink with
// what the wheels say now, so it never pushes harder than the slide still asks for.
void UnderOversteerAnalysis::analyseWithoutTelemetry(const InputFrame& frame, const UnderOversteerConfig& c)
{
    if (!valid_)
        return;
    const SlipAngles angles = computeSlipAngles(frame.telemetry);
    const bool bothValid = angles.front.valid && angles.rear.valid;
    // The held cue rested on both axles, so losing one of them drops it instead of letting it
    // continue on old angles.
    if (slipRuleValid_ && !bothValid) {
        resetCue();
        return;
    }
    if (cue_.state == SteerState::Oversteer || envelopes_.countersteerPush != 0.0) {
        const double now = countersteerFactorOf(angles, c);
        // The share of the held push that remains, never above 1: a held factor of 0.8 and a
        // present one of 0.4 give 0.5. A changed sign or a zero gives 0, and the push then stays
        // away until telemetry returns.
        const double v = now * countersteerFactor_ > 0.0 ? std::min(now / countersteerFactor_, 1.0) : 0.0;
        countersteerFactor_ *= v;
        envelopes_.countersteerPush *= v;
        if (cue_.state == SteerState::Oversteer) {
            cue_.countersteerFactor *= v;
            if (!c.oversteerLightens)
                cue_.signedCue = cue_.countersteerMagnitude * cue_.countersteerFactor;
        }
    }
    if (frame.telemetryDiscontinuity) {
        resetRequest_ = true;
        ++changeCounter_;
    }
    slipRuleValid_ = bothValid;
}

double UnderOversteerAnalysis::nextPulseGain(uint8_t feel, double weight, bool bipolar, const SlipCueValues& held,
                                             double dtS, double previousGain, bool envelopeActive)
{
    // pulseSeenCounter_ is left alone here, so a change that arrives while the cue is silent is
    // still noticed when it comes back.
    if (held.magnitude == 0.0) {
        pulse_.stop();
        return previousGain;
    }
    // Blending starts from the gain last used, so a running cue does not jump. With no envelope
    // active there is nothing to jump, and the waveform applies at once.
    if (changeCounter_ != pulseSeenCounter_ || resetRequest_) {
        pulseStartGain_ = previousGain;
        pulse_.stop();
        pulseBlend_ = resetRequest_ || !envelopeActive ? 1.0 : 0.0;
        resetRequest_ = false;
        pulseSeenCounter_ = changeCounter_;
    }
    const double g = pulse_.gain(feel, weight, bipolar, held.intensity, dtS);
    const double rate = 1.0 / dtS;
    if (!std::isfinite(dtS) || dtS <= 0.0 || !(rate >= kMinPulseRateHz && rate <= kMaxPulseRateHz))
        pulseBlend_ = 1.0;
    // The blend advances after use, so the first frame of a blended change still returns the old
    // gain. At 1 ms per frame each step is 0.02, and the waveform takes over fully after about 50
    // frames.
    const double result = std::lerp(pulseStartGain_, g, pulseBlend_);
    pulseBlend_ = std::min(pulseBlend_ + std::max(dtS, 0.0) / kPulseBlendS, 1.0);
    return result;
}

SlipCueResult UnderOversteerAnalysis::applyCue(const CueSampleInfo& info, double dtS, double q,
                                               const UnderOversteerConfig& c)
{
    if (info.reset)
        resetRequest_ = true;
    // Without a usable time step neither envelopes nor pulse can advance, so the force passes
    // through unchanged and the cue starts again from rest.
    if (!std::isfinite(dtS) || dtS <= 0.0) {
        pulse_.stop();
        envelopes_ = {};
        understeerPulseGain_ = 1.0;
        oversteerPulseGain_ = 1.0;
        return {q, 0.0};
    }

    // A result more than 30 ms older than the force sample no longer counts. The envelopes are
    // then cut at once, not faded.
    const bool current = valid_ && info.receiveNs - analysisTimeNs_ <= kMaxAnalysisAgeNs;
    const bool usable = current && slipRuleValid_;
    if (!usable) {
        envelopes_ = {};
        understeerPulseGain_ = 1.0;
        oversteerPulseGain_ = 1.0;
    }
    if (c.understeerStrength == 0.0) {
        envelopes_.understeerLighten = 0.0;
        envelopes_.understeerHeavier = 0.0;
    }
    if (c.oversteerStrength == 0.0) {
        envelopes_.oversteerLighten = 0.0;
        envelopes_.countersteerPush = 0.0;
    }
    // A push that no longer agrees in sign with the present slide is dropped at once, so it does
    // not fade out in the wrong direction.
    if (envelopes_.countersteerPush * countersteerFactor_ <= 0.0)
        envelopes_.countersteerPush = 0.0;

    // At most one target is set and the others stay 0, so after a change of state the old envelope
    // fades while the new one grows.
    const SlipCueValues held = usable ? cue_ : SlipCueValues{};
    SlipCueEnvelopes target;
    if (held.state == SteerState::Understeer && c.understeerStrength > 0.0)
        (c.understeerLightens ? target.understeerLighten : target.understeerHeavier) = held.magnitude;
    if (held.state == SteerState::Oversteer && c.oversteerStrength > 0.0) {
        if (c.oversteerLightens)
            target.oversteerLighten = held.magnitude;
        else
            target.countersteerPush = held.countersteerMagnitude * held.countersteerFactor;
    }

    // Read before the envelopes move: nextPulseGain() needs to know whether the cue was already
    // felt, and one step later a new cue would look active too.
    const bool understeerActive = envelopes_.understeerLighten != 0.0 || envelopes_.understeerHeavier != 0.0;
    const bool oversteerActive = envelopes_.oversteerLighten != 0.0 || envelopes_.countersteerPush != 0.0;
    const double step = dtS / kEnvelopeFullScaleS;
    moveToward(envelopes_.understeerLighten, target.understeerLighten, step);
    moveToward(envelopes_.understeerHeavier, target.understeerHeavier, step);
    moveToward(envelopes_.oversteerLighten, target.oversteerLighten, step);
    // A growing push covers full scale in 25 ms, a shrinking one in 50 ms: 0.04 against 0.02 per 1
    // ms frame.
    const bool pushGrows = std::fabs(target.countersteerPush) > std::fabs(envelopes_.countersteerPush);
    moveToward(envelopes_.countersteerPush, target.countersteerPush, pushGrows ? dtS / kCountersteerRiseS : step);

    // Only the gain of the held state advances. The other keeps its last value for the envelope
    // that is still fading.
    switch (held.state) {
    case SteerState::Understeer:
        understeerPulseGain_ = nextPulseGain(c.understeerFeel, c.understeerPulseWeight, c.understeerBipolar, held, dtS,
                                             understeerPulseGain_, understeerActive);
        break;
    case SteerState::Oversteer:
        oversteerPulseGain_ = nextPulseGain(c.oversteerFeel, c.oversteerPulseWeight, c.oversteerBipolar, held, dtS,
                                            oversteerPulseGain_, oversteerActive);
        break;
    default: pulse_.stop(); break;
    }

    double y = q;
    // Below a force of 0.1 the cut shrinks in proportion, so a force of 0.05 loses half as much. A
    // full envelope at gain 1 takes 0.2 off larger forces.
    y = lighten(y, envelopes_.understeerLighten * understeerPulseGain_ * kCueForceScale
                       * std::min(std::fabs(q) / kSmallForce, 1.0));
    y = lighten(y, std::fabs(envelopes_.oversteerLighten * oversteerPulseGain_ * kCueForceScale));
    const double heavier = std::fabs(envelopes_.understeerHeavier * understeerPulseGain_ * kCueForceScale);
    // The direction comes from the incoming force, because the lightening above may have brought y
    // to zero.
    const double direction = q != 0.0 ? signOf(q) : (y < 0.0 ? -1.0 : 1.0);
    y += direction * heavier;

    // The push never drives the force beyond full scale; a force already beyond it may only
    // move back.
    const double push = envelopes_.countersteerPush * oversteerPulseGain_ * kCueForceScale;
    // With y at 0.95 a push of 0.1 ends at 1.0, and 0.05 is reported as added. With y at 1.2 the
    // same push adds nothing, while -0.1 gives 1.1.
    double pushed = y + push;
    if (push > 0.0)
        pushed = y >= 1.0 ? y : std::min(pushed, 1.0);
    else if (push < 0.0)
        pushed = y <= -1.0 ? y : std::max(pushed, -1.0);
    return {pushed, pushed - y};
}

// The held analysis survives, so the next applyCue() can build the cue up again from zero
// envelopes.
void UnderOversteerAnalysis::restCue()
{
    envelopes_ = {};
    understeerPulseGain_ = 1.0;
    oversteerPulseGain_ = 1.0;
    pulseBlend_ = 1.0;
    pulse_.stop();
}

// With valid_ false, the next analysis requests a pulse restart, and the raised counter marks the
// cue as changed.
void UnderOversteerAnalysis::resetCue()
{
    valid_ = false;
    ++changeCounter_;
    restCue();
    record_ = {};
    cue_ = {};
}

// The telemetry period is kept and changeCounter_ keeps counting up. Clearing resetRequest_ loses
// nothing, since the next analysis raises it again while valid_ is false.
void UnderOversteerAnalysis::resetSession()
{
    learner_.reset();
    progress_ = 0.0;
    resetCue();
    analysisTimeNs_ = 0;
    slipRuleValid_ = false;
    countersteerFactor_ = 0.0;
    resetRequest_ = false;
    pulseStartGain_ = 1.0;
}

} // namespace fp
