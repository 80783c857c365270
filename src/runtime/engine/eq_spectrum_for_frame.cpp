#include "runtime/engine/eq_spectrum_for_frame.h"

#include "runtime/engine/math_processor.h"

#include <algorithm>

void readEqSpectrumForFrame(const fp::MathProcessor& math, std::vector<double>& levels, uint64_t frameToken)
{
    if (frameToken == math.lastProcessedFrameId()) {
        math.eqEngine().readSpectrum(levels);
        if (math.outputNotCurrent())
            std::fill(levels.begin(), levels.end(), 0.0);
        // The worker may have processed another frame while the levels were read.
        if (frameToken == math.lastProcessedFrameId())
            return;
    }
    levels.clear();
}
