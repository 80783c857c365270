#pragma once

// Steady-state response of one EQ band layout, in closed form from the very designs the band
// sets run (bilinear frequency axis, spaced crossovers, delay compensation, cut and sections),
// so the curve matches what the wheel receives once the smoothers have settled. A fixed-size
// workspace: preparing and evaluating never allocate.

#include "runtime/eq/eq_band_params.h"
#include "runtime/eq/eq_filter_design.h"
#include "runtime/eq/eq_topology.h"

#include <cstdint>

namespace fp {

class EqResponse
{
public:
    // A curve asks for hundreds of frequencies of one layout: preparing the layout that is
    // already prepared costs only the comparison.
    void prepare(const EqBandParams& params);
    // Response in dB at hz (its magnitude; above Nyquist the value just below it), at least
    // −180 dB; 0 when nothing was prepared.
    double evaluateDb(double hz) const;

private:
    bool samePreparedLayout(const EqBandParams& params) const;

    bool prepared_ = false;
    EqBandParams preparedParams_;
    int32_t bandCount_ = 0;
    double sampleRateHz_ = 0.0;
    double cutHz_ = 0.0;
    double cutG_ = 0.0;
    double crossoversHz_[kEqMaxCrossovers]{};
    double effectiveCrossoversHz_[kEqMaxCrossovers]{};
    double crossoverG_[kEqMaxCrossovers]{};
    double compensationD_[kEqMaxCrossovers]{};
    double gainsLinear_[kEqMaxBands]{};
    EqBandType types_[kEqMaxBands]{};
    SvfCoeffs coeffs_[kEqMaxBands];
};

} // namespace fp
