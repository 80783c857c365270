#pragma once

// How the slip cue reacts to under- and oversteer. Built from parameter keys 7 to 22 (each key
// replaces one field and the result is sanitised at once) or installed whole at start-up.

#include <cstdint>

namespace fp {

enum class CueFeel : uint8_t { Smooth = 0, Triangle = 1, Square = 2, RaisedCosine = 3 };

struct UnderOversteerConfig
{
    double slipReferenceDeg = 0.0;
    double understeerStrength = 0.0;
    double understeerShape = 0.0;
    bool understeerLightens = false; // false: understeer makes the wheel heavier
    uint8_t understeerFeel = 0;      // CueFeel
    double understeerPulseWeight = 0.3;
    bool understeerBipolar = false; // the inverse of the texture switch
    bool understeerSmoothOnset = true;
    double oversteerStrength = 0.0;
    double oversteerShape = 0.0;
    bool oversteerLightens = false; // false: a push in the countersteer direction
    uint8_t oversteerFeel = 0;      // CueFeel
    double oversteerPulseWeight = 0.3;
    bool oversteerBipolar = false;
    bool oversteerSmoothOnset = true;
    double speedRampMps = 0.0; // speed at which the cue reaches full strength

    // Non-finite and negative sizes become 0, weights are clamped to 0..1 and an unknown feel
    // becomes smooth.
    UnderOversteerConfig sanitised() const;

    bool operator==(const UnderOversteerConfig&) const = default;
};

} // namespace fp
