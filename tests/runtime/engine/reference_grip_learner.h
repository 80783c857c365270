#pragma once

// The learner's statistics as they were computed before the sliding windows and running sums:
// every frame copied its history and selected a median, and every regression summed its whole
// span. A reference for the equivalence test only, never linked into the program. Only the
// namespace differs from the code it was copied from.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>

#include "runtime/core/input_frame.h"
#include "runtime/pipeline/rate_windows.h"
#include "runtime/pipeline/slip_angles.h"

namespace fp::reference {

// A fixed-capacity history of the newest values with a median over any number of the newest
// ones. For the real-time thread: the storage and the sorting scratch live in the object, so
// nothing allocates; a median costs one copy and one selection.

template <std::size_t Capacity>
class RollingHistory
{
public:
    // The number of values kept, 1..Capacity; clears the history.
    void setLength(std::size_t length)
    {
        length_ = std::clamp<std::size_t>(length, 1, Capacity);
        clear();
    }
    std::size_t length() const { return length_; }

    void clear()
    {
        size_ = 0;
        next_ = 0;
    }

    // The value that made room for it, when the history was full.
    std::optional<double> push(double value)
    {
        std::optional<double> departed;
        if (size_ == length_)
            departed = values_[next_];
        else
            ++size_;
        values_[next_] = value;
        next_ = next_ + 1 == length_ ? 0 : next_ + 1;
        return departed;
    }

    // The values in storage order: the oldest is not first once the history has wrapped.
    const double* data() const { return values_.data(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Median of the newest min(count, size) values (the mean of the middle two for an even
    // number); 0 when empty.
    double median(std::size_t count) const
    {
        const std::size_t n = std::min(count, size_);
        if (n == 0)
            return 0.0;
        // The newest n values end just before next_ and may wrap around the end of the ring.
        const std::size_t recent = std::min(n, next_);
        std::copy(values_.begin() + static_cast<std::ptrdiff_t>(next_ - recent),
                  values_.begin() + static_cast<std::ptrdiff_t>(next_), scratch_.begin());
        std::copy(values_.begin() + static_cast<std::ptrdiff_t>(length_ - (n - recent)),
                  values_.begin() + static_cast<std::ptrdiff_t>(length_),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(recent));
        const auto begin = scratch_.begin();
        const auto mid = begin + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(begin, mid, begin + static_cast<std::ptrdiff_t>(n));
        if (n % 2 == 1)
            return *mid;
        return 0.5 * (*mid + *std::max_element(begin, mid));
    }

private:
    std::array<double, Capacity> values_{};
    mutable std::array<double, Capacity> scratch_{};
    std::size_t length_ = Capacity;
    std::size_t size_ = 0;
    std::size_t next_ = 0;
};

// A long history of the newest values (up to Capacity) whose median is read now and then: the
// learner's 5-second histories, whose medians are refreshed every 100 ms. A sorted copy is kept
// up to date at each refresh by merging in the values that arrived and taking out the ones that
// left since the last one, so a refresh costs a few binary searches and block copies instead of
// a selection over the whole history. Fixed storage: nothing allocates. Non-finite values are
// not taken.

template <std::size_t Capacity>
class MedianHistory
{
public:
    // More arrivals than this between two refreshes make the next one sort from scratch.
    static constexpr std::size_t kMaxPending = 64;

    // The number of values kept, 1..Capacity; clears the history.
    void setLength(std::size_t length)
    {
        ring_.setLength(length);
        clear();
    }
    std::size_t length() const { return ring_.length(); }

    void clear()
    {
        ring_.clear();
        sortedSize_ = 0;
        added_ = 0;
        removed_ = 0;
        rebuild_ = false;
    }

    void push(double value)
    {
        if (!std::isfinite(value))
            return;
        if (const std::optional<double> departed = ring_.push(value))
            note(removedValues_, removed_, *departed);
        note(addedValues_, added_, value);
    }

    std::size_t size() const { return ring_.size(); }
    bool empty() const { return ring_.empty(); }

    // The median of every value held (the mean of the middle two for an even number); 0 when
    // empty.
    double refreshMedian()
    {
        if (rebuild_) {
            double* sorted = buffers_[current_].data();
            std::copy(ring_.data(), ring_.data() + ring_.size(), sorted);
            std::sort(sorted, sorted + ring_.size());
            sortedSize_ = ring_.size();
        } else {
            rewrite(addedValues_, added_, true);
            rewrite(removedValues_, removed_, false); // every one of them is among the sorted by now
        }
        added_ = 0;
        removed_ = 0;
        rebuild_ = false;
        if (sortedSize_ == 0)
            return 0.0;
        const double* sorted = buffers_[current_].data();
        const std::size_t mid = sortedSize_ / 2;
        return sortedSize_ % 2 == 1 ? sorted[mid] : 0.5 * (sorted[mid - 1] + sorted[mid]);
    }

private:
    void note(std::array<double, kMaxPending>& values, std::size_t& count, double value)
    {
        if (count == kMaxPending)
            rebuild_ = true;
        else
            values[count++] = value;
    }

    // The sorted values with the pending ones inserted or taken out, into the other buffer:
    // one binary search and one block copy per value.
    void rewrite(std::array<double, kMaxPending>& values, std::size_t count, bool insert)
    {
        if (count == 0)
            return;
        std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
        const double* from = buffers_[current_].data();
        const double* end = from + sortedSize_;
        double* const first = buffers_[1 - current_].data();
        double* out = first;
        for (std::size_t k = 0; k < count; ++k) {
            const double* at = insert ? std::upper_bound(from, end, values[k]) : std::lower_bound(from, end, values[k]);
            out = std::copy(from, at, out);
            if (insert)
                *out++ = values[k];
            from = insert || at == end ? at : at + 1;
        }
        out = std::copy(from, end, out);
        sortedSize_ = static_cast<std::size_t>(out - first);
        current_ = 1 - current_;
    }

    RollingHistory<Capacity> ring_;
    // Ascending as of the last refresh in buffers_[current_]; the other one is where the next
    // merge writes. Arrivals are merged before departures are taken out, hence the headroom.
    std::array<double, Capacity + kMaxPending> buffers_[2]{};
    int current_ = 0;
    std::array<double, kMaxPending> addedValues_{};
    std::array<double, kMaxPending> removedValues_{};
    std::size_t sortedSize_ = 0;
    std::size_t added_ = 0;
    std::size_t removed_ = 0;
    bool rebuild_ = false;
};

// Reads the car's balance from its yaw response. In steady cornering it learns the yaw gain
// (yaw rate per steering × speed); while cornering fast it follows the residual yaw rate (what
// the car yaws beyond that gain) and the lateral acceleration over the last 200 ms: a residual
// that grows while the lateral acceleration holds reads as oversteer, one that shrinks as
// understeer. A reading must repeat for 30 ms before it counts, and lapses after 100 ms without
// confirmation. Fixed storage.

class BalanceDetector
{
public:
    enum Reading : int32_t { None = 0, Oversteer = 1, Understeer = 2 };

    struct Sample
    {
        double timeS = 0.0;
        double yawRate = 0.0;
        double forwardSpeed = 0.0;
        double steering = 0.0;
        double lateralAccel = 0.0;
        bool steady = false;     // median yaw acceleration below 2 rad/s²
        bool axlesValid = false; // both axles measured
        bool fast = false;       // above 20 m/s
    };

    void configure(const RateWindows& windows);
    void reset();
    // The regression ring and the reading counters.
    void resetShortTerm();

    void addSample(const Sample& sample);
    // Every update period: the yaw gain from its history, once that holds a second of samples.
    void refresh();

    bool gainKnown() const { return gainKnown_; }
    double yawGain() const { return yawGain_; }
    Reading state() const { return state_; }

private:
    struct Point
    {
        double timeS = 0.0;
        double residual = 0.0;
        double lateralAccel = 0.0;
    };

    Reading regressionReading(double lateralAccel, bool& broken) const;
    void noteReading(Reading reading);

    RateWindows windows_;
    MedianHistory<2000> gainHistory_;
    bool gainKnown_ = false;
    double yawGain_ = 0.0;
    std::array<Point, 80> ring_{};
    std::size_t ringSize_ = 0;
    std::size_t ringNext_ = 0;
    Reading pending_ = None;
    uint64_t pendingRepeats_ = 0;
    Reading state_ = None;
    uint64_t sinceConfirmation_ = 0;
};

namespace {

constexpr double kMinSteering = 0.02;
constexpr double kMinCorneringAccel = 2.0; // m/s²
constexpr double kMinRegressionAccel = 0.1;
constexpr double kSlopeThreshold = 0.3; // per second

} // namespace

inline void BalanceDetector::configure(const RateWindows& windows)
{
    windows_ = windows;
    gainHistory_.setLength(static_cast<std::size_t>(windows.window5000));
    reset();
}

inline void BalanceDetector::reset()
{
    gainHistory_.clear();
    gainKnown_ = false;
    yawGain_ = 0.0;
    resetShortTerm();
}

inline void BalanceDetector::resetShortTerm()
{
    ringSize_ = 0;
    ringNext_ = 0;
    pending_ = None;
    pendingRepeats_ = 0;
    state_ = None;
    sinceConfirmation_ = 0;
}

inline void BalanceDetector::addSample(const Sample& s)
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
inline BalanceDetector::Reading BalanceDetector::regressionReading(double lateralAccel, bool& broken) const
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

inline void BalanceDetector::noteReading(Reading reading)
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

inline void BalanceDetector::refresh()
{
    if (gainHistory_.size() < windows_.window1000)
        return;
    const double median = gainHistory_.refreshMedian();
    if (std::isfinite(median)) {
        yawGain_ = median;
        gainKnown_ = true;
    }
}

// What one axle has shown of its grip: its linear cornering stiffness (lateral force per slip
// angle in steady cornering below 1.2°), the slip angles at which that stiffness has fallen to
// 60 % and 25 % (from a histogram of stiffness by slip angle in 0.25° bins), and the current
// grip ratio (stiffness now over the linear stiffness). Fixed storage; the grip learner feeds it
// once per analysable telemetry sample.

class AxleGripLearner
{
public:
    static constexpr int kBins = 60;
    static constexpr double kBinWidthDeg = 0.25;
    static constexpr double kLinearLimitDeg = 1.2;

    // Restarts everything at the windows of a telemetry period.
    void configure(const RateWindows& windows);
    void reset();
    // The grip ratio's short-term state.
    void resetShortTerm();

    // One sample: the axle's specific lateral force (valid when it has the sign of the slip),
    // its signed slip (degrees) and whether the car corners steadily.
    void addSample(double specificForce, bool forceValid, double signedSlipDeg, bool steady);
    // A sample outside the analysable state: the grip ratio sees an invalid value.
    void addInvalidSample();
    // Every update period: the linear stiffness and, after new histogram samples, the limit
    // angles (the 25 % angle only when wanted).
    void refresh(bool wantQuarterAngle);

    bool stiffnessKnown() const { return stiffnessKnown_; }
    double linearStiffness() const { return linearStiffness_; }
    bool angle60Known() const { return angle60Known_; }
    double angle60Deg() const { return angle60Deg_; }
    bool angle25Known() const { return angle25Known_; }
    double angle25Deg() const { return angle25Deg_; }
    double gripRatio() const { return gripRatio_; }

private:
    bool findLimitAngle(double level, double& angleDeg) const;
    void noteInvalidRatio();

    RateWindows windows_;
    std::array<double, kBins> binMean_{};
    std::array<uint64_t, kBins> binCount_{};
    bool newBinSamples_ = false;
    MedianHistory<2000> stiffnessHistory_;
    bool stiffnessKnown_ = false;
    double linearStiffness_ = 0.0;
    bool angle60Known_ = false;
    double angle60Deg_ = 0.0;
    bool angle25Known_ = false;
    double angle25Deg_ = 0.0;
    RollingHistory<20> ratioRing_;
    double gripRatio_ = 1.0;
    uint64_t invalidRun_ = 0;
};

namespace {

constexpr double kHistogramMinDeg = 0.3;
constexpr double kStiffnessMinDeg = 0.4;
constexpr double kLevel60 = 0.6;
constexpr double kLevel25 = 0.25;

inline double stiffnessOf(double specificForce, double signedSlipDeg)
{
    return specificForce / std::tan(signedSlipDeg * std::numbers::pi / 180.0);
}

} // namespace

inline void AxleGripLearner::configure(const RateWindows& windows)
{
    windows_ = windows;
    stiffnessHistory_.setLength(static_cast<std::size_t>(windows.window5000));
    reset();
}

inline void AxleGripLearner::reset()
{
    binMean_.fill(0.0);
    binCount_.fill(0);
    newBinSamples_ = false;
    stiffnessHistory_.clear();
    stiffnessKnown_ = false;
    linearStiffness_ = 0.0;
    angle60Known_ = false;
    angle60Deg_ = 0.0;
    angle25Known_ = false;
    angle25Deg_ = 0.0;
    resetShortTerm();
}

inline void AxleGripLearner::resetShortTerm()
{
    ratioRing_.clear();
    gripRatio_ = 1.0;
    invalidRun_ = 0;
}

inline void AxleGripLearner::noteInvalidRatio()
{
    if (++invalidRun_ > windows_.window100b)
        gripRatio_ = 1.0;
}

inline void AxleGripLearner::addInvalidSample()
{
    noteInvalidRatio();
}

inline void AxleGripLearner::addSample(double specificForce, bool forceValid, double signedSlipDeg, bool steady)
{
    const double slip = std::fabs(signedSlipDeg);
    const double stiffness = forceValid ? stiffnessOf(specificForce, signedSlipDeg) : 0.0;
    const bool usable = forceValid && std::isfinite(stiffness) && stiffness > 0.0;

    if (usable && slip >= kHistogramMinDeg) {
        const double bin = std::floor(slip / kBinWidthDeg);
        if (bin < kBins) {
            const auto i = static_cast<std::size_t>(bin);
            ++binCount_[i];
            const double weight = static_cast<double>(std::min<uint64_t>(binCount_[i], windows_.window4000));
            binMean_[i] += (stiffness - binMean_[i]) / weight;
            newBinSamples_ = true;
        }
        if (steady && slip >= kStiffnessMinDeg && slip <= kLinearLimitDeg)
            stiffnessHistory_.push(stiffness);
    }

    if (slip <= kLinearLimitDeg) {
        resetShortTerm();
        return;
    }
    const double ratio = stiffnessKnown_ ? stiffness / linearStiffness_ : 0.0;
    if (!usable || !stiffnessKnown_ || !std::isfinite(ratio)) {
        noteInvalidRatio();
        return;
    }
    invalidRun_ = 0;
    ratioRing_.push(ratio);
    gripRatio_ = ratioRing_.median(static_cast<std::size_t>(windows_.window50));
}

// From the reference point (1.2°, ratio 1) upward through the bins that hold enough samples:
// the first bin at or below the level whose next such bin is too, so one noisy bin does not
// end the scan.
inline bool AxleGripLearner::findLimitAngle(double level, double& angleDeg) const
{
    double previousAngle = kLinearLimitDeg;
    double previousRatio = 1.0;
    int candidate = -1;
    double candidateAngle = 0.0;
    for (int i = 0; i < kBins; ++i) {
        const double centre = (i + 0.5) * kBinWidthDeg;
        if (i * kBinWidthDeg < kLinearLimitDeg || binCount_[static_cast<std::size_t>(i)] < windows_.window200Up)
            continue;
        const double ratio = binMean_[static_cast<std::size_t>(i)] / linearStiffness_;
        if (!std::isfinite(ratio))
            continue;
        if (candidate >= 0) {
            if (ratio <= level) {
                angleDeg = candidateAngle;
                return true;
            }
            candidate = -1;
        }
        if (ratio <= level) {
            candidate = i;
            if (previousRatio <= level)
                candidateAngle = centre;
            else
                candidateAngle = previousAngle + (centre - previousAngle) * (previousRatio - level) / (previousRatio - ratio);
        }
        previousAngle = centre;
        previousRatio = ratio;
    }
    return false;
}

inline void AxleGripLearner::refresh(bool wantQuarterAngle)
{
    if (stiffnessHistory_.size() >= windows_.window2000) {
        const double median = stiffnessHistory_.refreshMedian();
        if (std::isfinite(median) && median > 0.0) {
            linearStiffness_ = median;
            stiffnessKnown_ = true;
        }
    }
    if (!newBinSamples_ || !stiffnessKnown_)
        return;
    newBinSamples_ = false;

    double angle60 = angle60Deg_;
    bool found60 = findLimitAngle(kLevel60, angle60);
    if (!wantQuarterAngle) {
        if (found60) {
            angle60Deg_ = angle60;
            angle60Known_ = true;
        }
        return;
    }
    double angle25 = angle25Deg_;
    const bool found25 = findLimitAngle(kLevel25, angle25);
    if (!found60 && !found25)
        return;
    const bool known60 = found60 || angle60Known_;
    const bool known25 = found25 || angle25Known_;
    const bool heldOrdered = angle60Known_ && angle25Known_ && angle60Deg_ < angle25Deg_;
    const bool newOrdered = known60 && known25 && angle60 < angle25;
    if (newOrdered || !heldOrdered) {
        angle60Deg_ = angle60;
        angle60Known_ = known60;
        angle25Deg_ = angle25;
        angle25Known_ = known25;
    }
}

// Learns where each axle's grip ends from the telemetry while the car corners above 20 m/s, so
// that the cue can place the current slip relative to those limits rather than compare the
// axles' raw angles. Its result: an oversteer measure P (how far the rear is past its limit)
// and an understeer measure R (how far the front is past its), valid once both axles' linear
// stiffness and the yaw gain are known. Every window follows the telemetry period; storage is
// fixed and nothing allocates.

struct GripResult
{
    bool valid = false;
    double oversteer = -1.0;  // P
    double understeer = -1.0; // R
};

class GripLearner
{
public:
    // Restarts every window and history at a telemetry period; an unusable period leaves the
    // learner idle.
    void configure(double periodS);
    void reset();
    // A glitch in the telemetry: what describes the last moments goes, what was learned stays.
    void resetShortTerm();

    void update(const TelemetrySample& sample, const SlipAngles& angles);
    GripResult result(const SlipAngles& angles) const;
    BalanceDetector::Reading detectorState() const { return detector_.state(); }

    const AxleGripLearner& front() const { return front_; }
    const AxleGripLearner& rear() const { return rear_; }
    const BalanceDetector& detector() const { return detector_; }
    double frontShare() const { return frontShare_; }
    double medianYawAccel() const { return medianYawAccel_; }

private:
    RateWindows windows_;
    bool active_ = false;
    RollingHistory<36> yawAccel_;
    double medianYawAccel_ = 0.0;
    MedianHistory<2000> shareHistory_;
    double frontShare_ = kFallbackFrontShare;
    AxleGripLearner front_;
    AxleGripLearner rear_;
    BalanceDetector detector_;
    uint64_t sinceRefresh_ = 0;
};

namespace {

constexpr double kLearningSpeedMps = 20.0;
constexpr double kMaxMedianYawAccel = 10.0; // rad/s²
constexpr double kMaxYawAccel = 20.0;
constexpr double kSteadyYawAccel = 2.0;
constexpr double kShareMaxLateralAccel = 1.0; // m/s²
constexpr double kMinLateralAccel = 2.0;
constexpr double kYawInertiaTerm = 115.0 / 169.0;

inline bool axleLoads(const TelemetrySample& s, double& front, double& rear)
{
    front = s.wheels[0].tireLoad + s.wheels[1].tireLoad;
    rear = s.wheels[2].tireLoad + s.wheels[3].tireLoad;
    return front > 0.0 && rear > 0.0 && std::isfinite(front) && std::isfinite(rear);
}

} // namespace

inline void GripLearner::configure(double periodS)
{
    const std::optional<RateWindows> windows = rateWindowsFor(periodS);
    active_ = windows && windows->valid;
    windows_ = active_ ? *windows : RateWindows{};
    if (active_) {
        shareHistory_.setLength(static_cast<std::size_t>(windows_.window5000));
        front_.configure(windows_);
        rear_.configure(windows_);
        detector_.configure(windows_);
    }
    reset();
}

inline void GripLearner::reset()
{
    shareHistory_.clear();
    frontShare_ = kFallbackFrontShare;
    front_.reset();
    rear_.reset();
    detector_.reset();
    sinceRefresh_ = 0;
    resetShortTerm();
}

inline void GripLearner::resetShortTerm()
{
    yawAccel_.clear();
    medianYawAccel_ = 0.0;
    front_.resetShortTerm();
    rear_.resetShortTerm();
    detector_.resetShortTerm();
}

inline void GripLearner::update(const TelemetrySample& s, const SlipAngles& angles)
{
    if (!active_)
        return;
    if (std::isfinite(s.yawAcceleration))
        yawAccel_.push(s.yawAcceleration);
    medianYawAccel_ = yawAccel_.median(static_cast<std::size_t>(windows_.window90));
    const bool steady = std::fabs(medianYawAccel_) < kSteadyYawAccel;
    const bool axlesValid = angles.front.valid && angles.rear.valid;
    const bool fast = s.velocityValid && s.forwardVelocity > kLearningSpeedMps && s.speed > kLearningSpeedMps;

    bool allLoaded = true;
    for (int i = 0; i < 4; ++i)
        allLoaded = allLoaded && angles.wheelMeasured[i] && s.wheels[i].tireLoad > 0.0;
    const bool analysable = axlesValid && allLoaded && s.speed > kLearningSpeedMps;

    double frontLoad = 0.0;
    double rearLoad = 0.0;
    const bool loaded = axleLoads(s, frontLoad, rearLoad);
    if (analysable && loaded && std::fabs(s.lateralAccel) < kShareMaxLateralAccel)
        shareHistory_.push(frontLoad / (frontLoad + rearLoad));

    if (analysable && loaded && std::fabs(medianYawAccel_) < kMaxMedianYawAccel
        && std::fabs(s.yawAcceleration) < kMaxYawAccel) {
        const double ay = s.lateralAccel;
        const bool cornering = std::fabs(ay) > kMinLateralAccel;
        const double k = medianYawAccel_ * kYawInertiaTerm;
        const double t = -(frontShare_ * ay + k) / frontLoad;
        const double o = -((1.0 - frontShare_) * ay - k) / rearLoad;
        const auto sameSign = [](double a, double b) { return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0); };
        front_.addSample(t, cornering && sameSign(t, angles.front.signedSlip), angles.front.signedSlip, steady);
        rear_.addSample(o, cornering && sameSign(o, angles.rear.signedSlip), angles.rear.signedSlip, steady);
    } else {
        front_.addInvalidSample();
        rear_.addInvalidSample();
    }

    detector_.addSample({static_cast<double>(s.receiptNs) / 1e9, s.yawRate, s.forwardVelocity, s.steering,
                         s.lateralAccel, steady, axlesValid, fast});

    // Each median is refreshed once per update period, at its own phase of it, so that no
    // single frame pays for all of them.
    const uint64_t period = windows_.window100;
    if (++sinceRefresh_ >= period)
        sinceRefresh_ = 0;
    if (sinceRefresh_ == 0 && !shareHistory_.empty())
        frontShare_ = shareHistory_.refreshMedian();
    if (sinceRefresh_ == period / 4)
        front_.refresh(true);
    if (sinceRefresh_ == period / 2)
        rear_.refresh(false);
    if (sinceRefresh_ == 3 * period / 4)
        detector_.refresh();
}

inline GripResult GripLearner::result(const SlipAngles& angles) const
{
    if (!active_ || !front_.stiffnessKnown() || !rear_.stiffnessKnown() || !detector_.gainKnown())
        return {};
    GripResult r;
    r.valid = true;
    const double rearSlip = std::fabs(angles.rear.slip);
    const double frontSlip = std::fabs(angles.front.slip);
    r.oversteer = rear_.angle60Known() ? (rearSlip - rear_.angle60Deg()) / 2.5 : (0.6 - rear_.gripRatio()) / 0.38;
    const bool ordered = front_.angle60Known() && front_.angle25Known() && front_.angle60Deg() < front_.angle25Deg();
    if (ordered)
        r.understeer = frontSlip < front_.angle60Deg()
            ? 0.0
            : (frontSlip - front_.angle60Deg()) / (front_.angle25Deg() - front_.angle60Deg());
    else
        r.understeer = (0.6 - front_.gripRatio()) / 0.35;
    return r;
}

} // namespace fp::reference
