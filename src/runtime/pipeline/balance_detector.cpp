#include "runtime/pipeline/balance_detector.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kMinSteering = 0.02;
constexpr double kMinCorneringAccel = 2.0; // m/s²
constexpr double kMinRegressionAccel = 0.1;
constexpr double kSlopeThreshold = 0.3; // per second
// Beyond anything a car does (the telemetry's own bounds are far below): a residual or an
// acceleration this large is a broken value, summed afresh while it is in the span.
constexpr double kWildValue = 1e6;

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
    sums_ = {};
    anchorS_ = 0.0;
    sinceAnchor_ = 0;
    sinceWild_ = 0;
    sumsHoldWild_ = false;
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
    const std::size_t span = static_cast<std::size_t>(windows_.window200);
    const Point point{s.timeS, s.yawRate - yawGain_ * s.forwardSpeed * s.steering, s.lateralAccel};
    if (summed() == span) {
        // The point that leaves the span; with a span of the whole ring, the slot about to be
        // written.
        addToSums(ring_[(ringNext_ + ring_.size() - span) % ring_.size()], -1.0);
    }
    ring_[ringNext_] = point;
    ringNext_ = (ringNext_ + 1) % ring_.size();
    ringSize_ = std::min(ringSize_ + 1, ring_.size());
    sinceWild_ = isWild(point) ? 0 : std::min(sinceWild_ + 1, span);
    // A wild point leaves the running sums nothing worth keeping: once it has left the span they
    // start again from the ring.
    if (summed() == 1 || ++sinceAnchor_ >= span || (sinceWild_ == span && sumsHoldWild_))
        rebuildSums();
    else
        addToSums(point, 1.0);
    sumsHoldWild_ = sumsHoldWild_ || sinceWild_ < span;

    Reading reading = None;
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

bool BalanceDetector::isWild(const Point& p)
{
    return !(std::fabs(p.residual) <= kWildValue && std::fabs(p.lateralAccel) <= kWildValue);
}

void BalanceDetector::addToSums(const Point& p, double sign)
{
    const double u = p.timeS - anchorS_;
    sums_.u += sign * u;
    sums_.r += sign * p.residual;
    sums_.a += sign * p.lateralAccel;
    sums_.uu += sign * (u * u);
    sums_.ur += sign * (u * p.residual);
    sums_.ua += sign * (u * p.lateralAccel);
}

std::size_t BalanceDetector::summed() const
{
    return std::min(ringSize_, static_cast<std::size_t>(windows_.window200));
}

BalanceDetector::Sums BalanceDetector::sumsFromNewest() const
{
    const std::size_t newest = (ringNext_ + ring_.size() - 1) % ring_.size();
    const double t0 = ring_[newest].timeS;
    const std::size_t count = summed();
    Sums sums;
    for (std::size_t k = 0, index = newest; k < count; ++k, index = index == 0 ? ring_.size() - 1 : index - 1) {
        const Point& p = ring_[index];
        const double t = p.timeS - t0;
        sums.u += t;
        sums.r += p.residual;
        sums.a += p.lateralAccel;
        sums.uu += t * t;
        sums.ur += t * p.residual;
        sums.ua += t * p.lateralAccel;
    }
    return sums;
}

void BalanceDetector::rebuildSums()
{
    anchorS_ = ring_[(ringNext_ + ring_.size() - 1) % ring_.size()].timeS;
    sinceAnchor_ = 0;
    sums_ = sumsFromNewest();
    sumsHoldWild_ = sinceWild_ < summed();
}

// Least-squares slopes of the residual yaw rate and the lateral acceleration against time over
// the regression span, in the direction of the corner. With n points, slope = (n Σuy - Σu Σy) /
// (n Σuu - (Σu)²), whatever the origin of the times u.
BalanceDetector::Reading BalanceDetector::regressionReading(double lateralAccel, bool& broken) const
{
    const std::size_t count = summed();
    // Sums of values this far apart are summed afresh, from the newest point back, each time:
    // their rounding and overflow must be the same on every frame.
    const Sums sums = sinceWild_ < count ? sumsFromNewest() : sums_;
    const double n = static_cast<double>(count);
    const double denominator = n * sums.uu - sums.u * sums.u;
    const double direction = lateralAccel < 0.0 ? -1.0 : 1.0;
    const double f = (n * sums.ur - sums.u * sums.r) / denominator * direction;
    const double g = (n * sums.ua - sums.u * sums.a) / denominator * direction;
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
