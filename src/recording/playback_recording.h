#pragma once

// A loaded recording. Built once on a loader thread, then shared read-only with the player.

#include <cstdint>
#include <vector>

#include "recording/playback_frame.h"

namespace vantorel::recording {

struct PlaybackRecording
{
    std::vector<PlaybackFrame> frames; // in time order
    int64_t firstReceiptNs = 0;        // smallest receipt time of the first frame: the recorded clock's origin
};

} // namespace vantorel::recording
