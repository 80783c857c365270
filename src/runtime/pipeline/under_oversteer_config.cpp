/*
 * Forces the numeric settings of the slip cue into ranges its calculations can work with, field by
 * field on a copy.
 */
#include "runtime/pipeline/under_oversteer_config.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

double nonNegative(double value)
{
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

double unitWeight(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// RaisedCosine has to remain the highest enumerator, because a value above it is replaced: 3
// passes, 4 becomes 0.
uint8_t knownFeel(uint8_t feel)
{
    return feel <= static_cast<uint8_t>(CueFeel::RaisedCosine) ? feel : static_cast<uint8_t>(CueFeel::Smooth);
}

} // namespace

UnderOversteerConfig UnderOversteerConfig::sanitised() const
{
    // Starting from a full copy carries the switches over unchanged; only the numeric fields need
    // a check.
    UnderOversteerConfig c = *this;
    c.slipReferenceDeg = nonNegative(slipReferenceDeg);
    c.understeerStrength = nonNegative(understeerStrength);
    c.understeerShape = nonNegative(understeerShape);
    c.understeerFeel = knownFeel(understeerFeel);
    c.understeerPulseWeight = unitWeight(understeerPulseWeight);
    c.oversteerStrength = nonNegative(oversteerStrength);
    c.oversteerShape = nonNegative(oversteerShape);
    c.oversteerFeel = knownFeel(oversteerFeel);
    c.oversteerPulseWeight = unitWeight(oversteerPulseWeight);
    c.speedRampMps = nonNegative(speedRampMps);
    return c;
}

} // namespace fp
