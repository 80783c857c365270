/*
 * Derives a slip angle for each wheel from its ground velocity, then averages the angles per axle
 * by tyre load. A scale from the whole car's motion shrinks the angles near rest. Wheels without
 * usable data stay unmeasured and are left out of the means, so an axle is valid only with enough
 * measured weight.
 */
#include "runtime/pipeline/slip_angles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fp {
namespace {

constexpr double kNearRestMps = 2.7777777777777777; // 10 km/h
constexpr double kYawToSpeedM = 1.5297058540778354;
constexpr double kWheelAtRestMps = 0.05;
constexpr double kGravity = 9.81;
constexpr double kMinAxleWeight = 1e-6;

double nearRestScale(const TelemetrySample& s)
{
    // Without usable car motion the angles stay unscaled.
    if (!s.velocityValid || !std::isfinite(s.forwardVelocity) || !std::isfinite(s.sidewaysVelocity)
        || !std::isfinite(s.yawRate))
        return 1.0;
    if (std::fabs(s.forwardVelocity) >= kNearRestMps || std::fabs(s.sidewaysVelocity) >= kNearRestMps)
        return 1.0;
    // Yaw counts as speed, so a car turning on the spot is not taken to be at rest.
    const double speed = std::hypot(s.forwardVelocity, s.sidewaysVelocity, s.yawRate * kYawToSpeedM);
    if (!(speed < kNearRestMps))
        return 1.0;
    // Dividing by the value at the threshold makes the scale reach 1 there without a step; at 1
    // m/s it is about 0.77.
    return std::min(std::tanh(speed) / std::tanh(kNearRestMps), 1.0);
}

AxleSlip axleMean(const double* angles, const double* weights, const bool* measured)
{
    double weightSum = 0.0;
    double absSum = 0.0;
    double signedSum = 0.0;
    for (int i = 0; i < 2; ++i) {
        if (!measured[i])
            continue;
        // Equal loads with angles 4 and -2 give slip 3 but signedSlip 1: opposite angles cancel
        // only in the signed mean.
        weightSum += weights[i];
        absSum += weights[i] * std::fabs(angles[i]);
        signedSum += weights[i] * angles[i];
    }
    AxleSlip axle;
    if (weightSum > kMinAxleWeight) {
        axle.valid = true;
        axle.slip = absSum / weightSum;
        axle.signedSlip = signedSum / weightSum;
    }
    return axle;
}

} // namespace

SlipAngles computeSlipAngles(const TelemetrySample& sample)
{
    SlipAngles result;
    const double scale = nearRestScale(sample);
    double weights[4]{};
    for (int i = 0; i < 4; ++i) {
        const TelemetryWheelSample& wheel = sample.wheels[i];
        const double lon = wheel.longitudinalGroundVelocity;
        const double lat = wheel.lateralGroundVelocity;
        if (!std::isfinite(lon) || !std::isfinite(lat))
            continue;
        const double groundSpeed = std::hypot(lon, lat);
        if (!(groundSpeed >= kWheelAtRestMps) || !(wheel.tireLoad > 0.0 || std::isnan(wheel.tireLoad)))
            continue;
        // The padding brings the denominator up at low speed: lon = lat = 1 m/s gives about 23
        // degrees instead of 45, before scaling. The absolute value keeps reversing within 90
        // degrees.
        double angle = std::atan2(lat, std::max(kNearRestMps - groundSpeed, 0.0) + std::fabs(lon)) * 180.0
            / std::numbers::pi;
        if (scale < 1.0)
            angle *= scale;
        const bool front = i < 2;
        const double share = front ? kFallbackFrontShare : 1.0 - kFallbackFrontShare;
        // A NaN or infinite load gets a static share instead, about 3316 N for a front wheel: 1300
        // * 9.81 * 0.52 * 0.5.
        weights[i] = std::isfinite(wheel.tireLoad) && wheel.tireLoad >= 0.0 ? wheel.tireLoad
                                                                            : kFallbackMassKg * kGravity * share * 0.5;
        result.wheelMeasured[i] = true;
        result.angleDeg[i] = angle;
    }
    result.front = axleMean(result.angleDeg, weights, result.wheelMeasured);
    result.rear = axleMean(result.angleDeg + 2, weights + 2, result.wheelMeasured + 2);
    return result;
}

} // namespace fp
