#pragma once

#include "runtime/core/eq_band_type.h"
#include "runtime/core/eq_limits.h"

#include <cstdint>

namespace fp {

// One complete EQ band layout, copied by value. Entries past bandCount (past crossoverCount for
// crossoversHz) are zero in a freshly built record and never read.
struct EqTopology
{
    bool valid = false;
    int32_t bandCount = 0;      // kEqMinBands..kEqMaxBands as built; the max-cut rule may lower it to 1 or 0
    int32_t crossoverCount = 0; // bandCount − 1, never below 0
    double cutHz = 0.0;         // upper cut; 0 = no cut
    double crossfadeMs = 20.0;  // fade to this layout; never negative
    double gainsDb[kEqMaxBands]{};
    double crossoversHz[kEqMaxCrossovers]{}; // strictly ascending
    EqBandType types[kEqMaxBands]{};
    double q[kEqMaxBands]{};                 // kEqMinQ..kEqMaxQ
    double centresHz[kEqMaxBands]{};         // strictly ascending
};

// Which layout the published band levels belong to.
struct EqLayoutInfo
{
    int32_t requestedCount = 0; // band count the caller configured
    int32_t effectiveCount = 0; // band count after the max-cut rule
    uint64_t generation = 0;    // counts layout changes
};

} // namespace fp
