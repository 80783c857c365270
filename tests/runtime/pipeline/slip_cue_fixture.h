#pragma once

// Telemetry frames for the under/oversteer analysis: a car at a given speed whose axles slip at
// given angles, every wheel loaded.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "runtime/core/input_frame.h"

namespace slipcue {

inline constexpr double kWheelLoadN = 4000.0;

// Wheel ground velocities that give signedSlipDeg at forward speed (above 10 km/h).
inline void setWheelSlip(fp::TelemetryWheelSample& wheel, double speed, double signedSlipDeg)
{
    wheel.longitudinalGroundVelocity = speed;
    wheel.lateralGroundVelocity = speed * std::tan(signedSlipDeg * std::numbers::pi / 180.0);
    wheel.tireLoad = kWheelLoadN;
}

inline fp::InputFrame slipFrame(double speed, double frontSlipDeg, double rearSlipDeg, int64_t receiptNs,
                                double periodS = 0.01)
{
    fp::InputFrame frame;
    frame.hasTelemetry = true;
    fp::TelemetrySample& t = frame.telemetry;
    t.receiptNs = receiptNs;
    t.periodSeconds = periodS;
    t.speed = speed;
    t.forwardVelocity = speed;
    t.velocityValid = true;
    for (int i = 0; i < 4; ++i)
        setWheelSlip(t.wheels[i], speed, i < 2 ? frontSlipDeg : rearSlipDeg);
    return frame;
}

} // namespace slipcue
