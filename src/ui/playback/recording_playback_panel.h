#pragma once

// Least form of the developer panel that plays a recorded telemetry file in place of the game.
// It only says that playback is not available yet; choosing, playing, pausing, stopping and
// looping a recording come with the recording player, which completes this class in place.

#include <QWidget>

class RecordingPlaybackPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RecordingPlaybackPanel(QWidget* parent = nullptr);
};
