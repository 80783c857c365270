#pragma once

// A request from the playback panel to the recording player; it travels to the game-input
// worker inside an fp::InputControlCmd. It lives with the engine's records rather than with the
// player because the input worker's command ring, which every side of the engine sees, carries it.

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace vantorel::recording {

enum class PlaybackCommand : uint8_t { Play = 0, Pause = 1, Stop = 2, SetLoop = 3 };

struct PlaybackControl
{
    PlaybackCommand command = PlaybackCommand::Stop;
    QString path; // the recording CSV; empty for Stop
    bool loop = false;

    bool operator==(const PlaybackControl&) const = default;
};

} // namespace vantorel::recording

Q_DECLARE_METATYPE(vantorel::recording::PlaybackControl)
