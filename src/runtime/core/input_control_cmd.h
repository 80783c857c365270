#pragma once

// One entry of the game-input worker's command ring. The playback path is a QString: the
// consumer destroys each command it pops, so the string is released on the worker's thread.

#include <cstdint>

#include "runtime/core/playback_control.h"
#include "runtime/core/stale_data_policy.h"

namespace fp {

enum class InputControlKind : uint8_t {
    StaleDataPolicy = 0, // apply policy
    Playback = 1,        // apply playback
    CaptureReport = 2,   // apply reportAction
};

enum class InputReportAction : uint8_t { StartCounting = 0, FinishReport = 1 };

struct InputControlCmd
{
    InputControlKind kind = InputControlKind::StaleDataPolicy;
    StaleDataPolicy policy;
    vantorel::recording::PlaybackControl playback;
    InputReportAction reportAction = InputReportAction::FinishReport;
};

} // namespace fp
