#pragma once

// What one axle has shown of its grip: its linear cornering stiffness (lateral force per slip
// angle in steady cornering below 1.2°), the slip angles at which that stiffness has fallen to
// 60 % and 25 % (from a histogram of stiffness by slip angle in 0.25° bins), and the current
// grip ratio (stiffness now over the linear stiffness). Fixed storage; the grip learner feeds it
// once per analysable telemetry sample.

#include <array>
#include <cstdint>

#include "runtime/pipeline/median_history.h"
#include "runtime/pipeline/rate_windows.h"
#include "runtime/pipeline/sliding_median.h"

namespace fp {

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
    SlidingMedian<20> ratioRing_;
    double gripRatio_ = 1.0;
    uint64_t invalidRun_ = 0;
};

} // namespace fp
