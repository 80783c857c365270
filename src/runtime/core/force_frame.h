#pragma once

// One output sample of the math processor, to the device worker and to the UI.

#include <cstdint>

namespace fp {

struct ForceFrame
{
    uint64_t time = 0;  // receive time of the game's force sample (steady ns); exit time for the final frame
    uint64_t epoch = 0; // source epoch of the input frame; a change is a change of source
    uint8_t discontinuity = 0;
    uint64_t lutSubmissionId = 0; // the active LUT submission when the frame was made
    uint8_t lutOn = 0;            // the LUT stage bit when the frame was made
    double rawForce = 0.0;        // the game's sample as received, non-finite replaced by 0
    double force = 0.0;           // the force for the wheel
};

} // namespace fp
