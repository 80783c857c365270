#pragma once

// The adaptive noise filter: at low speed the game's force carries grain and buzz that the
// smoother takes away, but it also takes away detail the driver wants. This filter runs its own
// OEF smoother and passes back part of the raw detail, through a soft limiter whose threshold
// follows a learned noise level. It learns two things while the car drives: the noise of the raw
// force against the smoothed one, and the scale between the game's steering-shaft torque (N·m)
// and its normalised force, so the limiter can think in N·m. Per-sample work uses fixed arrays.

#include "runtime/pipeline/oef_smoother.h"
#include "runtime/pipeline/one_pole.h"
#include "runtime/pipeline/sliding_median.h"

#include <cstddef>
#include <cstdint>

namespace fp {

// What the filter reads of the telemetry for one force sample.
struct AdaptiveFilterInputs
{
    double brakeLevel = 0.0;     // 0..1
    double speed = 0.0;          // m/s
    double steeringTorque = 0.0; // N·m
    uint8_t surfaceType = 0;
    bool fresh = false; // telemetry is recent
};

class AdaptiveNoiseFilter
{
public:
    static constexpr std::size_t kRingSize = 256;
    static constexpr double kDefaultSmoothness = 50.0;
    static constexpr double kDefaultStrength = 0.75;
    static constexpr double kStartNoise = 0.02;
    static constexpr double kWarmUpMs = 3000.0;

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // The smoothness sets the strength of the detail passed back: 0.5 at 0, 1.0 at 100.
    void setSmoothness(double smoothness);
    // Settings of the inner smoother; the filter keeps a copy to rebuild it from.
    void setSmootherParameters(const SmootherSettings& settings);

    // Median window (640 ms) and minimum fill (160 ms) in samples at the rate; a new period
    // forgets what was learned.
    void configureWindows(double rateHz);
    // Noise estimate, warm-up, torque-scale median and depth back to their start.
    void resetLearning();

    double process(double raw, double dtS, const AdaptiveFilterInputs& inputs);

    OefSmoother& smoother() { return smoother_; }
    const OefSmoother& smoother() const { return smoother_; }
    double smoothness() const { return smoothness_; }
    double strength() const { return strength_; }
    double noiseEstimate() const { return noise_; }
    double warmUpLeftMs() const { return warmUpLeftMs_; }
    std::size_t medianWindow() const { return medianWindow_; }
    std::size_t minimumFill() const { return minimumFill_; }
    bool medianValid() const { return medianValid_; }
    double torqueScaleMedian() const { return torqueScaleMedian_; }
    double depth() const { return depth_; }
    double lastOutput() const { return lastOutput_; }

private:
    void learnTorqueScale(double raw, double speed, double torque);

    OefSmoother smoother_;
    bool enabled_ = true;
    double smoothness_ = kDefaultSmoothness;
    bool explicitStrengthUsed_ = false;
    double explicitStrength_ = kDefaultStrength;
    SmootherSettings smootherSettings_;
    double noise_ = kStartNoise;
    OnePoleCoefficient noiseSmoothing_;
    double warmUpLeftMs_ = kWarmUpMs;
    double periodMs_ = 0.0;
    std::size_t medianWindow_ = 0;
    std::size_t minimumFill_ = 0;
    double medianCoefficient_ = 0.0;
    double torqueScaleMedian_ = 0.0; // N·m per unit force
    SlidingMedian<kRingSize> scaleSamples_; // the newest medianWindow_ torque-scale samples
    bool medianValid_ = false;
    double strength_ = kDefaultStrength;
    double depth_ = 0.0;
    double lastOutput_ = 0.0;
};

} // namespace fp
