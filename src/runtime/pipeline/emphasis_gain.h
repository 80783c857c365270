#pragma once

namespace fp {

// Gain g for the curb boost at sample period periodMs: adding g times the high-passed force
// (force minus its 15 ms low-pass) doubles the force's 17 Hz content. NaN when the period is not
// finite and positive, when 17 Hz aliases to 0 Hz at this period, or when no finite positive gain
// exists.
double emphasisGain(double periodMs);

} // namespace fp
