#pragma once

// Slip angles of the four wheels of one telemetry sample and their load-weighted axle means.
// Wheels 0 and 1 are the front axle. Angles are in degrees.

#include "runtime/core/input_frame.h"

namespace fp {

struct AxleSlip
{
    double slip = 0.0;       // load-weighted mean of the absolute angles; 0 when not valid
    double signedSlip = 0.0; // load-weighted mean of the signed angles; 0 when not valid
    bool valid = false;      // the axle had a measured wheel
};

struct SlipAngles
{
    AxleSlip front;
    AxleSlip rear;
    bool wheelMeasured[4]{};
    double angleDeg[4]{};
};

// Vehicle values used when the game reports no tyre load.
inline constexpr double kFallbackMassKg = 1300.0;
inline constexpr double kFallbackFrontShare = 0.52;

// A wheel at rest (ground speed below 0.05 m/s) has no angle; near rest (below 10 km/h) the
// angles scale toward zero, so that parking manoeuvres never read as a slide.
SlipAngles computeSlipAngles(const TelemetrySample& sample);

} // namespace fp
