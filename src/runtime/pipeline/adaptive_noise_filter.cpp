/*
 * Each sample goes through the inner smoother first, and process() then adds back a share of what
 * the smoother removed, more the slower the car goes. The learners run between these two steps, so
 * the limiter works with the noise and torque scale as of the current sample. configureWindows()
 * has to run with a usable rate before the torque scale can be learned; until then the limiter
 * uses fixed bounds. The last output is kept as the fallback for bad input.
 */
#include "runtime/pipeline/adaptive_noise_filter.h"

#include "runtime/pipeline/one_pole.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kMedianWindowMs = 640.0;
constexpr double kMinimumFillMs = 160.0;
constexpr double kNoDepthSpeedMps = 8.0; // the depth falls to 0 at this speed
constexpr double kDepthAtRest = 0.3;
constexpr double kMinimumDepth = 0.001;
constexpr double kLearnNoiseSpeedMps = 8.0;
constexpr double kLearnNoiseMaxBrake = 0.05;
constexpr double kNoiseTauWarmUpMs = 300.0;
constexpr double kNoiseTauMs = 1250.0;
constexpr double kLearnScaleSpeedMps = 5.0;
constexpr double kLearnScaleMinForce = 0.05;
constexpr double kLearnScaleMaxForce = 0.9;
constexpr double kScaleSampleMin = 20.0;
constexpr double kScaleSampleMax = 1000.0;
constexpr double kLowerBoundNm = 1.0;
constexpr double kUpperBoundNm = 25.0;
constexpr double kLowerBoundUnscaled = 0.005;
constexpr double kUpperBoundUnscaled = 0.13;
constexpr double kOutputLimit = 1.05;

} // namespace

void AdaptiveNoiseFilter::setSmoothness(double smoothness)
{
    smoothness_ = smoothness;
    // Without an explicit strength, smoothness 50 gives 50 / 100 * 0.5 + 0.5 = 0.75.
    strength_ = explicitStrengthUsed_ ? std::clamp(explicitStrength_, 0.5, 1.5)
                                      : std::clamp(smoothness, 0.0, 100.0) / 100.0 * 0.5 + 0.5;
}

void AdaptiveNoiseFilter::setSmootherParameters(const SmootherSettings& settings)
{
    smoother_.setParameters(settings);
    // Read back from the smoother, so that a restart in process() uses the parameters it reports.
    smootherSettings_ = smoother_.parameters();
}

void AdaptiveNoiseFilter::configureWindows(double rateHz)
{
    if (!std::isfinite(rateHz) || rateHz <= 0.0)
        return;
    const double p = 1000.0 / rateHz;
    const double window = std::max(std::floor(kMedianWindowMs / p + 0.5), 1.0);
    const double fill = std::max(std::ceil(kMinimumFillMs / p), 1.0);
    // At 360 Hz the window is 230 samples and the fill 58. At 500 Hz the window would be 320, more
    // than the ring holds, so both become 0 and torque-scale learning is off.
    if (window <= kRingSize && fill <= kRingSize) {
        medianWindow_ = static_cast<std::size_t>(window);
        minimumFill_ = static_cast<std::size_t>(fill);
    } else {
        medianWindow_ = 0;
        minimumFill_ = 0;
    }
    // Scales a 2 % step per 10 ms to the period, so the median is followed equally fast at any
    // rate.
    medianCoefficient_ = 1.0 - std::pow(0.98, p / 10.0);
    // The new window must already be set here, because resetLearning() sizes the sample history
    // from it.
    if (p != periodMs_)
        resetLearning();
    periodMs_ = p;
}

// Leaves the smoother and the last output alone, so the force does not jump when learning
// restarts.
void AdaptiveNoiseFilter::resetLearning()
{
    torqueScaleMedian_ = 0.0;
    noise_ = kStartNoise;
    warmUpLeftMs_ = kWarmUpMs;
    if (medianWindow_ > 0)
        scaleSamples_.setLength(medianWindow_);
    else
        scaleSamples_.clear();
    medianValid_ = false;
    depth_ = 0.0;
}

void AdaptiveNoiseFilter::learnTorqueScale(double raw, double speed, double torque)
{
    const double absRaw = std::fabs(raw);
    if (medianWindow_ == 0 || torque == 0.0 || absRaw < kLearnScaleMinForce || absRaw > kLearnScaleMaxForce
        || speed < kLearnScaleSpeedMps)
        return;
    // Weight low-speed samples down: the tyre's self-aligning torque is weak there.
    const double o = std::min(1.0, 0.25 * speed);
    const double w = (3.0 * o * o - 2.0 * o * o * o) * 0.7 + 0.3;
    const double sample = std::fabs(torque) * w / absRaw;
    // Written as a negated range so that NaN is rejected too.
    if (!(sample >= kScaleSampleMin && sample <= kScaleSampleMax))
        return;
    scaleSamples_.push(sample);
    if (scaleSamples_.size() < minimumFill_)
        return;

    const double median = scaleSamples_.upperMiddle();
    // The first median is taken whole; easing up from 0 would give far too small a scale and so
    // far too wide bounds.
    if (!medianValid_) {
        torqueScaleMedian_ = median;
        medianValid_ = true;
    } else {
        torqueScaleMedian_ += medianCoefficient_ * (median - torqueScaleMedian_);
    }
}

double AdaptiveNoiseFilter::process(double raw, double dtS, const AdaptiveFilterInputs& inputs)
{
    if (!std::isfinite(raw) || !std::isfinite(dtS) || dtS <= 0.0)
        return lastOutput_;
    const double dtMs = dtS * 1000.0;

    const bool learn = inputs.fresh && std::isfinite(inputs.brakeLevel) && std::isfinite(inputs.speed)
        && std::isfinite(inputs.steeringTorque);
    // The depth is 0.3 at rest, 0.15 at 4 m/s and 0 from 8 m/s. Stale or non-finite telemetry also
    // gives 0, which leaves the smoothed force alone.
    const double d = learn ? (1.0 - std::clamp(inputs.speed / kNoDepthSpeedMps, 0.0, 1.0)) * kDepthAtRest : 0.0;
    depth_ = d;

    const double l = smoother_.process(raw);
    // A non-finite stage would stay in the smoother's state, so it is set up again and resumed at
    // the last good output.
    if (!std::isfinite(l) || !std::isfinite(smoother_.secondStage())) {
        smoother_.setParameters(smootherSettings_);
        smoother_.restoreAt(lastOutput_);
        return lastOutput_;
    }

    if (learn) {
        learnTorqueScale(raw, inputs.speed, inputs.steeringTorque);
        const double deviation = std::fabs(raw - smoother_.secondStage());
        // Noise is learned only from 8 m/s up, where the depth is 0, so the estimate stands still
        // while detail is being mixed in.
        if (inputs.speed >= kLearnNoiseSpeedMps && inputs.brakeLevel < kLearnNoiseMaxBrake && inputs.surfaceType == 0
            && std::isfinite(deviation)) {
            // The warm-up counts down only on samples that teach noise, not with elapsed time.
            const double tau = warmUpLeftMs_ > 0.0 ? kNoiseTauWarmUpMs : kNoiseTauMs;
            noise_ = noiseSmoothing_.step(noise_, deviation, dtMs, tau);
            warmUpLeftMs_ = std::max(warmUpLeftMs_ - dtMs, 0.0);
        }
    }

    if (d < kMinimumDepth) {
        lastOutput_ = l;
        return l;
    }

    double lo = kLowerBoundUnscaled;
    double hi = kUpperBoundUnscaled;
    if (medianValid_) {
        // With 40 N·m per unit force the bounds are 0.025 and 0.625. The median comes from samples
        // of at least 20, so it is not 0 here.
        lo = kLowerBoundNm / torqueScaleMedian_;
        hi = kUpperBoundNm / torqueScaleMedian_;
    }
    const double w1 = std::clamp(0.6 * noise_, lo, hi);
    const double w3 = std::clamp(3.0 * noise_, lo, hi);
    // More depth moves the threshold from w3 towards the tighter w1: noise 0.02 with the unscaled
    // bounds gives 0.06 and 0.012, and at depth 0.3 a threshold of 0.0456.
    const double threshold = w3 + (w1 - w3) * d;

    // Detail beyond the threshold passes only logarithmically compressed.
    double innovation = raw - l;
    // The curve is continuous at the threshold; a difference of twice the threshold comes out as
    // about 1.69 times it.
    if (std::fabs(innovation) > threshold)
        innovation = std::copysign((std::log(std::fabs(innovation) / threshold) + 1.0) * threshold, innovation);

    const double out = std::clamp(l + d * strength_ * innovation, -kOutputLimit, kOutputLimit);
    lastOutput_ = out;
    return out;
}

} // namespace fp
