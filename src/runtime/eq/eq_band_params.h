#pragma once

#include "runtime/core/eq_band_type.h"
#include "runtime/eq/eq_topology.h"

#include <cstdint>

namespace fp {

// What a band set runs, as the response evaluation needs it. Fixed arrays, so publishing it from
// the math thread and copying it out on the UI thread never allocates.
struct EqBandParams
{
    int32_t bandCount = 0;
    double sampleRateHz = 100.0;
    double cutHz = 0.0;
    double crossoversHz[kEqMaxCrossovers]{}; // bandCount − 1 used
    double gainsLinear[kEqMaxBands]{};
    double q[kEqMaxBands]{};
    double centresHz[kEqMaxBands]{};
    EqBandType types[kEqMaxBands]{};
};

} // namespace fp
