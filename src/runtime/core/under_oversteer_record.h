#pragma once

// One analysed telemetry sample of the under/oversteer analysis, pushed to the UI.

#include <cstdint>

namespace fp {

enum class SteerState : int32_t { Understeer = 0, Neutral = 1, Oversteer = 2 };

struct UnderOversteerRecord
{
    int64_t time = 0;             // processor clock, ns
    double speed = 0.0;           // m/s
    double frontSlip = 0.0;       // load-weighted mean absolute slip angle, degrees
    double rearSlip = 0.0;        //
    double frontSignedSlip = 0.0; // load-weighted mean signed slip angle, degrees
    double rearSignedSlip = 0.0;  //
    double frontToe = 0.0;        // degrees
    double rearToe = 0.0;         //
    uint8_t frontValid = 0;       // the axle had a measured wheel
    uint8_t rearValid = 0;
    double balance = 0.0;           // -1..1; 0 when an axle is missing
    double countersteerShare = 0.0; // countersteer magnitude / magnitude in oversteer with push
    SteerState state = SteerState::Neutral;
    int32_t reserved = 0;
    double signedCue = 0.0;
    double intensity = 0.0;
    double magnitude = 0.0;
    double countersteerMagnitude = 0.0;
    double countersteerFactor = 0.0; // signed
};

} // namespace fp
