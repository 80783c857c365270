/*
 * addSample() turns force and slip into a stiffness and files it by slip angle, while steady
 * low-slip values also go into a long history. refresh() takes the median of that history as the
 * linear stiffness, then scans the bins for the angles where stiffness has dropped relative to it.
 * The grip ratio is updated per sample but needs that linear stiffness, so it stays at 1 until a
 * refresh has found one. configure() must come first, since it supplies the windows that the
 * counts are compared with.
 */
#include "runtime/pipeline/axle_grip_learner.h"

#include <cmath>
#include <numbers>

namespace fp {
namespace {

constexpr double kHistogramMinDeg = 0.3;
constexpr double kStiffnessMinDeg = 0.4;
constexpr double kLevel60 = 0.6;
constexpr double kLevel25 = 0.25;

// Positive when force and slip share a sign. Zero slip divides by zero, and the caller drops the
// non-finite result.
double stiffnessOf(double specificForce, double signedSlipDeg)
{
    return specificForce / std::tan(signedSlipDeg * std::numbers::pi / 180.0);
}

} // namespace

void AxleGripLearner::configure(const RateWindows& windows)
{
    windows_ = windows;
    stiffnessHistory_.setLength(static_cast<std::size_t>(windows.window5000));
    ratioRing_.setLength(static_cast<std::size_t>(windows.window50));
    reset();
}

void AxleGripLearner::reset()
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

// A ratio of 1 means full linear grip, the neutral value when nothing is measured.
void AxleGripLearner::resetShortTerm()
{
    ratioRing_.clear();
    gripRatio_ = 1.0;
    invalidRun_ = 0;
}

void AxleGripLearner::noteInvalidRatio()
{
    // Short gaps keep the last ratio; only a run longer than the window falls back to 1.
    if (++invalidRun_ > windows_.window100b)
        gripRatio_ = 1.0;
}

void AxleGripLearner::addInvalidSample()
{
    noteInvalidRatio();
}

void AxleGripLearner::addSample(double specificForce, bool forceValid, double signedSlipDeg, bool steady)
{
    const double slip = std::fabs(signedSlipDeg);
    const double stiffness = forceValid ? stiffnessOf(specificForce, signedSlipDeg) : 0.0;
    const bool usable = forceValid && std::isfinite(stiffness) && stiffness > 0.0;

    if (usable && slip >= kHistogramMinDeg) {
        const double bin = std::floor(slip / kBinWidthDeg);
        // The bins cover slip below 15°; anything larger is left out of the histogram but still
        // counts for the grip ratio.
        if (bin < kBins) {
            const auto i = static_cast<std::size_t>(bin);
            ++binCount_[i];
            // A plain mean until the count reaches the window, then a moving one with a fixed
            // weight, so old samples fade. The count itself keeps growing.
            const double weight = static_cast<double>(std::min<uint64_t>(binCount_[i], windows_.window4000));
            binMean_[i] += (stiffness - binMean_[i]) / weight;
            newBinSamples_ = true;
        }
        if (steady && slip >= kStiffnessMinDeg && slip <= kLinearLimitDeg)
            stiffnessHistory_.push(stiffness);
    }

    // At or below 1.2° the axle counts as linear, so the ratio returns to 1 and the next excursion
    // starts with an empty ring.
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
    gripRatio_ = ratioRing_.median();
}

// From the reference point (1.2°, ratio 1) upward through the bins that hold enough samples:
// the first bin at or below the level whose next such bin is too, so one noisy bin does not
// end the scan.
bool AxleGripLearner::findLimitAngle(double level, double& angleDeg) const
{
    double previousAngle = kLinearLimitDeg;
    double previousRatio = 1.0;
    int candidate = -1;
    double candidateAngle = 0.0;
    for (int i = 0; i < kBins; ++i) {
        const double centre = (i + 0.5) * kBinWidthDeg;
        // Bins starting below 1.2° are skipped, so the first one used starts at 1.25° and has its
        // centre at 1.375°.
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
            // The next bin rose above the level again, so the candidate was noise and the scan
            // goes on.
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
    // A candidate in the last usable bin has no successor to confirm it. angleDeg is left
    // untouched, which refresh() relies on to keep the held value.
    return false;
}

void AxleGripLearner::refresh(bool wantQuarterAngle)
{
    if (stiffnessHistory_.size() >= windows_.window2000) {
        const double median = stiffnessHistory_.refreshMedian();
        if (std::isfinite(median) && median > 0.0) {
            linearStiffness_ = median;
            stiffnessKnown_ = true;
        }
    }
    // The flag stays set while the stiffness is unknown, so bins filled early are scanned once it
    // is known.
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
    // The two angles are replaced as a pair so that a good order is not lost. With 3° and 6° held,
    // a new 60 % angle of 7° and no new 25 % angle would be out of order, so both held values
    // stay.
    if (newOrdered || !heldOrdered) {
        angle60Deg_ = angle60;
        angle60Known_ = known60;
        angle25Deg_ = angle25;
        angle25Known_ = known25;
    }
}

} // namespace fp
