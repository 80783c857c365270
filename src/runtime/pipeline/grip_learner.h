#pragma once

// Learns where each axle's grip ends from the telemetry while the car corners above 20 m/s, so
// that the cue can place the current slip relative to those limits rather than compare the
// axles' raw angles. Its result: an oversteer measure P (how far the rear is past its limit)
// and an understeer measure R (how far the front is past its), valid once both axles' linear
// stiffness and the yaw gain are known. Every window follows the telemetry period; storage is
// fixed and nothing allocates.

#include <cstdint>

#include "runtime/core/input_frame.h"
#include "runtime/pipeline/axle_grip_learner.h"
#include "runtime/pipeline/balance_detector.h"
#include "runtime/pipeline/median_history.h"
#include "runtime/pipeline/rate_windows.h"
#include "runtime/pipeline/sliding_median.h"
#include "runtime/pipeline/slip_angles.h"

namespace fp {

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
    SlidingMedian<36> yawAccel_;
    double medianYawAccel_ = 0.0;
    MedianHistory<2000> shareHistory_;
    double frontShare_ = kFallbackFrontShare;
    AxleGripLearner front_;
    AxleGripLearner rear_;
    BalanceDetector detector_;
    uint64_t sinceRefresh_ = 0;
};

} // namespace fp
