#pragma once

// Turns the game's record of the player's car into the telemetry sample of an input frame, and
// into the UI's telemetry summary. The live path and the recording loader convert identically.
//
// The converter carries what a sample needs of the updates before it: the previous filtered
// steering (for the steering rate), the car and circuit names (for identityEpoch), the last
// impact time and the last elapsed time. A fresh converter starts every input session.
//
// A record with a finite value beyond what a car can do (isPlausible) is not converted at all:
// it is a record the input path cannot use, like one without a player. Non-finite values keep
// their own meaning (an unknown elapsed time, an unmeasured wheel) and are not refused.

#include <cstdint>

#include "lmu/vehicle_telemetry.h"
#include "runtime/core/input_frame.h"
#include "runtime/core/to_ui_telemetry.h"

namespace fp {

class TelemetryConverter
{
public:
    // Fills every field of sample except receiptNs. layoutUnverified: the record may not be laid
    // out as the game's (an old recording), so the fields that depend on it (ABS setting, rolling
    // speed) stay unknown. False, with sample and the converter untouched, for a record that is
    // not plausible.
    bool convert(const lmu::VehicleTelemetry& vehicle, TelemetrySample& sample, double periodSeconds,
                 bool layoutUnverified);

    // A sample converted with a period of 1 s becomes exactly the one converted with periodSeconds
    // (> 0): the period changes only the values set here. A recording converts its updates in
    // order before it knows their period, and sets the period once it does.
    static void applyPeriod(TelemetrySample& sample, double periodSeconds);

    // Every value the conversion reads is either non-finite or within what a car can do.
    static bool isPlausible(const lmu::VehicleTelemetry& vehicle);

private:
    static constexpr int kNameBytes = 64;

    double previousSteering_ = 0.0;
    bool haveSteering_ = false;
    char vehicleName_[kNameBytes]{};
    char trackName_[kNameBytes]{};
    int32_t identityEpoch_ = 0;
    double previousImpactTime_ = 0.0;
    bool haveImpactTime_ = false;
    double previousElapsedTime_ = 0.0;
    bool haveElapsedTime_ = false;
    int32_t elapsedRewinds_ = 0;
};

// The UI's summary of one update, stamped with its receipt time. The car model is cut before a
// UTF-8 sequence that the game's 30 bytes end in the middle of.
ToUiTelemetry makeUiTelemetry(const lmu::VehicleTelemetry& vehicle, int64_t receiptNs);

} // namespace fp
