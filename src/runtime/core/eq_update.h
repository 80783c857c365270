#pragma once

// One entry of the EQ ring. The main window fills a record completely; array entries beyond the
// counts are zero. The math processor validates every record before the EQ engine sees it.

#include "runtime/core/eq_band_type.h"
#include "runtime/core/eq_limits.h"

#include <cstdint>

namespace fp {

enum class EqUpdateKind : uint8_t {
    Centres = 0,      // a topology given by its band centres
    LogSpaced = 1,    // crossovers spaced evenly on a logarithmic axis
    LinearSpaced = 2, // crossovers spaced evenly on a linear axis
    GainsOnly = 3,    // new band gains for the current topology
};

struct EqUpdate
{
    EqUpdateKind kind = EqUpdateKind::Centres;
    uint16_t bandCount = 0;   // kEqMinBands..kEqMaxBands
    uint16_t centreCount = 0; // valid entries of centresHz (Centres: equals bandCount)
    uint16_t shapeCount = 0;  // valid entries of bandTypes and q (topologies: equals bandCount)
    uint8_t bandTypes[kEqMaxBands]{}; // fp::EqBandType values, 0..6
    bool cutAboveMax = false;
    double minFrequencyHz = 0.0;
    double maxFrequencyHz = 0.0;
    double gainsDb[kEqMaxBands]{};
    double centresHz[kEqMaxBands]{};
    double q[kEqMaxBands]{}; // kEqMinQ..kEqMaxQ
};

} // namespace fp
