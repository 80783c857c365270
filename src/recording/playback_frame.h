#pragma once

// One row of a loaded recording, ready to be sent as if it came from the game: the input frame
// with the segment's timing and the recorded receipt times, plus its UI telemetry record.

#include <cstdint>

#include "runtime/core/input_frame.h"
#include "runtime/core/to_ui_telemetry.h"

namespace vantorel::recording {

struct PlaybackFrame
{
    int64_t offsetNs = 0; // time of the row relative to the first row of the file
    fp::InputFrame input;
    fp::ToUiTelemetry uiTelemetry;
    bool uiTelemetryValid = false;
    bool boundary = false; // first frame of a segment
};

} // namespace vantorel::recording
