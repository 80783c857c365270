/*
 * Runs the force pipeline on a worker thread. Each wake applies queued commands, then EQ updates,
 * then input frames, so a batch of frames is computed with the settings taken just before it. A
 * resulting force goes to the UI ring and the device ring, and the device doorbell wakes the next
 * worker. Session and timing rules for a single frame sit in MathFrameStep, which shares two
 * atomics with readers on other threads. When the loop ends, queued input is discarded and one
 * last frame is sent.
 */
#include "runtime/engine/math_processor.h"

#include <utility>

#include "runtime/threads/cpu_plan.h"
#include "runtime/threads/realtime_thread.h"

namespace fp {
namespace {

// Fills in the default clock while timing_ is initialized. timing_ is declared before pipeline_
// and statusGate_, so both receive a clock that can be called; keep that member order.
MathProcessorTiming withClock(MathProcessorTiming timing)
{
    if (!timing.clock)
        timing.clock = &steadyNowNs;
    return timing;
}

} // namespace

// ---- One frame ----

MathFrameStep::MathFrameStep(ForcePipeline& pipeline, const KernelBlock* blocks, std::size_t blockCount)
    : pipeline_(pipeline)
    , blocks_(blocks)
    , blockCount_(blockCount)
{
}

// Clearing sessionSeen_ makes the next frame open a session even if its epoch equals the last one.
// lastProcessedFrameId_ is kept, so readers must also look at outputNotCurrent_.
void MathFrameStep::restart()
{
    timingConfigured_ = false;
    sessionSeen_ = false;
    outputNotCurrent_.store(true, std::memory_order_release);
}

MathFrameStep::Outcome MathFrameStep::process(const InputFrame& frame)
{
    Outcome outcome;
    // Taken before any early return, so frames without a usable force also update the epoch that
    // the final zero frame carries.
    sourceEpoch_ = frame.inputEndCount;
    // sessionSeen_ is needed because lastSession_ starts at 0, which could equal a real first
    // epoch. A change from epoch 4 to 5 resets the pipeline and lets this same frame configure the
    // rate again.
    if (!sessionSeen_ || frame.inputEpoch != lastSession_) {
        sessionSeen_ = true;
        lastSession_ = frame.inputEpoch;
        pipeline_.resetSession();
        timingConfigured_ = false;
    }

    const KernelBlock* block = nullptr;
    if (!usableTiming(frame.timing, block)) {
        outputNotCurrent_.store(true, std::memory_order_release);
        // A telemetry-only frame with unusable timing sends nothing to the wheel, although the
        // output has already been marked as not current.
        if (!frame.hasForce)
            return outcome;
        pipeline_.holdForUnusableTiming();
        outcome.force.emplace().discontinuity = 1;
        return outcome;
    }
    // block is set only on this path: usableTiming looks it up while no timing is configured and
    // leaves it null afterwards.
    if (!timingConfigured_) {
        pipeline_.configureForRate(frame.timing, block);
        configuredTiming_ = frame.timing;
        timingConfigured_ = true;
        outcome.rateConfigured = true;
    }

    // Telemetry goes first, so a frame that carries both kinds of data has its force computed
    // after its own telemetry was taken in.
    if (frame.hasTelemetry)
        pipeline_.processTelemetry(frame);
    if (!frame.hasForce)
        return outcome;
    outcome.force = pipeline_.processForce(ForceSample::of(frame));
    outputNotCurrent_.store(false, std::memory_order_release);
    // Stored after the flag is cleared: a reader that acquires this id also sees the flag change
    // that came before it.
    lastProcessedFrameId_.store(static_cast<uint64_t>(frame.forceReceiptNs), std::memory_order_release);
    return outcome;
}

bool MathFrameStep::usableTiming(const FrameTiming& timing, const KernelBlock*& block) const
{
    if (!timing.valid || !timing.isValid())
        return false;
    // Within a session the first usable timing holds; a frame that differs waits for a new session.
    if (timingConfigured_)
        return timing.periodNs == configuredTiming_.periodNs
            && timing.telemetryPeriodNs == configuredTiming_.telemetryPeriodNs
            && timing.maxFrequencyHz == configuredTiming_.maxFrequencyHz;
    // A valid period without a prebuilt kernel block counts as unusable; the worker does not build
    // one itself.
    block = findKernelBlock(blocks_, blockCount_, timing.periodNs);
    return block != nullptr;
}

MathProcessor::MathProcessor(RunTimeBuffers& buffers, MathCommandSender& commands, MathProcessorTiming timing,
                             bool waitWithoutTimeout)
    : mathDoorbell_(buffers.mathDoorbell)
    , deviceDoorbell_(buffers.deviceDoorbell)
    , inputFrames_(buffers.inputFrames)
    , mathCommands_(buffers.mathCommands)
    , eqUpdates_(buffers.eqUpdates)
    , deviceForceFrames_(buffers.deviceForceFrames)
    , uiForceFrames_(buffers.uiForceFrames)
    , mathStatus_(buffers.mathStatus)
    , lutApplyState_(buffers.lutApplyState)
    , commandSender_(commands)
    , timing_(withClock(std::move(timing)))
    , waitWithoutTimeout_(waitWithoutTimeout)
    , pipeline_(timing_.initialRateHz, timing_.clock, &buffers.underOversteer)
    , frameStep_(pipeline_, timing_.kernelBlocks, timing_.kernelBlockCount)
    , statusGate_(kStatusPeriodNs, timing_.clock())
{
    // The worker sleeps on this bell, so a stop request has to ring it to be noticed without
    // waiting for the timeout.
    control_.doorbell = &mathDoorbell_;
    control_.stopRequested.store(1, std::memory_order_relaxed);
}

MathProcessor::~MathProcessor()
{
    // The worker uses the members and the referenced buffers, so it must have ended before they
    // are destroyed.
    stop();
}

bool MathProcessor::start(int32_t cpu, const platform::CpuTopologySource& topology)
{
    stop();
    control_.cpu = chooseWorkerCpu(cpu, WorkerSlot::MathProcessor, topology);
    control_.launch([this] {
        runRealtimeWorker(control_, {"math processor", WorkerExitOrder::ExitThenRevert}, [this] { run(); });
    });
    return true;
}

void MathProcessor::stop()
{
    control_.stop(kMathProcessorStopTexts);
}

void MathProcessor::setOefSmoothness(double smoothness)
{
    pipeline_.setOefSmoothness(smoothness);
}

void MathProcessor::setUnderOversteerConfig(const UnderOversteerConfig& config)
{
    pipeline_.setUnderOversteerConfig(config);
}

// ---- LUT submission (UI thread) ----

std::optional<uint64_t> MathProcessor::submitLut(const vantorel::calibration::FfbLut& lut, StageBits bits)
{
    if (!bits.isValid())
        return std::nullopt;
    // Acquire: pairs with the worker's release after its last switch, so activeSlot_ is current
    // and the worker no longer reads the slot written below.
    if (submissionInFlight_.exchange(true, std::memory_order_acq_rel))
        return std::nullopt;

    // With slots 0 and 1, an active slot of 0 gives 1 and an active slot of 1 gives 0. The relaxed
    // load is enough because the exchange above already ordered it.
    const int32_t inactive = 1 - activeSlot_.load(std::memory_order_relaxed);
    pipeline_.lutSlot(inactive) = lut;
    const uint64_t id = nextSubmissionId_;
    // The id is written before the command is pushed, since the worker may read it as soon as the
    // command is in the ring.
    slotSubmissionIds_[inactive] = id;

    MsgSetStageBits message;
    message.bits = bits;
    message.lutSlot = inactive;
    message.switchLutSlot = 1;
    if (!commandSender_.trySend(RuntimeCommand(message))) {
        // No switch will follow, so the flag is given back here. nextSubmissionId_ has not
        // advanced, and the next attempt uses the same id.
        submissionInFlight_.store(false, std::memory_order_release);
        return std::nullopt;
    }
    ++nextSubmissionId_;
    return id;
}

// ---- The thread ----

void MathProcessor::run()
{
    initWorker();

    // A prompt status counts as work only while the status ring has room; otherwise a full ring
    // that nobody drains would keep the worker from sleeping.
    const auto hasWork = [this] {
        return (promptStatus_ && mathStatus_.sizeApprox() < mathStatus_.capacity()) || !mathCommands_.empty()
            || !eqUpdates_.empty() || !inputFrames_.empty();
    };
    while (!stopping()) {
        mathCommands_.popBatch(kCommandsPerWake, [this](RuntimeCommand& command) { handleCommand(command); });
        // A Stop command in the batch just handled takes effect here, before any more frames are
        // computed.
        if (stopping())
            break;

        popEqUpdates();

        inputFrames_.popBatch(kFramesPerWake, [this](InputFrame& frame) {
            if (const std::optional<ForceStageResult> result = processFrame(frame))
                pushForceFrame(frame, *result);
        });

        // The second branch sends a requested status ahead of its period, for example after a
        // frame in this pass configured the rate.
        if (statusGate_.due(timing_.clock()))
            publishStatus();
        else if (promptStatus_ && mathStatus_.sizeApprox() < mathStatus_.capacity())
            publishStatus();

        if (mathDoorbell_.wait(kDoorbellStopFlag, &control_.stopRequested, hasWork,
                               waitWithoutTimeout_ ? Doorbell::kNoTimeout : kRecheckMs))
            break;
    }

    discardQueued();
    // A discarded switch command will never release the flag, and without this every later
    // submitLut would be refused.
    submissionInFlight_.store(false, std::memory_order_release);
    pushFinalFrame();
}

// Runs on the worker thread at each start. Drop totals and the active submission id are not reset,
// so they carry over from an earlier run.
void MathProcessor::initWorker()
{
    frameStep_.restart();
    promptStatus_ = false;
    pipeline_.initWorker();
    publishLutApplyState();
    statusGate_.restart(timing_.clock());
}

void MathProcessor::discardQueued()
{
    mathCommands_.popBatch(kCommandsPerWake, [](RuntimeCommand&) {});
    eqUpdates_.popBatch(kEqUpdatesPerWake, [](EqUpdate&) {});
    inputFrames_.popBatch(kFramesPerWake, [](InputFrame&) {});
}

// ---- Commands ----

void MathProcessor::handleCommand(const RuntimeCommand& command)
{
    switch (command.kind()) {
    case CmdKind::SetParams:
        if (pipeline_.applyParams(*command.asSetParams()).eqCutChanged) {
            // Set before publishing, so the record carries the flag and the request survives a
            // full status ring.
            promptStatus_ = true;
            publishStatus();
        }
        break;
    case CmdKind::SetStageBits: handleStageBits(*command.asStageBits()); break;
    case CmdKind::Stop: control_.requestStop(); break;
    case CmdKind::SetStaleDataPolicy: pipeline_.setStaleTimeoutMs(command.asStaleDataPolicy()->policy.timeoutMs); break;
    default: break;
    }
}

void MathProcessor::handleStageBits(const MsgSetStageBits& message)
{
    // Unknown bits are masked off here because the command is applied without the validity check
    // that submitLut makes.
    pipeline_.setStageBits(StageBits{message.bits.bits & StageBits::kAll});
    if (message.switchLutSlot == 1 && (message.lutSlot == 0 || message.lutSlot == 1)) {
        // Relaxed is enough: the release store below publishes the new slot to the UI thread. The
        // pipeline must have switched before that store too, or the UI thread could overwrite a
        // table still being read.
        activeSlot_.store(message.lutSlot, std::memory_order_relaxed);
        pipeline_.setActiveLutSlot(message.lutSlot);
        activeSubmissionId_ = slotSubmissionIds_[message.lutSlot];
        // Release: the UI thread may write the other slot from now on.
        submissionInFlight_.store(false, std::memory_order_release);
    }
    publishLutApplyState();
}

// ---- EQ updates ----

void MathProcessor::popEqUpdates()
{
    // The newest topology of this wake, then the newest gains that came after it: a topology
    // carries its own gains, so older gains-only updates would be overwritten anyway.
    topologySlot_.reset();
    gainsSlot_.reset();
    eqUpdates_.popBatch(kEqUpdatesPerWake, [this](EqUpdate& update) {
        if (update.kind == EqUpdateKind::GainsOnly) {
            gainsSlot_ = update;
        } else {
            topologySlot_ = update;
            // With gains A, topology B and gains C queued in that order, A is dropped here, then B
            // and C are applied.
            gainsSlot_.reset();
        }
    });
    if (topologySlot_)
        applyEqUpdate(*topologySlot_);
    if (gainsSlot_)
        applyEqUpdate(*gainsSlot_);
}

void MathProcessor::applyEqUpdate(const EqUpdate& update)
{
    // Only a layout the EQ engine installed is reported: a refused one changed nothing.
    if (!pipeline_.applyEqUpdate(update))
        return;
    // Raised only around this one publish, so periodic records do not report the same update
    // again.
    eqApplied_ = true;
    publishStatus();
    eqApplied_ = false;
}

// ---- Frames ----

std::optional<ForceStageResult> MathProcessor::processFrame(const InputFrame& frame)
{
    MathFrameStep::Outcome step = frameStep_.process(frame);
    // Only requested here; the loop publishes after the whole batch of frames.
    if (step.rateConfigured)
        promptStatus_ = true;
    return std::move(step.force);
}

void MathProcessor::pushForceFrame(const InputFrame& input, const ForceStageResult& result)
{
    ForceFrame frame;
    frame.time = static_cast<uint64_t>(input.forceReceiptNs);
    frame.epoch = frameStep_.sourceEpoch();
    frame.discontinuity = result.discontinuity;
    frame.lutSubmissionId = activeSubmissionId_;
    frame.lutOn = pipeline_.stageBits().has(StageBits::Lut) ? 1 : 0;
    frame.rawForce = result.rawForce;
    frame.force = result.force;
    pushFrame(frame);
}

void MathProcessor::pushFinalFrame()
{
    // The wheel's last instruction from the pipeline is zero force.
    ForceFrame frame;
    // No input frame stands behind this one, so its time comes from the worker's clock, the same
    // time base as the input frames.
    frame.time = static_cast<uint64_t>(timing_.clock());
    frame.epoch = frameStep_.sourceEpoch();
    frame.discontinuity = 1;
    frame.lutSubmissionId = activeSubmissionId_;
    frame.lutOn = pipeline_.stageBits().has(StageBits::Lut) ? 1 : 0;
    pushFrame(frame);
}

void MathProcessor::pushFrame(const ForceFrame& frame)
{
    // The two rings fail independently: a full UI ring costs a display sample but does not keep
    // the force from the device.
    if (!uiForceFrames_.tryPush(frame))
        ++uiDrops_;
    if (!deviceForceFrames_.tryPush(frame))
        ++deviceDrops_;
    // Rung even when the push failed, so that the device worker wakes and drains its full ring.
    deviceDoorbell_.ring();
}

// ---- Status ----

void MathProcessor::publishStatus()
{
    const bool crashHold = pipeline_.refreshCrashHold();
    MathStatus status;
    // Both drop counts are running totals, so a status record lost to a full ring loses no drops;
    // the next one includes them.
    status.wheelCommandQueueDrops = deviceDrops_;
    status.displaySamplesSkipped = uiDrops_;
    status.eqApplied = eqApplied_ ? 1 : 0;
    status.promptStatus = promptStatus_ ? 1 : 0;
    status.crashHold = crashHold ? 1 : 0;
    // A full ring drops the record; a prompt status stays requested and is retried next pass.
    if (mathStatus_.tryPush(status))
        promptStatus_ = false;
}

void MathProcessor::publishLutApplyState()
{
    // Id and LUT bit are published as one value, so a reader can match the id returned by
    // submitLut with the state in force.
    lutApplyState_.publish(LutApplyState{activeSubmissionId_, pipeline_.stageBits().has(StageBits::Lut)});
}

} // namespace fp
