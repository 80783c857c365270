#pragma once

// The game-input worker: the first of the three real-time workers of the force path. Its thread
// ("Vantorel LMU input") polls the capture session for the game's updates, turns them into input
// frames for the math processor (through its InputFrameProducer), takes the UI's input-control
// commands, and joins the multimedia task "Pro Audio" while the game is connected. It also owns
// the recording player, whose frames it sends in place of the game's; live input always wins: a
// connected game stops playback at once.
//
// Threads: start, stop and the destructor run on the owner's thread; wake on any thread. The
// worker thread is the only consumer of the control ring and the only producer of the frame
// ring, the UI telemetry ring and the statistics snapshot. The stop request is an atomic flag of
// the WorkerControl, which the thread reads at every pass; the session's stop event ends any wait
// at once, so a pass never outlasts the current wait of at most 10 ms.

#include <cstdint>
#include <memory>
#include <thread>

#include "lmu/lmu_capture_session.h"
#include "recording/recording_player.h"
#include "runtime/core/buffer_adapter.h"
#include "runtime/core/doorbell.h"
#include "runtime/core/input_control_cmd.h"
#include "runtime/core/ui_input_stats.h"
#include "runtime/core/ui_snapshot.h"
#include "runtime/input/game_input_worker.h"
#include "runtime/input/input_frame_producer.h"
#include "runtime/input/input_wake_signal.h"
#include "runtime/threads/affinity_restore.h"
#include "runtime/threads/mmcss_registration.h"
#include "runtime/threads/worker_control.h"

namespace fp {

using InputControlRing = detail::BufferAdapter<InputControlCmd, 64>;

inline constexpr WorkerStopTexts kInputWorkerStopTexts{
    "Waiting for LMU input worker to stop", kLogDebug,
    "LMU input worker has not acknowledged stop", kLogWarning,
    nullptr,
    "LMU input worker did not stop; terminating to avoid an unsafe runtime lifetime"};

// The longest wait of one pass, and the most commands and recorded frames it takes.
inline constexpr int64_t kInputMaxWaitNs = 10'000'000;
inline constexpr int kInputBatchLimit = 64;

class LmuSharedMemorySource final : public GameInputWorker
{
public:
    // Nothing runs until start. Without a session or a player the worker makes the default ones
    // (the game's names; the recording CSV loader).
    LmuSharedMemorySource(Doorbell& mathDoorbell, InputFrameRing& frames, UiTelemetryRing& uiTelemetry,
                          UiSnapshot<UiInputStats>& stats, InputControlRing& control,
                          std::unique_ptr<lmu::LmuCaptureSession> session = nullptr,
                          std::unique_ptr<vantorel::recording::RecordingPlayer> player = nullptr);
    ~LmuSharedMemorySource() override;
    LmuSharedMemorySource(const LmuSharedMemorySource&) = delete;
    LmuSharedMemorySource& operator=(const LmuSharedMemorySource&) = delete;

    // Stops a previous run, then starts the thread on the chosen processor (a negative cpu takes
    // the first choice of the real-time plan). True when the thread runs; a thread that cannot be
    // created leaves the worker stopped and its error (std::system_error) reaches the caller.
    bool start(int32_t cpu, const platform::CpuTopologySource& topology) override;
    using GameInputWorker::start;
    // Returns once the thread has finished; ends the process when it does not within 5 s. Safe
    // before a start and when repeated.
    void stop() override;
    void wake() override;

    std::thread::id threadId() const { return control_.thread.get_id(); }
    uint8_t workerState() const { return control_.state.load(std::memory_order_acquire); }

private:
    struct SchedulingFailure
    {
        uint32_t error = 0;
        bool failed = false;
    };

    void threadMain();
    // One pass of the loop; false ends it.
    bool runPass();
    void stepControlAndPlayback(int64_t now);
    void applyCommand(InputControlCmd& command, int64_t now);
    void applyPlayback(const vantorel::recording::PlaybackControl& control, int64_t now);
    void emitDueRecordedFrames(int64_t now);
    // Playback started, stopped or was taken over: a new input session without a period.
    void restartInput();
    void stopPlayer(int64_t now);
    void copyPlayerStatus();
    void onCaptureStateChange(lmu::CaptureState previous, lmu::CaptureState current);
    void enterSchedulingClass();
    void leaveSchedulingClass();
    void reapplyAffinity();
    void deliverSafetyZeros();
    void finishThread();
    bool stopPending() const { return control_.stopRequested.load(std::memory_order_acquire) != 0; }

    InputControlRing& controlRing_;
    std::unique_ptr<lmu::LmuCaptureSession> session_;
    std::unique_ptr<vantorel::recording::RecordingPlayer> player_; // destroyed before the session
    WorkerControl control_;
    InputFrameProducer producer_;

    // Worker thread only.
    AffinityRestore* affinity_ = nullptr;
    MmcssOps mmcssOps_;
    MmcssRegistration registration_;
    SchedulingFailure schedulingFailure_;
};

} // namespace fp
