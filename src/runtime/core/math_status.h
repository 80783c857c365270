#pragma once

// The math processor's status, pushed into the mathStatus ring every 10 ms and on request.

#include <cstdint>

namespace fp {

struct MathStatus
{
    uint64_t wheelCommandQueueDrops = 0; // force frames dropped so far because deviceForceFrames was full
    uint64_t displaySamplesSkipped = 0;  // force frames dropped so far because uiForceFrames was full
    uint8_t eqApplied = 0;               // 1 in the status published right after an EQ update was applied
    uint8_t promptStatus = 0;            // 1 when requested promptly rather than by the period
    uint8_t crashHold = 0;               // the crash hold is running
};

} // namespace fp
