#include "runtime/pipeline/balance_detector.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kMinSteering = 0.02;
constexpr double kMinCorneringAccel = 2.0; // m/s²
constexpr double kMinRegressionAccel = 0.1;
constexpr double kSlopeThreshold = 0.3; // per second

} // namespace

void BalanceDetector::configure(const RateWindows& windows)
{
    windows_ = windows;
    gainHistory_.setLength(static_cast<std::size_t>(windows.window5000));
    reset();
}

void BalanceDetector::reset()
{
    gainHistory_.clear();
    gainKnown_ = false;
    yawGain_ = 0.0;
    resetShortTerm();
}

void BalanceDetector::resetShortTerm()
{
    ringSize_ = 0;
    ringNext_ = 0;
    pending_ = None;
    pendingRepeats_ = 0;
    state_ = None;
    sinceConfirmation_ = 0;
}

void BalanceDetector::addSample(const Sample& s)
{
    const bool finite = std::isfinite(s.yawRate) && std::isfinite(s.forwardSpeed) && std::isfinite(s.steering);
    if (finite && std::fabs(s.steering) >= kMinSteering && s.yawRate * s.steering > 0.0
        && std::fabs(s.lateralAccel) > kMinCorneringAccel && s.forwardSpeed > 0.0 && s.steady && s.axlesValid) {
        const double gain = s.yawRate / (s.steering * s.forwardSpeed);
        if (std::isfinite(gain))
            gainHistory_.push(gain);
    }

    if (!gainKnown_ || !s.axlesValid || !s.fast || !finite || !std::isfinite(s.lateralAccel) || !std::isfinite(s.timeS))
        return;
    ring_[ringNext_] = {s.timeS, s.yawRate - yawGain_ * s.forwardSpeed * s.steering, s.lateralAccel};
    ringNext_ = (ringNext_ + 1) % ring_.size();
    ringSize_ = std::min(ringSize_ + 1, ring_.size());

    Reading reading = None;
    const std::size_t span = static_cast<std::size_t>(windows_.window200);
    if (ringSize_ >= span && std::fabs(s.lateralAccel) >= kMinRegressionAccel) {
        bool broken = false;
        reading = regressionReading(s.lateralAccel, broken);
        if (broken) {
            resetShortTerm();
            return;
        }
    }
    noteReading(reading);
}

// Least-squares slopes of the residual yaw rate and the lateral acceleration against time over
// the regression span, in the direction of the corner.
BalanceDetector::Reading BalanceDetector::regressionReading(double lateralAccel, bool& broken) const
{
    const std::size_t span = static_cast<std::size_t>(windows_.window200);
    const std::size_t newest = (ringNext_ + ring_.size() - 1) % ring_.size();
    const double t0 = ring_[newest].timeS;
    double st = 0.0, sr = 0.0, sa = 0.0, stt = 0.0, str = 0.0, sta = 0.0;
    std::size_t index = newest;
    for (std::size_t k = 0; k < span; ++k, index = index == 0 ? ring_.size() - 1 : index - 1) {
        const Point& p = ring_[index];
        const double t = p.timeS - t0;
        st += t;
        sr += p.residual;
        sa += p.lateralAccel;
        stt += t * t;
        str += t * p.residual;
        sta += t * p.lateralAccel;
    }
    const double n = static_cast<double>(span);
    const double denominator = n * stt - st * st;
    const double direction = lateralAccel < 0.0 ? -1.0 : 1.0;
    const double f = (n * str - st * sr) / denominator * direction;
    const double g = (n * sta - st * sa) / denominator * direction;
    if (!std::isfinite(f) || !std::isfinite(g)) {
        broken = true;
        return None;
    }
    if (f > kSlopeThreshold && g > -kSlopeThreshold)
        return Oversteer;
    if (f < -kSlopeThreshold)
        return Understeer;
    return None;
}

void BalanceDetector::noteReading(Reading reading)
{
    if (reading != None && reading == pending_) {
        ++pendingRepeats_;
    } else {
        pending_ = reading;
        pendingRepeats_ = reading != None ? 1 : 0;
    }
    if (reading != None && (reading == state_ || pendingRepeats_ >= windows_.window30)) {
        state_ = reading;
        sinceConfirmation_ = 0;
        return;
    }
    if (state_ != None && ++sinceConfirmation_ > windows_.window100c)
        state_ = None;
}

void BalanceDetector::refresh()
{
    if (gainHistory_.size() < windows_.window1000)
        return;
    const double median = gainHistory_.refreshMedian();
    if (std::isfinite(median)) {
        yawGain_ = median;
        gainKnown_ = true;
    }
}

} // namespace fp
