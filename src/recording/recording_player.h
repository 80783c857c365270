#pragma once

// Replays a recording as if it were live game input. Owned and driven by the game-input worker,
// on the worker thread only: the worker applies playback commands, asks for due frames and
// publishes the status. Each load runs on a loader thread of its own so a long file never blocks
// the worker, and can be cancelled; recorded times are re-timed onto the worker's monotonic clock.
//
// Threads: only the worker touches the player. A loader thread touches only its Load (shared
// ownership) and sets Load::done last, with release ordering; the worker sees done (acquire),
// joins the thread and only then reads the result. Cancelling is a stop request; no lock.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "recording/playback_frame.h"
#include "recording/playback_status.h"
#include "recording/recording_loader.h"
#include "runtime/core/playback_control.h"

namespace vantorel::recording {

class RecordingPlayer
{
public:
    using ThreadBody = std::function<void()>;
    // Starts one thread that runs the body; the thread must install the crash handlers first.
    // A thread that is not joinable counts as not started.
    using ThreadFactory = std::function<std::thread(ThreadBody)>;

    struct DueFrame
    {
        PlaybackFrame frame;       // receipt times rebased onto the worker's clock
        bool sessionStart = false; // the frame starts a new input session (playback start, loop, segment)
    };

    // What nextDueIn answers while nothing is playing.
    static constexpr int64_t kIdleDueInNs = 10'000'000;

    // An empty loader means loadRecordingCsv; an empty factory means startLoaderThread.
    explicit RecordingPlayer(RecordingLoader loader = {}, ThreadFactory threadFactory = {});
    // Returns at once even during a long load: a loader thread still running is detached and ends
    // at its next stop check.
    ~RecordingPlayer();

    RecordingPlayer(const RecordingPlayer&) = delete;
    RecordingPlayer& operator=(const RecordingPlayer&) = delete;

    void apply(const PlaybackControl& control, int64_t nowNs);
    // Finishes a completed load, starts a pending one and updates the position. Throws only when
    // called on the loader thread itself (a self-join).
    void service(int64_t nowNs);
    // The next frame whose time has come; the worker calls it repeatedly per pass.
    std::optional<DueFrame> takeDueFrame(int64_t nowNs);
    // Time until the next frame is due, at least 0; kIdleDueInNs when not playing.
    int64_t nextDueIn(int64_t nowNs) const;

    const PlaybackStatus& status() const;
    // Loading, Playing or Paused.
    bool isActive() const;

    // Live input took over: playback stops with state TakenOver.
    void takeOver();
    // Stops playback with state Failed and the text as its error.
    void fail(const QString& text);

    // The default thread factory: a std::thread that registers with crash capture first.
    static std::thread startLoaderThread(ThreadBody body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantorel::recording
