#pragma once

// Latency feed-forward: the smoothing delays the force by its group delay, so while the wheel
// turns, part of the force change it holds back is added again from the steering rate. Fades
// itself out through a 50 ms enable ramp when the telemetry is stale or discontinuous, and is
// low-passed at 3 Hz so it never adds a step.

#include "runtime/pipeline/parameter_ramp.h"

namespace fp {

// Speed-dependent share of the steering rate: 0 below 10 m/s, stronger at 30 and 50 m/s.
double feedForwardSpeedGain(double speedMps);

class LatencyFeedForward
{
public:
    static constexpr double kDefaultStrength = 0.75;
    static constexpr double kMaxStrength = 1.5;

    // Clamped to 0..1.5; a non-finite value changes nothing and gives false.
    bool setStrength(double strength);
    double strength() const { return strength_; }

    // The steering rate (steering units per ms) the telemetry stage keeps up to date.
    void setSteeringRate(double rate);
    void clearSteeringRate();
    double steeringRate() const { return steeringRate_; }
    bool steeringRateValid() const { return steeringRateValid_; }

    // One force frame (dt in ms) with the group delay of the active smoother; returns the force
    // to add to the smoothed force.
    double process(double dtMs, double groupDelayMs, double speedMps, bool stale, bool discontinuity);

    // Ramps, group delay, speed gain, steering rate and filter back to their start; the strength
    // setting stays.
    void restart();

    double output() const { return state_; }
    double groupDelayMs() const { return groupDelayMs_; }
    double speedGain() const { return speedGain_; }
    double enableLevel() const { return enableRamp_.value(); }

private:
    double strength_ = kDefaultStrength;
    ParameterRamp strengthRamp_;
    ParameterRamp enableRamp_;
    double groupDelayMs_ = 0.0;
    double speedGain_ = 0.0;
    double steeringRate_ = 0.0;
    bool steeringRateValid_ = false;
    double state_ = 0.0;
    double filterDtMs_ = 0.0; // the 3 Hz low-pass coefficient, kept for the frame period
    double filterCoefficient_ = 0.0;
};

} // namespace fp
