#pragma once

// What one rule of the under/oversteer analysis says about a sample, and what the cue holds.

#include <cstdint>

#include "runtime/core/under_oversteer_record.h"

namespace fp {

struct SlipCueValues
{
    SteerState state = SteerState::Neutral;
    int32_t reserved = 0;
    double signedCue = 0.0;
    double intensity = 0.0; // the input of the response curve
    double magnitude = 0.0;
    double countersteerMagnitude = 0.0;
    double countersteerFactor = 0.0; // signed: the direction of the rear's slide

    bool operator==(const SlipCueValues&) const = default;
};

} // namespace fp
