/*
 * Turns each telemetry sample into a load-normalised lateral force per axle, pairs it with that
 * axle's slip and feeds both axle learners, while a detector receives every sample along with
 * validity flags. The force split between the axles uses a front load share, itself learned from
 * frames with little lateral acceleration. configure must succeed before update does anything;
 * result then only reads what the refreshes inside update have left behind.
 */
#include "runtime/pipeline/grip_learner.h"

#include <cmath>

namespace fp {
namespace {

constexpr double kLearningSpeedMps = 20.0;
constexpr double kMaxMedianYawAccel = 10.0; // rad/s²
constexpr double kMaxYawAccel = 20.0;
constexpr double kSteadyYawAccel = 2.0;
constexpr double kShareMaxLateralAccel = 1.0; // m/s²
constexpr double kMinLateralAccel = 2.0;
constexpr double kYawInertiaTerm = 115.0 / 169.0;

// Both sums must be positive and finite because the caller divides by them; a NaN load fails the
// comparison.
bool axleLoads(const TelemetrySample& s, double& front, double& rear)
{
    front = s.wheels[0].tireLoad + s.wheels[1].tireLoad;
    rear = s.wheels[2].tireLoad + s.wheels[3].tireLoad;
    return front > 0.0 && rear > 0.0 && std::isfinite(front) && std::isfinite(rear);
}

} // namespace

// An unusable period still runs the reset, so nothing learned at the old rate survives while
// update and result stay idle.
void GripLearner::configure(double periodS)
{
    const std::optional<RateWindows> windows = rateWindowsFor(periodS);
    active_ = windows && windows->valid;
    windows_ = active_ ? *windows : RateWindows{};
    if (active_) {
        shareHistory_.setLength(static_cast<std::size_t>(windows_.window5000));
        yawAccel_.setLength(static_cast<std::size_t>(windows_.window90));
        front_.configure(windows_);
        rear_.configure(windows_);
        detector_.configure(windows_);
    }
    reset();
}

void GripLearner::reset()
{
    shareHistory_.clear();
    frontShare_ = kFallbackFrontShare;
    front_.reset();
    rear_.reset();
    detector_.reset();
    sinceRefresh_ = 0;
    resetShortTerm();
}

// The load share, its history and the refresh phase are deliberately left alone here; reset clears
// those itself.
void GripLearner::resetShortTerm()
{
    yawAccel_.clear();
    medianYawAccel_ = 0.0;
    front_.resetShortTerm();
    rear_.resetShortTerm();
    detector_.resetShortTerm();
}

void GripLearner::update(const TelemetrySample& s, const SlipAngles& angles)
{
    if (!active_)
        return;
    // A non-finite value is kept out of the median window, and the same frame later fails the yaw
    // limit and counts as invalid for both axles.
    if (std::isfinite(s.yawAcceleration))
        yawAccel_.push(s.yawAcceleration);
    medianYawAccel_ = yawAccel_.median();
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
        // This term shifts force between the axles without changing the total: the two numerators
        // below always add up to -ay. With a share of 0.5, ay of 4 and k of 0.5 they are -2.5 and
        // -1.5.
        const double k = medianYawAccel_ * kYawInertiaTerm;
        const double t = -(frontShare_ * ay + k) / frontLoad;
        const double o = -((1.0 - frontShare_) * ay - k) / rearLoad;
        // Zero matches neither sign, so a sample without force or slip never counts as cornering.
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
    // With a period of 40 frames the counter runs 0 to 39 and the refreshes fall on 0, 10, 20 and
    // 30. After a reset the front axle comes first, on the tenth frame, and the share last, on the
    // fortieth.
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

GripResult GripLearner::result(const SlipAngles& angles) const
{
    if (!active_ || !front_.stiffnessKnown() || !rear_.stiffnessKnown() || !detector_.gainKnown())
        return {};
    GripResult r;
    r.valid = true;
    const double rearSlip = std::fabs(angles.rear.slip);
    const double frontSlip = std::fabs(angles.front.slip);
    // Zero means at the limit and negative means below it. A rear slip of 5 against a learned 4
    // gives 0.4; without that angle, a grip ratio of 0.41 gives 0.5.
    r.oversteer = rear_.angle60Known() ? (rearSlip - rear_.angle60Deg()) / 2.5 : (0.6 - rear_.gripRatio()) / 0.38;
    // The strict order also keeps the divisor below positive. With angles of 4 and 8, a front slip
    // of 6 gives 0.5, and slip beyond 8 gives more than 1.
    const bool ordered = front_.angle60Known() && front_.angle25Known() && front_.angle60Deg() < front_.angle25Deg();
    if (ordered)
        r.understeer = frontSlip < front_.angle60Deg()
            ? 0.0
            : (frontSlip - front_.angle60Deg()) / (front_.angle25Deg() - front_.angle60Deg());
    else
        r.understeer = (0.6 - front_.gripRatio()) / 0.35;
    return r;
}

} // namespace fp
