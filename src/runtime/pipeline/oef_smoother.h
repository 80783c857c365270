#pragma once

// The OEF smoother of the game's force: two cascaded one-pole low-passes, an anticipation term
// that adds back part of their lag, and a short moving average ("grain") against buzz. One
// "smoothness" value picks all three settings from a table; every setting change reaches the
// force through a 50 ms ramp. Used as the pipeline's smoother and as the core of the adaptive
// noise filter. Per-sample work is plain arithmetic on fixed arrays.

#include "runtime/pipeline/parameter_ramp.h"

#include <array>
#include <cstdint>

namespace fp {

struct SmootherSettings
{
    double timeConstantMs = 0.0; // 0..200
    double anticipation = 0.0;   // 0..1
    double grain = 0.0;          // 0..1
};

// Settings for a smoothness of 0..100 (a non-finite value counts as 0), interpolated between the
// rows of the smoothness table.
SmootherSettings smoothnessParameters(double smoothness);

class OefSmoother
{
public:
    static constexpr std::size_t kMaxWindow = 9;

    OefSmoother();

    // Clamped to their ranges; a non-finite component keeps its current value.
    void setParameters(const SmootherSettings& settings);
    const SmootherSettings& parameters() const { return settings_; }

    // New frame rate: new period and moving-average length, ramps at the settings at once, and
    // the filter starts again from the next finite sample. An unusable rate keeps the period.
    void setRate(double rateHz);

    // One sample; a non-finite x repeats the last output.
    double process(double x);

    // Delay of the smoother in ms, from the ramped settings.
    double groupDelayMs() const;

    // Restarts the state at value as if value had been the input for ever.
    void restoreAt(double value);

    double periodMs() const { return periodMs_; }
    std::size_t windowLength() const { return windowLength_; }
    bool initialised() const { return initialised_; }
    double lastOutput() const { return lastOutput_; }
    double secondStage() const { return s2_; }
    double rampedCoefficient() const { return coefficientRamp_.value(); }
    double rampedAnticipation() const { return anticipationRamp_.value(); }
    double rampedGrain() const { return grainRamp_.value(); }

private:
    double s1_ = 0.0;
    double s2_ = 0.0;
    std::array<double, kMaxWindow> history_{}; // newest first
    std::size_t windowLength_ = 3;
    SmootherSettings settings_;
    double targetCoefficient_ = 1.0; // onePoleAlpha(period, time constant)
    ParameterRamp coefficientRamp_;
    ParameterRamp anticipationRamp_;
    ParameterRamp grainRamp_;
    double periodMs_ = 10.0;
    bool initialised_ = false;
    double lastOutput_ = 0.0;
};

} // namespace fp
