#pragma once

// The real-time worker between the game-input worker and the device worker. On its own thread it
// takes the commands, EQ updates and input frames that reach it through the runtime buffers, runs
// each frame through the force pipeline and pushes every resulting ForceFrame to the device worker
// and to the UI. It publishes a MathStatus every 10 ms (and promptly after a rate change, a change
// of the EQ cut flag or an installed EQ update) and the LutApplyState whenever it changes.
//
// Threads: the owning thread constructs, starts, stops and destroys the processor and calls the
// start-up setters before the first start; submitLut runs on the UI thread; everything else runs
// on the worker thread. The rings, snapshots and doorbells are the lock-free meeting points (see
// run_time_buffers.h). The LUT slots are the one other shared state: submitLut writes only the
// inactive slot and its id, and only after it won submissionInFlight by an acquiring exchange; the
// worker switches slots only on the command that submission queued (the ring orders the slot's
// contents before it) and releases the flag after the switch, so the UI thread's next write sees
// the new active slot and never touches the slot the worker reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/cpu_topology.h"
#include "runtime/core/eq_update.h"
#include "runtime/core/input_frame.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/core/runtime_command.h"
#include "runtime/core/stage_bits.h"
#include "runtime/engine/math_command_sender.h"
#include "runtime/engine/periodic_gate.h"
#include "runtime/pipeline/ffb_lut.h"
#include "runtime/pipeline/force_pipeline.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/pipeline/under_oversteer_config.h"
#include "runtime/threads/worker_control.h"

namespace fp {

// What the runtime gives the processor at construction.
struct MathProcessorTiming
{
    double initialRateHz = 400.0;
    ForcePipeline::Clock clock; // steady ns, the time base of the input frames; empty: steadyNowNs
    // The per-period kernel blocks; built before the worker starts and only read by it.
    const KernelBlock* kernelBlocks = nullptr;
    std::size_t kernelBlockCount = 0;
};

// One input frame through the force pipeline, as the math processor's worker runs it: a new
// input epoch starts a session, the first usable timing of a session configures the rate and
// holds for the rest of it, and a force frame whose timing cannot be used takes the force off
// the wheel (a zero with a discontinuity) instead of reaching the pipeline. Tests drive the
// pipeline through this same step. Worker thread, except the two atomic readers.
class MathFrameStep
{
public:
    struct Outcome
    {
        std::optional<ForceStageResult> force; // what goes to the wheel, if anything
        bool rateConfigured = false;           // this frame configured the pipeline's rate
    };

    // blocks: the per-period kernel blocks, built before the first frame and only read.
    MathFrameStep(ForcePipeline& pipeline, const KernelBlock* blocks, std::size_t blockCount);

    // Forget the session and its timing; the output is not current until a frame is processed.
    void restart();
    Outcome process(const InputFrame& frame);

    // The source epoch (input end count) of the last frame.
    uint64_t sourceEpoch() const { return sourceEpoch_; }
    // Any thread: see MathProcessor.
    uint64_t lastProcessedFrameId() const { return lastProcessedFrameId_.load(std::memory_order_acquire); }
    bool outputNotCurrent() const { return outputNotCurrent_.load(std::memory_order_acquire); }

private:
    bool usableTiming(const FrameTiming& timing, const KernelBlock*& block) const;

    ForcePipeline& pipeline_;
    const KernelBlock* blocks_;
    std::size_t blockCount_;
    uint64_t lastSession_ = 0;
    bool sessionSeen_ = false;
    FrameTiming configuredTiming_;
    bool timingConfigured_ = false;
    uint64_t sourceEpoch_ = 0;
    std::atomic<uint64_t> lastProcessedFrameId_{0};
    std::atomic<bool> outputNotCurrent_{true};
};

class MathProcessor
{
public:
    static constexpr std::size_t kCommandsPerWake = 128;
    static constexpr std::size_t kEqUpdatesPerWake = 64;
    static constexpr std::size_t kFramesPerWake = 1024;
    static constexpr uint32_t kRecheckMs = 50;
    static constexpr int64_t kStatusPeriodNs = 10'000'000;

    // commands must be the sender of buffers' math ring: submitLut queues its slot switch there.
    // waitWithoutTimeout: sleep on the doorbell without the 50 ms re-check.
    MathProcessor(RunTimeBuffers& buffers, MathCommandSender& commands, MathProcessorTiming timing,
                  bool waitWithoutTimeout = false);
    ~MathProcessor();

    MathProcessor(const MathProcessor&) = delete;
    MathProcessor& operator=(const MathProcessor&) = delete;

    // cpu < 0 takes the math processor's slot of the automatic plan, made over topology. Stops a
    // previous run first. True once the thread runs; a thread that cannot be created throws
    // std::system_error with the worker marked stopped and exited.
    bool start(int32_t cpu, const platform::CpuTopologySource& topology = platform::systemCpuTopology());
    // Returns once the thread has ended, after its final zero frame (or ends the process, see
    // WorkerControl::stop). Harmless when no worker runs.
    void stop();

    // UI thread. Copies lut into the inactive slot and queues the switch to it with bits. The
    // submission id, or nothing when bits are not a valid set, an earlier submission is still
    // waiting for its switch, or the command could not be queued.
    std::optional<uint64_t> submitLut(const vantorel::calibration::FfbLut& lut, StageBits bits);

    // Start-up setters, before the worker starts.
    void setOefSmoothness(double smoothness);
    void setUnderOversteerConfig(const UnderOversteerConfig& config);

    const WorkerControl& control() const { return control_; }

    // UI thread: the EQ engine, for its response and its band levels only (see EqEngine).
    const EqEngine& eqEngine() const { return pipeline_.eq(); }
    // Any thread: the force-sample time of the last input frame processed normally, the token the
    // UI matches its band levels against, and whether the output is not current (set at
    // construction, at every start and by a frame that could not be processed normally).
    uint64_t lastProcessedFrameId() const { return frameStep_.lastProcessedFrameId(); }
    bool outputNotCurrent() const { return frameStep_.outputNotCurrent(); }

private:
    void run();
    void initWorker();
    void handleCommand(const RuntimeCommand& command);
    void handleStageBits(const MsgSetStageBits& message);
    void popEqUpdates();
    void applyEqUpdate(const EqUpdate& update);
    std::optional<ForceStageResult> processFrame(const InputFrame& frame);
    void pushForceFrame(const InputFrame& frame, const ForceStageResult& result);
    void pushFinalFrame();
    void pushFrame(const ForceFrame& frame);
    void publishStatus();
    void publishLutApplyState();
    void discardQueued();
    bool stopping() const { return control_.stopRequested.load(std::memory_order_acquire) != 0; }

    Doorbell& mathDoorbell_;
    Doorbell& deviceDoorbell_;
    decltype(RunTimeBuffers::inputFrames)& inputFrames_;
    decltype(RunTimeBuffers::mathCommands)& mathCommands_;
    decltype(RunTimeBuffers::eqUpdates)& eqUpdates_;
    decltype(RunTimeBuffers::deviceForceFrames)& deviceForceFrames_;
    decltype(RunTimeBuffers::uiForceFrames)& uiForceFrames_;
    decltype(RunTimeBuffers::mathStatus)& mathStatus_;
    UiSnapshot<LutApplyState>& lutApplyState_;
    MathCommandSender& commandSender_;
    MathProcessorTiming timing_;
    const bool waitWithoutTimeout_;
    WorkerControl control_;
    ForcePipeline pipeline_;
    MathFrameStep frameStep_; // written by the worker; its two atomics are read by the UI thread

    // Worker thread from here on, except where marked.
    bool promptStatus_ = false;
    bool eqApplied_ = false;
    uint64_t deviceDrops_ = 0;
    uint64_t uiDrops_ = 0;
    PeriodicGate statusGate_;
    std::optional<EqUpdate> topologySlot_;
    std::optional<EqUpdate> gainsSlot_;

    // LUT slots: the contents live in the pipeline. The UI thread writes the inactive slot's id
    // and nextSubmissionId_ while it holds submissionInFlight_.
    uint64_t slotSubmissionIds_[2]{0, 0};
    uint64_t nextSubmissionId_ = 1; // UI thread
    uint64_t activeSubmissionId_ = 0;
    std::atomic<int32_t> activeSlot_{0};
    std::atomic<bool> submissionInFlight_{false};
};

} // namespace fp
