/*
 * Carries the UI's requests to the workers' rings and brings their results back on a timer. Most
 * requests wait in a slot of their own, where a newer one replaces an older one; flushPending
 * moves the slots into the rings at once if there is room, and each drain tries again. Parameters
 * take another path: bindings rebuild the whole set whenever the flush timer fires. Device
 * commands all pass through enqueueDeviceCommand, whose numbers let a later status or sample be
 * matched to its request. Slots and copies have no lock, so the calls belong on the one thread
 * that owns the math command sender.
 */
#include "runtime/engine/runtime_controller.h"

#include <algorithm>
#include <climits>

#include "app/core/logger.h"
#include "runtime/core/gen_param_types.h"

using fp::CmdKind;
using fp::InputControlCmd;
using fp::InputControlKind;
using fp::RuntimeCommand;
using vantorel::recording::PlaybackCommand;

RuntimeController::RuntimeController(fp::RunTimeBuffers& buffers, fp::MathCommandSender& mathCommands,
                                     fp::IInputWakeSignal* inputWake, fp::FfbWriteRecordRing* writeRecords,
                                     QObject* parent, fp::ControllerTimer::Factory timers)
    : QObject(parent)
    , mathDoorbell_(buffers.mathDoorbell)
    , deviceDoorbell_(buffers.deviceDoorbell)
    , mathCommands_(mathCommands)
    , eqUpdates_(buffers.eqUpdates)
    , deviceCommands_(buffers.deviceCommands)
    , uiForceFrames_(buffers.uiForceFrames)
    , mathStatus_(buffers.mathStatus)
    , underOversteer_(buffers.underOversteer)
    , uiTelemetry_(buffers.uiTelemetry)
    , inputStats_(buffers.inputStats)
    , deviceStatus_(buffers.deviceStatus)
    , lutApplyState_(buffers.lutApplyState)
    , wheelSamples_(buffers.wheelSamples)
    , inputControl_(buffers.inputControl)
    , inputWake_(inputWake)
    , writeRecords_(writeRecords)
{
    // Qt can carry these types through queued connections only once they are registered.
    qRegisterMetaType<RuntimeDrainResult>("RuntimeController::RuntimeDrainResult");
    qRegisterMetaType<RuntimeUiSummary>("RuntimeController::RuntimeUiSummary");

    if (!timers)
        timers = &fp::ControllerTimer::createQtTimer;
    // Both timers are only prepared here: scheduleParamsFlush starts this one, startDrainTimer the
    // other.
    flushTimer_ = timers(fp::ControllerTimer::Mode::SingleShot, [this] { flushParams(); });
    flushTimer_->setIntervalMs(static_cast<int>(flushIntervalMs_));
    drainTimer_ = timers(fp::ControllerTimer::Mode::Repeating, [this] { onDrainTick(); });
    drainTimer_->setIntervalMs(static_cast<int>(drainIntervalMs_));

    if (!mathCommands_.onOwnerThread())
        logCritical("RuntimeController built on a thread other than the UI thread: its math commands will be refused");
}

// Timers go first so that no tick reaches a half-destroyed controller; the pending commands and
// the bindings are released with the members.
RuntimeController::~RuntimeController()
{
    drainTimer_.reset();
    flushTimer_.reset();
}

void RuntimeController::setParamBindings(std::vector<ParamBinding> bindings)
{
    // New bindings count as already sent: nothing goes out until scheduleParamsFlush or
    // flushParamsNow is called. A flush timer still running for the old list is harmless, as its
    // tick finds paramsDirty_ false.
    bindings_ = std::move(bindings);
    paramsDirty_ = false;
    if (bindings_.empty())
        flushTimer_->stop();
}

void RuntimeController::scheduleParamsFlush()
{
    if (bindings_.empty())
        return;
    paramsDirty_ = true;
    flushTimer_->start(); // a running timer restarts, so a burst of changes gives one flush
}

bool RuntimeController::flushParamsNow()
{
    // Stopping the timer keeps a scheduled flush from sending the same set twice. Setting the
    // dirty flag sends the set even when nothing has changed. False means either no bindings or a
    // full ring, and in the second case a retry is already scheduled.
    flushTimer_->stop();
    paramsDirty_ = true;
    return flushParams();
}

bool RuntimeController::flushParams()
{
    if (bindings_.empty() || !paramsDirty_)
        return false;

    // Always the complete set, never a difference: a message that met a full ring is rebuilt
    // from the bindings' values of the retry's moment.
    fp::MsgSetParams message;
    for (const ParamBinding& binding : bindings_) {
        if (binding)
            binding(message);
    }
    const bool queued = mathCommands_.trySend(RuntimeCommand(message));
    // On a full ring the dirty flag stays set and the single-shot timer is started again, so the
    // retries go on at the flush interval until the message is taken. The signal reports each
    // attempt, failed ones included.
    if (queued)
        paramsDirty_ = false;
    else
        flushTimer_->start();
    emit runtimeParamsFlushed(queued);
    return queued;
}

void RuntimeController::applyStageBits(fp::StageBits bits)
{
    fp::MsgSetStageBits stages;
    stages.bits = bits;
    stages.switchLutSlot = 0;
    // Replaces a request that is still waiting: with the ring full, bits A followed by bits B send
    // only B.
    pendingStages_.emplace(stages);
    flushPending();
}

// Withdraws only what is still in the slot; stage bits already in the ring will reach the math
// processor.
void RuntimeController::discardPendingStages()
{
    pendingStages_.reset();
}

bool RuntimeController::setStaleDataPolicy(fp::StaleDataPolicy policy)
{
    // Clamped before it is copied into both messages, so the math processor and the input worker
    // get the same timeout. Their slots empty independently, so one may have the new policy a
    // little before the other. The return value means accepted, not delivered.
    policy.timeoutMs = fp::clampStaleTimeoutMs(policy.timeoutMs);
    fp::MsgSetStaleDataPolicy message;
    message.policy = policy;
    pendingStaleDataPolicy_.emplace(message);

    InputControlCmd command;
    command.kind = InputControlKind::StaleDataPolicy;
    command.policy = policy;
    pendingInputPolicy_ = std::move(command);

    flushPending();
    return true;
}

bool RuntimeController::pushEqUpdate(const fp::EqUpdate& update)
{
    // EQ updates have no slot here: when this returns false the update is not kept, and the caller
    // has to push it again.
    const bool queued = eqUpdates_.tryPush(update);
    // Rung either way, so a processor that left updates in the ring takes them at once.
    mathDoorbell_.ring();
    return queued;
}

void RuntimeController::applyDeviceSettings(fp::DeviceSettings settings)
{
    // A rebind still waiting for the same device must not be lost by its replacement.
    if (pendingDeviceSettings_) {
        // If settings for device A with forceRebind 1 are waiting and new ones for A arrive with
        // 0, they are sent with 1. Settings for another device replace them without inheriting the
        // flag.
        const fp::DeviceSettings& pending = pendingDeviceSettings_->asDeviceSettings()->settings;
        if (pending.wantedDevice == settings.wantedDevice && pending.forceRebind == 1)
            settings.forceRebind = 1;
    }
    fp::MsgDeviceSettings message;
    message.settings = std::move(settings);
    pendingDeviceSettings_.emplace(std::move(message));
    flushPending();
}

void RuntimeController::setOutputEnabled(bool enabled)
{
    // The value needs a separate pending flag, because false is a request too. Switching on and
    // then off while the ring is full sends only the off.
    pendingOutputEnabled_ = enabled;
    outputEnabledPending_ = true;
    flushPending();
}

void RuntimeController::requestDeviceListRefresh()
{
    // The request has no data, so several made while one is waiting become a single refresh.
    deviceListRefreshPending_ = true;
    flushPending();
}

void RuntimeController::setCooperativeWindow(uint64_t nativeWindow)
{
    pendingCooperativeWindow_ = nativeWindow;
    // The flag, not the handle, marks a request as waiting, so a window of 0 is sent like any
    // other.
    cooperativeWindowPending_ = true;
    flushPending();
}

void RuntimeController::setDeviceCheckEnabled(bool enabled)
{
    // Read at the next drain tick; a check already in the ring is not withdrawn.
    deviceCheckEnabled_ = enabled;
}

RuntimeController::DeviceCommandResult RuntimeController::sendDeviceCommand(const RuntimeCommand& command)
{
    // Flushing first lets requests made earlier enter the ring ahead of this command. If the
    // settings still could not go, the command is refused, since it would otherwise reach the
    // worker before settings that may choose another device. Other waiting slots do not hold it
    // back.
    flushPending();
    if (pendingDeviceSettings_)
        return {};
    return enqueueDeviceCommand(command);
}

bool RuntimeController::trySendDeviceCommand(const RuntimeCommand& command)
{
    return sendDeviceCommand(command).queued;
}

RuntimeController::DeviceCommandResult RuntimeController::requestAveragedWheelSample()
{
    return requestWheelSample(fp::GEN_WHEEL_SAMPLE_AVERAGED);
}

RuntimeController::DeviceCommandResult RuntimeController::requestWheelPosition()
{
    return requestWheelSample(fp::GEN_WHEEL_POSITION);
}

RuntimeController::DeviceCommandResult RuntimeController::requestWheelSample(uint16_t key)
{
    // The flush has to come before the number is read below, because each command it queues uses
    // one up. With 7 next and settings waiting, the settings take 7, and both the entry and the
    // stamp of this request are 8.
    flushPending();
    if (pendingDeviceSettings_)
        return {};
    // The entry's value is the number enqueueDeviceCommand gives the command, so the answering
    // sample can be matched to its request.
    fp::MsgSetParams message;
    message.add(key, fp::ParamValue(nextDeviceSequence_));
    return enqueueDeviceCommand(RuntimeCommand(message));
}

RuntimeController::DeviceCommandState RuntimeController::deviceCommandState() const
{
    DeviceCommandState state;
    // The stamps belong to the last commands that entered the ring. Comparing them with the device
    // status's lastCommandStamp shows whether the worker has taken them.
    state.deviceSettingsPending = pendingDeviceSettings_.has_value();
    state.lastDeviceSettingsStamp = lastDeviceSettingsStamp_;
    if (outputEnabledPending_)
        state.pendingOutputEnabled = pendingOutputEnabled_;
    state.lastOutputEnabled = lastOutputEnabled_;
    state.lastOutputEnabledStamp = lastOutputEnabledStamp_;
    state.deviceListRefreshPending = deviceListRefreshPending_;
    return state;
}

void RuntimeController::sendPlaybackControl(const vantorel::recording::PlaybackControl& control)
{
    InputControlCmd command;
    command.kind = InputControlKind::Playback;
    command.playback = control;

    // A loop change has its own slot so that it cannot overwrite another playback command still
    // waiting. A waiting Play with loop off followed by a SetLoop with loop on leaves one Play
    // with loop on. A new Play drops a waiting loop change, since it brings its own flag.
    if (control.command == PlaybackCommand::SetLoop) {
        // A play still waiting carries the loop flag itself.
        if (pendingPlayback_ && pendingPlayback_->playback.command == PlaybackCommand::Play)
            pendingPlayback_->playback.loop = control.loop;
        else
            pendingLoopChange_ = std::move(command);
    } else {
        if (control.command == PlaybackCommand::Play)
            pendingLoopChange_.reset();
        pendingPlayback_ = std::move(command);
    }
    flushPending();
}

bool RuntimeController::pushInputControl(const InputControlCmd& command)
{
    if (!inputControl_.tryPush(command))
        return false;
    // Woken only after the push, so the worker finds the command when it looks. Without a wake
    // signal the command simply stays in the ring.
    if (inputWake_ != nullptr)
        inputWake_->wake();
    return true;
}

fp::UiInputStats RuntimeController::inputStats()
{
    // Leaves inputStatsSeen_ alone, so a publication read here is still delivered by the next
    // drain.
    return inputStats_.read();
}

void RuntimeController::setDrainInterval(int64_t intervalMs)
{
    // The timer takes an int, so only the value handed to it is capped: 0 becomes 1, while
    // 3000000000 is kept in drainIntervalMs_ but sets the timer to INT_MAX.
    drainIntervalMs_ = std::max<int64_t>(intervalMs, 1);
    drainTimer_->setIntervalMs(static_cast<int>(std::min<int64_t>(drainIntervalMs_, INT_MAX)));
}

void RuntimeController::startDrainTimer()
{
    drainTimer_->start();
}

void RuntimeController::onDrainTick()
{
    if (deviceCheckEnabled_) {
        // At most one check in flight: the next goes out once the worker has taken the last one.
        deviceStatus_.readIfChanged(deviceStatusCopy_, deviceStatusSeen_);
        const uint64_t taken = deviceStatusCopy_.lastCommandStamp;
        // With a check stamped 12 in flight, a status showing 11 sends nothing and one showing 12
        // or more releases the next. A check that met a full ring has queued false, so the next
        // tick tries again.
        if (!lastDeviceCheck_.queued || taken >= lastDeviceCheck_.stamp) {
            const DeviceCommandResult check = enqueueDeviceCommand(RuntimeCommand(CmdKind::CheckDevice, 0));
            lastDeviceCheck_ = {check.stamp, check.queued};
        }
    }

    // The result is kept between ticks, so that a quiet tick builds and frees no result. A tick
    // reached again from a receiver's nested event loop takes its own, leaving the outer one's alone.
    if (inDrainTick_) {
        // Tells the outer tick, once its receivers return, that a newer status has been delivered
        // in between.
        nestedTickRan_ = true;
        RuntimeDrainResult nested;
        deliverTick(nested);
        return;
    }
    inDrainTick_ = true;
    deliverTick(tickResult_);
    inDrainTick_ = false;
    // The outer receiver went on with an older status after the nested one: the next is told new.
    deviceStatusResend_ = deviceStatusResend_ || nestedTickRan_;
    nestedTickRan_ = false;
}

void RuntimeController::deliverTick(RuntimeDrainResult& result)
{
    drainInto(result);
    // The summary is emitted before the full result, so directly connected receivers of
    // runtimeUiReady finish first. The device state comes from the newest write record of this
    // tick and stays at its default when there was none.
    RuntimeUiSummary summary;
    summary.writeRecords = result.writeRecords;
    if (!summary.writeRecords.isEmpty())
        summary.latestDeviceState = summary.writeRecords.constLast().state;
    emit runtimeUiReady(summary);
    emit runtimeDataReady(result);
}

RuntimeController::RuntimeDrainResult RuntimeController::drain()
{
    // Takes from the same rings as the timer's tick and emits nothing, so whatever it pops will
    // not appear in a later runtimeDataReady.
    RuntimeDrainResult result;
    drainInto(result);
    return result;
}

void RuntimeController::drainInto(RuntimeDrainResult& result)
{
    flushPending();

    // tickResult_ is reused, so each field that is filled only when data arrives must be emptied
    // here, or the last tick's data would be delivered again. A new field of that sort needs its
    // own line.
    result.forceFrames.clear();
    result.latestForceFrame.reset();
    result.mathStatus.reset();
    result.underOversteer.clear();
    result.latestUnderOversteer.reset();
    result.telemetry.reset();
    result.inputStats.reset();
    result.writeRecords.clear();
    result.averagedWheelSample.reset();
    result.wheelPosition.reset();
    // Each drain takes a limited number of frames, and the rest wait for the next. The latest
    // frame is therefore the last one popped, not necessarily the newest in the ring.
    uiForceFrames_.popBatch(kForceFrameDrainLimit, [&](const fp::ForceFrame& frame) {
        result.forceFrames.append(frame);
    });
    if (!result.forceFrames.isEmpty())
        result.latestForceFrame = result.forceFrames.constLast();

    uint8_t eqApplied = 0;
    uint8_t promptStatus = 0;
    mathStatus_.popBatch(kMathStatusDrainLimit, [&](const fp::MathStatus& status) {
        // Only the last status is delivered, but these two fields are gathered with OR over the
        // batch so that no flag is lost. An eqApplied of 1 followed by one of 0 gives the later
        // status with eqApplied 1.
        eqApplied |= status.eqApplied;
        promptStatus |= status.promptStatus;
        result.mathStatus = status;
    });
    if (result.mathStatus) {
        result.mathStatus->eqApplied = eqApplied;
        result.mathStatus->promptStatus = promptStatus;
    }

    underOversteer_.popBatch(kUnderOversteerDrainLimit, [&](const fp::UnderOversteerRecord& record) {
        result.underOversteer.append(record);
    });
    if (!result.underOversteer.isEmpty())
        result.latestUnderOversteer = result.underOversteer.constLast();

    uiTelemetry_.popBatch(1, [&](const fp::ToUiTelemetry& telemetry) { result.telemetry = telemetry; });

    deviceStatus_.readIfChanged(deviceStatusCopy_, deviceStatusSeen_);
    result.deviceStatus = deviceStatusCopy_;
    // Compared with what was last delivered, not with the result of readIfChanged: onDrainTick may
    // already have read the new status for its device check, and the read above would then find no
    // change.
    result.deviceStatusNew = deviceStatusResend_ || deviceStatusSeen_ != deliveredDeviceStatusSeen_;
    deliveredDeviceStatusSeen_ = deviceStatusSeen_;
    deviceStatusResend_ = false;
    // Delivered with every drain, changed or not, whereas inputStats stays empty unless there is a
    // new publication.
    lutApplyState_.readIfChanged(lutApplyStateCopy_, lutApplyStateSeen_);
    result.lutApplyState = lutApplyStateCopy_;

    // Each publication once: its first field changes with every publication.
    if (inputStats_.readIfChanged(inputStatsCopy_, inputStatsSeen_)
        && (!lastInputStatsId_ || *lastInputStatsId_ != inputStatsCopy_.publishedNs)) {
        lastInputStatsId_ = inputStatsCopy_.publishedNs;
        result.inputStats = inputStatsCopy_;
    }

    wheelSamples_.popBatch(kWheelSampleDrainLimit, [&](const fp::WheelSample& sample) {
        // Sorts the answers to requestWheelPosition from those to requestAveragedWheelSample. When
        // a batch has several of one kind, the last one is kept.
        if (sample.single == 1)
            result.wheelPosition = sample;
        else
            result.averagedWheelSample = sample;
    });

    // The ring is optional; without it writeRecords stays empty in every result.
    if (writeRecords_ != nullptr) {
        writeRecords_->popBatch(fp::kFfbWriteRecordCapacity, [&](const fp::FfbWriteRecord& record) {
            result.writeRecords.append(record);
        });
    }
}

void RuntimeController::pushMathSlot(std::optional<RuntimeCommand>& slot)
{
    if (slot && mathCommands_.trySend(*slot))
        slot.reset();
}

bool RuntimeController::pushInputControlSlot(std::optional<InputControlCmd>& slot)
{
    // False covers an empty slot as well as a full ring, so it does not by itself mean that
    // something is still waiting.
    if (!slot || !pushInputControl(*slot))
        return false;
    slot.reset();
    return true;
}

void RuntimeController::flushPending()
{
    // Each step leaves its slot as it is when its ring is full; the next drain retries it.
    pushMathSlot(pendingStaleDataPolicy_);
    // Stage bits and policy have separate slots, so one still waiting does not keep the other from
    // being tried.
    pushMathSlot(pendingStages_);

    // The device slots are tried in a fixed order: window, settings, output switch, list refresh.
    // One that fails does not stop the next, except that the refresh is held back while settings
    // wait.
    if (cooperativeWindowPending_) {
        fp::MsgSetCooperativeWindow message;
        message.window = pendingCooperativeWindow_;
        if (enqueueDeviceCommand(RuntimeCommand(message)).queued)
            cooperativeWindowPending_ = false;
    }

    if (pendingDeviceSettings_) {
        // enqueueDeviceCommand takes its argument by value and stamps that copy, so settings that
        // meet a full ring stay in the slot unstamped and get a fresh number on the retry.
        const DeviceCommandResult sent = enqueueDeviceCommand(*pendingDeviceSettings_);
        if (sent.queued) {
            lastDeviceSettingsStamp_ = sent.stamp;
            pendingDeviceSettings_.reset();
        }
    }

    if (outputEnabledPending_) {
        fp::MsgSetOutputEnabled message;
        message.enable = pendingOutputEnabled_ ? 1 : 0;
        const DeviceCommandResult sent = enqueueDeviceCommand(RuntimeCommand(message));
        if (sent.queued) {
            // Records what was queued, not what the device has done; the stamp beside it tells
            // when the worker has got that far.
            lastOutputEnabled_ = pendingOutputEnabled_;
            lastOutputEnabledStamp_ = sent.stamp;
            outputEnabledPending_ = false;
        }
    }

    // The list refresh waits for pending settings, which may name another device.
    if (deviceListRefreshPending_ && !pendingDeviceSettings_) {
        if (enqueueDeviceCommand(RuntimeCommand(CmdKind::RefreshDeviceList, 0)).queued)
            deviceListRefreshPending_ = false;
    }

    pushInputControlSlot(pendingInputPolicy_);
    // Playback goes before the loop change, so a loop change made after another command normally
    // follows it into the ring.
    pushInputControlSlot(pendingPlayback_);
    pushInputControlSlot(pendingLoopChange_);
}

RuntimeController::DeviceCommandResult RuntimeController::enqueueDeviceCommand(RuntimeCommand command)
{
    const auto kind = static_cast<uint16_t>(command.kind());
    if (!fp::isDeviceCommandKind(kind)) {
        logWarning("Refused a device command of kind {}: only kinds 1 to 14 go to the device worker", kind);
        return {};
    }
    // A number is used up only by a successful push, so the stamps in the ring rise by one without
    // gaps. If 41 meets a full ring the caller gets 41 with queued false, and the next command
    // tries 41 again; once it is in, 42 follows. A refused kind uses no number.
    const uint64_t stamp = nextDeviceSequence_;
    command.setStamp(stamp);
    if (!deviceCommands_.tryPush(command))
        return {stamp, false};
    // Rung after the push, so a worker woken by it finds the command already in the ring.
    deviceDoorbell_.ring();
    ++nextDeviceSequence_;
    return {stamp, true};
}
