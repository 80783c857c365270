#pragma once

// What the recording player reports to the game-input worker, which publishes it to the UI.

#include <QString>

#include <cstdint>

namespace vantorel::recording {

enum class PlayerState : uint8_t {
    Idle = 0,
    Loading = 1,
    Playing = 2,
    Paused = 3,
    TakenOver = 4, // live input took over
    Failed = 5,
};

struct PlaybackStatus
{
    PlayerState state = PlayerState::Idle;
    QString path; // the recording
    QString error;
    int64_t positionNs = 0;
    int64_t durationNs = 0;
    bool loop = false;
};

} // namespace vantorel::recording
