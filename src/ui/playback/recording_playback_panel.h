#pragma once

// The developer panel in which the user picks a recording CSV and plays, pauses, stops or loops
// it. It never touches the recording: each button becomes a playback request on
// playbackRequested, which the main window forwards to the game input worker, and the input
// statistics the window drains come back through setPlaybackStatus (those that showsDifferently
// finds, the last of each screen frame), from which the panel derives its buttons, its state text
// and its position; a text is set only when it changes. GUI thread only.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/core/application_paths.h"
#include "runtime/core/playback_control.h"
#include "runtime/core/ui_input_stats.h"

class BrowsePathEdit;
class PlaybackStatusLabel;
class QCheckBox;
class QLabel;
class QPushButton;

// "mm:ss" of a time in nanoseconds read as unsigned, minutes not limited: 6000 s read "100:00".
QString formatPlaybackTime(int64_t nanoseconds);

class RecordingPlaybackPanel : public QWidget
{
    Q_OBJECT

public:
    // Where browsing starts, and the file dialog. Tests replace them so that no dialog opens; an
    // empty member keeps the program's own.
    struct BrowseHooks
    {
        std::function<ApplicationPaths::PathResult()> recordingsFolder;
        std::function<ApplicationPaths::PathResult()> startFolder;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            openFile;
    };

    explicit RecordingPlaybackPanel(QWidget* parent = nullptr);

    void setPlaybackStatus(const fp::UiInputStats& stats);
    // Whether stats would change the buttons, the state text or the position against the last status.
    bool showsDifferently(const fp::UiInputStats& stats) const;
    void setBrowseHooks(BrowseHooks hooks);
    // Buttons, state text and position from the last status, the panel's message and the path.
    void refreshControls();

signals:
    void playbackRequested(vantorel::recording::PlaybackControl control);
    void developerModeDisableRequested();

private:
    void request(vantorel::recording::PlaybackCommand command);
    void browse();

    fp::UiInputStats lastStatus_;
    QString panelMessage_; // the browse error; while set it is the state text
    BrowsePathEdit* pathEdit_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QCheckBox* loopCheckBox_ = nullptr;
    PlaybackStatusLabel* stateLabel_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    // The whole seconds of position and duration the position label shows.
    std::optional<std::pair<uint64_t, uint64_t>> shownSeconds_;
    BrowseHooks hooks_;
};
