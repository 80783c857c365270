#pragma once

// The EQ band levels the main window shows beside a force frame. The levels are the math
// processor's latest, so they belong only to the last frame it processed: a caller asking for any
// other frame (the processor moved on, or was not there yet) gets none. UI thread.

#include <cstdint>
#include <vector>

namespace fp {
class MathProcessor;
}

// Fills levels with one RMS level per band when frameToken is the math processor's last
// processed frame, all 0 while its output is not current; otherwise empties levels.
void readEqSpectrumForFrame(const fp::MathProcessor& math, std::vector<double>& levels, uint64_t frameToken);
