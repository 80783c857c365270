/*
 * Turns the steering rate into a force correction: the product of both ramps, group delay, speed
 * gain and rate is low-passed and limited to full scale. The setters only store values, which
 * process picks up frame by frame. A stale or discontinuous frame clears the rate, so it must be
 * set again before the target can leave zero.
 */
#include "runtime/pipeline/latency_feed_forward.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fp {
namespace {

constexpr double kFilterHz = 3.0;
constexpr double kSnapToZero = 2.220446049250313e-16;
// The feed-forward adds back part of a force change; it never stands for more than full scale.
constexpr double kMaxOutput = 1.0;

} // namespace

// Steps without blending: 35 m/s gives -1.035. NaN fails all three tests and gives 0.
double feedForwardSpeedGain(double speedMps)
{
    if (speedMps >= 50.0)
        return -2.057;
    if (speedMps >= 30.0)
        return -1.035;
    if (speedMps >= 10.0)
        return -0.394;
    return 0.0;
}

bool LatencyFeedForward::setStrength(double strength)
{
    if (!std::isfinite(strength))
        return false;
    strength_ = std::clamp(strength, 0.0, kMaxStrength);
    return true;
}

void LatencyFeedForward::setSteeringRate(double rate)
{
    if (!std::isfinite(rate)) {
        clearSteeringRate();
        return;
    }
    steeringRate_ = rate;
    steeringRateValid_ = true;
}

void LatencyFeedForward::clearSteeringRate()
{
    steeringRate_ = 0.0;
    steeringRateValid_ = false;
}

double LatencyFeedForward::process(double dtMs, double groupDelayMs, double speedMps, bool stale, bool discontinuity)
{
    if (!std::isfinite(dtMs) || dtMs <= 0.0)
        return state_;
    const bool usable = !stale && !discontinuity && std::isfinite(speedMps) && std::isfinite(groupDelayMs);
    strengthRamp_.update(strength_, dtMs);
    enableRamp_.update(usable ? 1.0 : 0.0, dtMs);
    if (usable) {
        groupDelayMs_ = groupDelayMs;
        speedGain_ = feedForwardSpeedGain(speedMps);
    } else {
        clearSteeringRate();
    }

    const double target = enableRamp_.value() * strengthRamp_.value() * groupDelayMs_ * speedGain_ * steeringRate_;
    if (!std::isfinite(target))
        return state_;
    // The exponential is recomputed only when the frame period changes; 10 ms gives a coefficient
    // of about 0.172.
    if (dtMs != filterDtMs_) {
        filterDtMs_ = dtMs;
        filterCoefficient_ = 1.0 - std::exp(-dtMs * 2.0 * std::numbers::pi * kFilterHz / 1000.0);
    }
    state_ = std::clamp(state_ + filterCoefficient_ * (target - state_), -kMaxOutput, kMaxOutput);
    // The low-pass decays towards 0 without landing on it, so a tiny remainder is cut once the
    // target is 0.
    if (target == 0.0 && std::fabs(state_) <= kSnapToZero)
        state_ = 0.0;
    return state_;
}

void LatencyFeedForward::restart()
{
    strengthRamp_.reset(0.0);
    enableRamp_.reset(0.0);
    groupDelayMs_ = 0.0;
    speedGain_ = 0.0;
    clearSteeringRate();
    state_ = 0.0;
}

} // namespace fp
