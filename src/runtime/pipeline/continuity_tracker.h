#pragma once

// Judges how each telemetry sample follows the one before: another car or circuit, the game's
// clock going back, a glitch in the game's frame count, or a sample that came too late. The
// telemetry stage owns one and resets it with every new input session.

#include <cstdint>

#include "runtime/core/input_frame.h"
#include "runtime/pipeline/continuity_verdict.h"

namespace fp {

class ContinuityTracker
{
public:
    ContinuityVerdict observe(const InputFrame& frame, int64_t maxAgeNs);
    void reset() { *this = ContinuityTracker(); }

private:
    bool hasPrevious_ = false;
    bool elapsedTimingSeen_ = false; // the game's elapsed time was valid since the last change
    int64_t receiveNs_ = 0;
    uint32_t sourceSequence_ = 0;
    bool sourceSequenceValid_ = false;
    bool absent_ = true; // the previous sample carried no telemetry
    int32_t identityEpoch_ = 0;
    int32_t elapsedRewinds_ = 0;
    double elapsedS_ = 0.0;
    bool elapsedValid_ = false;
};

// Whole periods in 30 ms (integer division); 0 for a period that is not finite, not positive,
// under 1 ns or over 30 ms.
uint32_t periodsIn30Ms(double periodS);

} // namespace fp
