/*
 * Runs the thread that drives the force-feedback device. Each round handles queued commands, looks
 * for an emergency stop, applies the newest force frame and then waits on the doorbell. The output
 * state in current_ decides whether a frame's force may reach the wheel, and it turns On only
 * after a zero write that succeeded. Changes that make older frames unusable move barrierTimeNs_
 * forward and, while the output is on, restart the fade. On the way out the thread discards queued
 * entries, writes zero and shuts the device down.
 */
#include "runtime/device/device_driver_worker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/core/logger.h"
#include "runtime/core/gen_param_types.h"
#include "runtime/threads/cpu_plan.h"
#include "runtime/threads/realtime_thread.h"

namespace fp {
namespace {

// The GUID text as DeviceStatus stores it: at most 63 characters, zero-padded.
void storeWantedDevice(char (&out)[64], const std::string& text)
{
    // Zeroed in full because applySettings compares all 64 bytes: leftovers behind a shorter text
    // would look like another device. A text of 80 characters keeps its first 63.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, text.data(), std::min(text.size(), sizeof out - 1));
}

// Disarms the emergency record however the worker's loop ends, so a crash afterwards never rings
// a doorbell that may already be gone.
class EmergencyArming
{
public:
    EmergencyArming(EmergencyForceStop& emergency, Doorbell& doorbell)
        : emergency_(emergency)
    {
        emergency_.arm(&doorbell);
    }
    ~EmergencyArming() { disarm(); }
    EmergencyArming(const EmergencyArming&) = delete;
    EmergencyArming& operator=(const EmergencyArming&) = delete;

    // Takes effect once: run() calls it after the device shutdown, and the destructor then finds
    // nothing left to do.
    void disarm()
    {
        if (std::exchange(armed_, false))
            emergency_.disarm();
    }

private:
    EmergencyForceStop& emergency_;
    bool armed_ = true;
};

} // namespace

DeviceDriverWorker::DeviceDriverWorker(ForceFrameRing& forceFrames, CommandRing& commands,
                                       WheelSampleRing& wheelSamples, UiSnapshot<DeviceStatus>& status,
                                       EmergencyForceStop& emergency, std::unique_ptr<FfbDevice> device,
                                       Doorbell& doorbell, platform::Clock& clock, bool waitWithoutTimeout)
    : waitWithoutTimeout_(waitWithoutTimeout)
    , forceFrames_(forceFrames)
    , commands_(commands)
    , wheelSamples_(wheelSamples)
    , status_(status)
    , emergency_(emergency)
    , doorbell_(doorbell)
    , device_(std::move(device))
    , clock_(clock)
{
    control_.doorbell = &doorbell_;
}

DeviceDriverWorker::~DeviceDriverWorker()
{
    stop();
    // The thread would touch the device after it is gone.
    if (control_.thread.joinable())
        endProcessForUnsafeStop();
    device_.reset();
}

bool DeviceDriverWorker::start(int cpuIndex, platform::NativeWindow cooperativeWindow,
                               const platform::CpuTopologySource& topology)
{
    Logger::instance().logFormatted(kLogDebug, QString(), "device driver tries to start");
    // A thread from an earlier start has to end first, since both would use the device, the
    // consumer side of the rings and the same unlocked members.
    stop();
    // A null window keeps the one known so far.
    if (cooperativeWindow != nullptr)
        cooperativeWindow_ = cooperativeWindow;
    control_.cpu = chooseWorkerCpu(cpuIndex, WorkerSlot::DeviceDriver, topology);
    control_.launch([this] { runRealtimeWorker(control_, {"device driver", WorkerExitOrder::RevertThenExit}, [this] { run(); }); });
    return true;
}

void DeviceDriverWorker::stop()
{
    control_.stop(kDeviceDriverStopTexts);
}

void DeviceDriverWorker::setDeviceListCallback(FfbDevice::DeviceListCallback callback)
{
    device_->setDeviceListCallback(std::move(callback));
}

// Writes without a lock, so it is meant for the time when no thread runs. A running worker takes a
// new window through the SetCooperativeWindow command.
void DeviceDriverWorker::setCooperativeWindow(platform::NativeWindow window)
{
    cooperativeWindow_ = window;
}

FfbWriteRecordRing& DeviceDriverWorker::writeRecordRing()
{
    return device_->writeRecordRing();
}

// ---- The thread ----

void DeviceDriverWorker::run()
{
    resetForThreadStart();
    // The wheel is opened and put to zero before any command or frame is looked at, and the result
    // is published so that the first status shows whether that zero was confirmed.
    device_->initialize(cooperativeWindow_);
    barrierTimeNs_ = clock_.nowNs();
    zeroWrite();
    publishStatus();
    EmergencyArming arming(emergency_, doorbell_);

    const auto stopping = [this] { return control_.stopRequested.load(std::memory_order_acquire) != 0; };
    while (!stopping()) {
        // Once a stop is requested, the rest of the batch is dropped unhandled.
        commands_.popBatch(kCommandsPerWake, [&](RuntimeCommand& command) {
            if (!stopping())
                handleCommand(command);
        });
        // Checked between commands and frames, so that after a request seen here no queued frame
        // can put a force back on the wheel.
        if (emergency_.isRequested()) {
            emergencyStop();
            break;
        }
        drainForceFrames();
        // The predicate names the work that needs another round, including entries left behind by
        // a full batch, for which nobody rings again. The time-out makes the loop look again even
        // without a ring.
        const bool stopSeen = doorbell_.wait(
            kDoorbellStopFlag, &control_.stopRequested,
            [this] { return !commands_.empty() || !forceFrames_.empty() || emergency_.isRequested(); },
            waitWithoutTimeout_ ? Doorbell::kNoTimeout : kRecheckMs);
        if (stopSeen)
            break;
    }

    // Has to come before the shutdown, because finishing a count takes the statistics out of the
    // device.
    if (counting_) {
        finishCount(ForceCountState::StoppedByChange);
        publishStatus();
    }
    discardQueued();
    // The stop can overtake the math processor's final zero frame, which was just discarded: the
    // wheel's last update must be zero all the same, not the last game force it was given.
    device_->rewriteZero();
    device_->shutdown();
    arming.disarm();
}

// A restarted thread begins with default status, no pending enable and a fresh fade. The expected
// LUT pair and the last epoch are not reset here; they carry over from the previous run.
void DeviceDriverWorker::resetForThreadStart()
{
    current_ = DeviceStatus{};
    lastPublished_ = DeviceStatus{};
    published_ = false;
    enablePending_ = false;
    enablePendingStamp_ = 0;
    nextZeroRefreshNs_ = 0;
    fade_ = ForceFadeIn{};
}

void DeviceDriverWorker::emergencyStop()
{
    // Both always: a failed zero write may still leave a stop that takes the force off.
    const bool zeroed = device_->rewriteZero();
    const bool stopped = device_->stopEffect();
    // One success is enough. If both failed, the request stays unacknowledged.
    if (zeroed || stopped)
        emergency_.acknowledge();
}

void DeviceDriverWorker::discardQueued()
{
    commands_.popBatch(kCommandsPerWake, [](RuntimeCommand&) {});
    forceFrames_.popBatch(kForceFramesPerWake, [](ForceFrame&) {});
}

// ---- Output state ----

void DeviceDriverWorker::zeroWrite()
{
    // Records whether the wheel accepted a zero, and completes a pending enable. Callers make sure
    // the output is not On, because either result would otherwise take it back to a held state.
    const bool ok = device_->rewriteZero();
    current_.outputState = ok ? OutputState::HeldConfirmed : OutputState::HeldUnconfirmed;
    if (!ok)
        ++zeroWriteFailures_;
    if (enablePending_ && ok) {
        // The wheel is known to be at zero: only now may the output come on.
        current_.outputAckStamp = enablePendingStamp_;
        enablePending_ = false;
        current_.outputState = OutputState::On;
        // Frames made up to now belong to the held output, and the force starts from the zero just
        // written, so it has to be faded in.
        barrierTimeNs_ = clock_.nowNs();
        fade_.restart(ForceFadeIn::kEnableNs);
    }
}

void DeviceDriverWorker::deviceChanged()
{
    // Frames made for the device as it was are cut off in every output state.
    barrierTimeNs_ = clock_.nowNs();
    // An output that is on stays on and fades in again; a zero write here would turn it into a
    // held one.
    if (current_.outputState == OutputState::On) {
        fade_.restart(ForceFadeIn::kChangeNs);
        return;
    }
    current_.outputState = OutputState::HeldUnconfirmed;
    // Tries until one write succeeds, up to the limit. With an enable pending, a success moves the
    // state on to On, which ends the loop as well.
    for (int i = 0; i < kDeviceChangeZeroWrites && current_.outputState == OutputState::HeldUnconfirmed; ++i)
        zeroWrite();
}

void DeviceDriverWorker::checkGeneration(uint64_t before)
{
    // Callers take the generation before a device call that may rebind the wheel. A different
    // number afterwards means that the zero confirmed earlier and the queued frames belong to the
    // former device.
    if (device_->generation() != before)
        deviceChanged();
}

void DeviceDriverWorker::publishStatus()
{
    current_.deviceState = static_cast<int32_t>(device_->status());
    current_.deviceGeneration = device_->generation();
    current_.writeFailures = device_->counter() + zeroWriteFailures_;
    // An unchanged status is not sent again. published_ lets the first one of a run through even
    // when it equals the defaults in lastPublished_.
    if (published_ && current_ == lastPublished_)
        return;
    status_.publish(current_);
    lastPublished_ = current_;
    published_ = true;
}

// ---- Force frames ----

void DeviceDriverWorker::drainForceFrames()
{
    ForceFrame newest;
    // Each frame overwrites the one before, so only the last of the batch is applied.
    const std::size_t n = forceFrames_.popBatch(kForceFramesPerWake, [&](ForceFrame& frame) { newest = frame; });
    if (n == 0)
        return;
    const FrameOutcome outcome = applyFrame(newest);
    if (!counting_)
        return;
    // A batch leads to one outcome however many frames it held: 5 popped frames add 5 received, 4
    // coalesced and 1 to a single outcome counter.
    forceCount_.framesReceived += n;
    forceCount_.framesCoalesced += n - 1;
    // The frame's own force was not offered to the device: the output was held, the frame was too
    // old, or its LUT did not match.
    if (!outcome.written) {
        ++forceCount_.framesNotWritten;
        return;
    }
    switch (outcome.result) {
    case ForceWriteResult::Skipped: ++forceCount_.writesSkipped; break;
    case ForceWriteResult::Written: ++forceCount_.writesWritten; break;
    case ForceWriteResult::NotWritten: ++forceCount_.writesNotWritten; break;
    }
}

DeviceDriverWorker::FrameOutcome DeviceDriverWorker::applyFrame(const ForceFrame& frame)
{
    FrameOutcome outcome;
    const uint64_t generationBefore = device_->generation();
    if (current_.outputState == OutputState::On) {
        if (static_cast<int64_t>(frame.time) <= barrierTimeNs_)
            return outcome; // made before the last change: not even a status publish
        // Both the submission and the on flag must equal what applySettings stored last. If the
        // settings expect submission 8, a frame shaped by 7 puts zero on the wheel, and the first
        // frame with 8 starts a fade from there.
        if (frame.lutSubmissionId == expectedLutSubmissionId_ && frame.lutOn == expectedLutOn_) {
            outcome.result = writeForce(frame, generationBefore);
            outcome.written = true;
        } else {
            // Shaped by a table the device settings do not expect yet: never let it reach the wheel.
            device_->setForce(0.0, 0.0);
            fade_.restart(ForceFadeIn::kChangeNs);
        }
    } else {
        // While held, a frame only triggers another zero write, which is also a chance for a
        // pending enable to complete.
        zeroWrite();
    }
    checkGeneration(generationBefore);
    publishStatus();
    return outcome;
}

ForceWriteResult DeviceDriverWorker::writeForce(const ForceFrame& frame, uint64_t generationBefore)
{
    // A new epoch restarts the fade, but a frame marked as a discontinuity goes out without a ramp
    // and leaves lastEpoch_ alone. If epoch 4 opens with such a frame after epoch 3, the fade
    // starts at the first unmarked frame of epoch 4.
    if (frame.discontinuity == 0 && frame.epoch != lastEpoch_) {
        fade_.restart(ForceFadeIn::kChangeNs);
        lastEpoch_ = frame.epoch;
    }
    const bool ramping = frame.discontinuity == 0 && fade_.running();
    ForceFadeIn::Step step;
    if (ramping)
        step = fade_.next(clock_.nowNs());
    // NaN and infinity become 0. The clamp comes before the fade: a force of 1.4 at factor 0.5 is
    // sent as 0.5, not 0.7.
    const double force = std::isfinite(frame.force) ? std::clamp(frame.force, -1.0, 1.0) : 0.0;
    const ForceWriteResult result = device_->setForce(frame.rawForce, force * step.factor);
    // The step counts only if the same device took the frame. After a failed write or a rebind it
    // stays uncommitted, so the ramp does not advance for a force the wheel never got.
    if (ramping && result != ForceWriteResult::NotWritten && device_->generation() == generationBefore)
        fade_.commit(step);
    return result;
}

// ---- Commands ----

void DeviceDriverWorker::handleCommand(const RuntimeCommand& command)
{
    const CmdKind kind = command.kind();
    // After a crash only the torque test is answered, and it is refused.
    if (emergency_.isRequested() && kind != CmdKind::TorqueTest)
        return;

    switch (kind) {
    case CmdKind::SetParams: handleParams(*command.asSetParams()); break;
    case CmdKind::Stop: control_.requestStop(); break;
    case CmdKind::DeviceSettings: applySettings(command.asDeviceSettings()->settings); break;
    case CmdKind::SetOutputEnabled: setOutputEnabled(command.asOutputEnabled()->enable, command.stamp()); break;
    case CmdKind::CheckDevice: checkDevice(); break;
    case CmdKind::RefreshDeviceList: {
        const uint64_t before = device_->generation();
        device_->refreshDeviceList();
        checkGeneration(before);
        break;
    }
    case CmdKind::TorqueTest: runTorqueTest(*command.asTorqueTest()); break;
    case CmdKind::SetCooperativeWindow: {
        cooperativeWindow_ = reinterpret_cast<platform::NativeWindow>(
            static_cast<uintptr_t>(command.asCooperativeWindow()->window));
        const uint64_t before = device_->generation();
        device_->setCooperativeWindow(cooperativeWindow_);
        checkGeneration(before);
        break;
    }
    case CmdKind::SetForceCount: setForceCount(command.asForceCount()->action); break;
    default:
        logCritical("There is an unknown command to device driver type CmdKind: {}", static_cast<uint16_t>(kind));
        break;
    }

    // Kinds that the switch only logged, such as 2 and 7, are acknowledged too, while commands
    // dropped after a crash return earlier and are not. The maximum keeps the number from going
    // back: after 12, a command with stamp 0 leaves 12.
    if (isDeviceCommandKind(static_cast<uint16_t>(kind)))
        current_.lastCommandStamp = std::max(current_.lastCommandStamp, command.stamp());
    publishStatus();
}

void DeviceDriverWorker::handleParams(const MsgSetParams& message)
{
    // The count comes with the message, so it is limited to the array before it is used as a
    // bound.
    const int count = std::min<int>(message.count, kMsgSetParamsCapacity);
    for (int i = 0; i < count; ++i) {
        const MsgSetParams::Entry& entry = message.entries[i];
        // Null when the value is of another type. Without a stamp the answer could not be matched
        // to its request, so none is sent.
        const uint64_t* requestStamp = std::get_if<uint64_t>(&entry.value);
        switch (entry.key) {
        case GEN_WHEEL_SAMPLE_AVERAGED:
            if (requestStamp != nullptr)
                averagedSample(*requestStamp);
            else
                logWarning("Ignoring wheel sample command without a request ID");
            break;
        case GEN_WHEEL_POSITION:
            if (requestStamp != nullptr)
                singleRead(*requestStamp);
            break;
        default:
            logCritical("There is an unknown command to device driver type GenParamTypes: {}", entry.key);
            break;
        }
    }
}

void DeviceDriverWorker::applySettings(const DeviceSettings& settings)
{
    char wanted[64];
    storeWantedDevice(wanted, settings.wantedDevice);
    // current_ still holds the previous device here. A running count is closed before the switch,
    // while the statistics are still those of the old wheel; the numbers of a finished one are
    // cleared.
    if (std::memcmp(wanted, current_.wantedDevice, sizeof wanted) != 0) {
        // Counts belong to one wheel.
        if (counting_)
            finishCount(ForceCountState::StoppedByChange);
        else
            clearCountBlock();
    }

    // Compared before the members take the new values. From then on applyFrame turns away frames
    // shaped by the previous table.
    const bool lutChanged =
        settings.lutSubmissionId != expectedLutSubmissionId_ || settings.lutOn != expectedLutOn_;
    expectedLutSubmissionId_ = settings.lutSubmissionId;
    expectedLutOn_ = settings.lutOn;

    const uint64_t before = device_->generation();
    device_->setWantedDevice(settings.wantedDevice, settings.forceRebind != 0);
    const bool invertChanged = device_->setInvert(settings.invert == 1);
    std::memcpy(current_.wantedDevice, wanted, sizeof wanted);

    // Without the zero the wheel would keep its last force, made with the old table or the old
    // direction, until a new frame arrives. The barrier cuts off the frames already queued.
    if (lutChanged || invertChanged) {
        if (current_.outputState == OutputState::On) {
            device_->zeroForce();
            fade_.restart(ForceFadeIn::kChangeNs);
        }
        barrierTimeNs_ = clock_.nowNs();
    }
    checkGeneration(before);
}

void DeviceDriverWorker::setOutputEnabled(uint8_t enable, uint64_t stamp)
{
    if (enable == 0) {
        // Cancelled first, or the zero write below would complete the old enable and switch the
        // output on again.
        enablePending_ = false;
        current_.outputState = OutputState::HeldUnconfirmed;
        // Acknowledged whether or not the zero write succeeds; the output state tells if the zero
        // is confirmed.
        current_.outputAckStamp = stamp;
        barrierTimeNs_ = clock_.nowNs();
        fade_.finish();
        zeroWrite();
    } else if (current_.outputState == OutputState::On) {
        // Already on: acknowledged at once, with no new ramp.
        current_.outputAckStamp = stamp;
    } else {
        // Comes on with the first confirmed zero write: this one, or a later refresh.
        enablePending_ = true;
        // Held back until the output is really on. A second enable arriving before that replaces
        // the stamp.
        enablePendingStamp_ = stamp;
        zeroWrite();
    }
}

void DeviceDriverWorker::checkDevice()
{
    if (device_->status() != FfbDeviceState::Ready) {
        const uint64_t before = device_->generation();
        device_->handleNotReady();
        checkGeneration(before);
    }
    const int64_t now = clock_.nowNs();
    // Repeats the zero while held, at most once per kZeroRefreshNs however often the check
    // arrives. This lets a pending enable complete even when no frames come.
    if (current_.outputState != OutputState::On && now >= nextZeroRefreshNs_) {
        nextZeroRefreshNs_ = now + kZeroRefreshNs;
        zeroWrite();
    }
}

void DeviceDriverWorker::runTorqueTest(const MsgTorqueTest& test)
{
    // Set before the conditions are tested, so that a refusal carries its request's stamp as well.
    current_.testStamp = test.stamp;
    if (emergency_.isRequested() || current_.outputState != OutputState::HeldConfirmed
        || device_->status() != FfbDeviceState::Ready) {
        current_.testResult = TorqueTestResult::Refused;
        return;
    }
    // The test moves the wheel, so the earlier zero no longer counts as confirmed until the write
    // after the test succeeds.
    current_.outputState = OutputState::HeldUnconfirmed;
    const uint64_t before = device_->generation();
    // Gets both stop flags because this thread's loop cannot look at them until the call returns.
    device_->runTest(static_cast<double>(test.amplitude), static_cast<int32_t>(test.waveform),
                     static_cast<int64_t>(test.seconds), &control_.stopRequested, &emergency_.requested);
    // Done means that the device was still the same one and ready after the test.
    const bool unchanged = device_->generation() == before && device_->status() == FfbDeviceState::Ready;
    current_.testResult = unchanged ? TorqueTestResult::Done : TorqueTestResult::Failed;
    barrierTimeNs_ = clock_.nowNs();
    zeroWrite();
    checkGeneration(before);
}

void DeviceDriverWorker::setForceCount(uint8_t action)
{
    if (action == static_cast<uint8_t>(ForceCountAction::Start)) {
        // A second Start leaves the running count as it is.
        if (counting_)
            return;
        device_->startStats();
        forceCount_ = ForceCount{};
        forceCount_.startTimeNs = clock_.nowNs();
        counting_ = true;
        // Also sets the state to None, so Counting has to be set after it.
        clearCountBlock();
        current_.forceCountState = ForceCountState::Counting;
    } else if (action == static_cast<uint8_t>(ForceCountAction::StopAndPublish)) {
        if (counting_)
            finishCount(ForceCountState::StoppedByCommand);
    }
}

// The live counters reach the status only here. While a count runs, the published block shows
// Counting with zeros.
void DeviceDriverWorker::finishCount(ForceCountState state)
{
    current_.forceCountState = state;
    // Limited to zero before the conversion, since a negative difference would become a huge
    // unsigned number.
    current_.forceCountElapsedNs = static_cast<uint64_t>(std::max<int64_t>(0, clock_.nowNs() - forceCount_.startTimeNs));
    current_.framesReceived = forceCount_.framesReceived;
    current_.framesCoalesced = forceCount_.framesCoalesced;
    current_.framesNotWritten = forceCount_.framesNotWritten;
    current_.writesSkipped = forceCount_.writesSkipped;
    current_.writesWritten = forceCount_.writesWritten;
    current_.writesNotWritten = forceCount_.writesNotWritten;
    current_.deviceStats = device_->takeStats();
    counting_ = false;
}

void DeviceDriverWorker::clearCountBlock()
{
    current_.forceCountState = ForceCountState::None;
    current_.forceCountElapsedNs = 0;
    current_.framesReceived = 0;
    current_.framesCoalesced = 0;
    current_.framesNotWritten = 0;
    current_.writesSkipped = 0;
    current_.writesWritten = 0;
    current_.writesNotWritten = 0;
    current_.deviceStats = FfbDeviceStats{};
}

// ---- Wheel samples ----

void DeviceDriverWorker::averagedSample(uint64_t requestStamp)
{
    WheelSample sample;
    sample.time = clock_.nowNs();
    sample.requestStamp = requestStamp;
    const uint64_t before = device_->generation();
    // Only a wheel held at a confirmed zero gives a position that the force does not move.
    const bool armed = current_.outputState == OutputState::HeldConfirmed;
    double sum = 0.0;
    bool failed = false;
    if (armed) {
        // One missing or non-finite read ends the loop and spoils the whole sample; sampleCount
        // still tells how many reads succeeded before it.
        for (int i = 0; i < kAveragedReads; ++i) {
            const std::optional<double> position = device_->readWheelPosition();
            if (!position || !std::isfinite(*position)) {
                failed = true;
                break;
            }
            sum += *position;
            ++sample.sampleCount;
            // The thread sleeps here after each good read, the last one included, and handles no
            // commands or frames meanwhile.
            clock_.sleepUntilNs(clock_.nowNs() + kAveragedReadGapNs);
        }
    }
    const bool moved = device_->generation() != before;
    if (moved)
        deviceChanged();
    // A device change during the reads would mix two wheels into one mean, so it makes the sample
    // invalid. Reads of 0.1, 0.2 and 0.3 on one wheel would give 0.2.
    sample.valid = armed && !failed && !moved ? 1 : 0;
    sample.position = sample.valid != 0 ? sum / sample.sampleCount : 0.0;
    sample.single = 0;
    if (!wheelSamples_.tryPush(sample))
        Logger::instance().logFormatted(kLogDebug, QString(), "Dropping device sample: UI buffer full");
}

void DeviceDriverWorker::singleRead(uint64_t requestStamp)
{
    // Unlike the averaged sample this needs no held output, so the position can be read while a
    // force acts on the wheel.
    const uint64_t before = device_->generation();
    const std::optional<double> position = device_->readWheelPosition();
    const uint64_t after = device_->generation();
    if (after != before)
        deviceChanged();
    WheelSample sample;
    sample.time = clock_.nowNs();
    sample.requestStamp = requestStamp;
    // A position outside the range is rejected, not clamped: 1.02 gives an invalid sample with
    // position 0 and count 0.
    const bool valid = after == before && position && std::isfinite(*position) && *position >= -1.0 && *position <= 1.0;
    sample.valid = valid ? 1 : 0;
    sample.position = valid ? *position : 0.0;
    sample.sampleCount = valid ? 1 : 0;
    sample.single = 1;
    wheelSamples_.tryPush(sample); // a full ring drops it: the next request asks again
}

} // namespace fp
