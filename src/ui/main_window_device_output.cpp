// The selected wheel's output: with each runtime batch the window compares what it asked of the
// device worker with what the worker reports, decides when the wheel is ready, runs the
// calibration gate's suspend and resume of the game's force, and sends what had to wait for the
// force to be off. Also the device settings (which wheel, which polarity, which LUT), Retry, and
// the LUT activation with its 25 ms retry while the engine is busy. GUI thread only.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "calibration/calibration_gate_decisions.h"
#include "calibration/calibration_store.h"
#include "settings/store/settings_broker.h"
#include "ui/calibration/calibration_presenter.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include <cstring>
#include <tuple>

namespace {

namespace gate = vantorel::calibration::ui;
using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationSource;

// Decides whether a batch changed anything worth refreshing. A new field of GateState has to be
// added to the list, or its changes go unnoticed here.
bool sameGateState(const gate::GateState& a, const gate::GateState& b)
{
    const auto fields = [](const gate::GateState& s) {
        return std::tie(s.wheel, s.wheelGeneration, s.calibration, s.reconnectAttempt, s.activity, s.acceptedTestId,
                        s.refresh, s.output, s.owners, s.polarityHold, s.holdOrigin, s.prompt, s.promptToken);
    };
    return fields(a) == fields(b);
}

// The buffer has a fixed size and may be filled without a terminating zero, so the length is
// bounded by its size.
QString deviceGuidText(const fp::DeviceStatus& status)
{
    return QString::fromUtf8(status.wantedDevice, static_cast<qsizetype>(strnlen(status.wantedDevice,
                                                                                 sizeof status.wantedDevice)));
}

} // namespace

// True while a read is running and the polarity rests on neither the user's record nor a hold.
// With a hint alone, for example, the read may still turn it round, so settings naming a wheel
// wait.
bool VantorelMainWindow::polarityUnsettled() const
{
    return lmuReadInFlight && resolvedCalibration.invertSource != CalibrationSource::User &&
           resolvedCalibration.invertSource != CalibrationSource::LmuLastRead;
}

bool VantorelMainWindow::selectedLutOn() const
{
    return selectedCalibration && selectedCalibration->lut && selectedCalibration->lut->lutEnabled;
}

// Works in a fixed order: take in the status, judge readiness, send what waited for the force to
// be off, compare requested with applied output, then let go of the change owner. Each step reads
// the gate as the previous one left it.
void VantorelMainWindow::updateDeviceOutputStatus(const RuntimeController::RuntimeDrainResult& data)
{
    if (!runtimeController)
        return;
    // A copy, not a reference, because the gate changes during this call and the comparison at the
    // end needs the earlier state.
    const gate::GateState before = calibrationGate.state();
    // The first batch is taken even when it is not marked new, so there is a status to work with
    // from the start.
    if (data.deviceStatusNew || !deviceStatusReceived)
        latestDeviceStatus = data.deviceStatus;
    deviceStatusReceived = true;
    RuntimeController::DeviceCommandState commands = runtimeController->deviceCommandState();
    updateWheelReadiness(latestDeviceStatus, commands);

    handleTorqueTestOutcome(latestDeviceStatus);
    if (calibrationPresenter != nullptr) {
        calibrationPresenter->handleDeviceStatus(latestDeviceStatus);
        calibrationPresenter->setDeviceAvailable(calibrationGate.state().wheel == gate::WheelState::Ready);
    }

    if (calibrationGate.state().output == gate::OutputState::Suspended) {
        // The LUT goes first because its submission sends device settings itself and takes a
        // waiting rebind along. The check below then finds settings only if they had to be
        // deferred again.
        if (const std::optional<fp::LutIntent> intent = deferredLutActivation)
            submitLutActivation(*intent);
        if (const std::optional<uint32_t> mode = deferredDeviceSettings)
            resendDeviceSettings(static_cast<int>(*mode));
        // Fetched again because the sends above changed it. With the old copy the new settings
        // would not show as pending, and the output could pass for in sync too early.
        commands = runtimeController->deviceCommandState();
    }

    gate::OutputStateReport report;
    // A request still waiting outranks the last one sent, since it is what the window wants now.
    const std::optional<bool> request =
        commands.pendingOutputEnabled ? commands.pendingOutputEnabled : commands.lastOutputEnabled;
    report.requested = !request ? 0 : *request ? 2 : 1;
    // A waiting request has no stamp yet, so it is reported with generation 0.
    report.requestGeneration =
        commands.pendingOutputEnabled ? 0 : static_cast<int64_t>(commands.lastOutputEnabledStamp);
    report.applied = latestDeviceStatus.outputState == fp::OutputState::On             ? 0
                     : latestDeviceStatus.outputState == fp::OutputState::HeldConfirmed ? 2
                                                                                          : 1;
    report.appliedGeneration = static_cast<int64_t>(latestDeviceStatus.outputAckStamp);
    report.resumeVerified = deviceOutputInSync(data.lutApplyState, commands);

    // The gate's rules compare request and acknowledgement, and may ask for the request to be
    // issued again (1 for off, 2 for on), report an event, or both.
    const gate::OutputConfirmation answer = gate::outputConfirmationEvent(calibrationGate.state().output, report);
    if (answer.reissue == 1)
        runtimeController->setOutputEnabled(false);
    else if (answer.reissue == 2)
        runtimeController->setOutputEnabled(true);
    if (answer.hasEvent)
        calibrationGate.handleEvent(answer.event, {});

    // Ends a suspension made for a change of settings once the worker has taken over all of it.
    // Released earlier, the force could return with the old polarity or LUT.
    if (calibrationGate.state().owns(gate::OutputOwner::OutputChange) &&
        calibrationGate.state().output == gate::OutputState::Suspended && report.resumeVerified)
        releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::OutputChange));

    const gate::GateState& now = calibrationGate.state();
    // The check is on while a saved wheel is not both Ready and Live, and off once it is, or when
    // no wheel is saved.
    runtimeController->setDeviceCheckEnabled(
        savedWheel.has_value() && !(now.wheel == gate::WheelState::Ready && now.output == gate::OutputState::Live));

    if (!sameGateState(before, calibrationGate.state())) {
        refreshCalibrationGate();
        scheduleTelemetrySnapshotRefresh();
    }
}

// True when nothing is waiting on the window's side and the worker has caught up with both the
// last device settings and the last LUT submission.
bool VantorelMainWindow::deviceOutputInSync(const fp::LutApplyState& applied,
                                            const RuntimeController::DeviceCommandState& commands) const
{
    if (polarityUnsettled() || commands.deviceSettingsPending || deferredDeviceSettings || deferredLutActivation)
        return false;
    // Stamps grow with each command: if the last settings carry 12 and the worker reports 11, it
    // still drives with the older ones. A running retry timer means a LUT submission is still to
    // come.
    if (latestDeviceStatus.lastCommandStamp < commands.lastDeviceSettingsStamp || lutRetryTimer.isActive())
        return false;
    if (acceptedLutSubmissionId && *acceptedLutSubmissionId != applied.appliedSubmissionId)
        return false;
    // The LUT bit of stageBits(0), told without reading every stage's box at each drain.
    return applied.lutOn == (selectedLutOn() && acceptedLutSubmissionId.has_value());
}

// After a wheel change, readiness counts from the first settings sent later than the change. With
// the change at stamp 40 and settings at 41, the wheel is ready once the worker reports 41 or
// more, so a status from the former wheel cannot pass for the new one.
void VantorelMainWindow::updateWheelReadiness(const fp::DeviceStatus& status,
                                              const RuntimeController::DeviceCommandState& commands)
{
    if (awaitingWheelSettings && !polarityUnsettled() && !commands.deviceSettingsPending && !deferredDeviceSettings &&
        !deferredLutActivation && commands.lastDeviceSettingsStamp > wheelChangeStamp) {
        wheelReadySinceStamp = commands.lastDeviceSettingsStamp;
        awaitingWheelSettings = false;
    }
    const bool ready = !polarityUnsettled() && !awaitingWheelSettings && wheelReadySinceStamp &&
                       status.lastCommandStamp >= *wheelReadySinceStamp;
    const std::optional<QString> id = currentDeviceId();
    const bool matched = id && ready && wantedWheelSelected(status, id);
    const gate::WheelState wheel = calibrationGate.state().wheel;
    if (matched && status.deviceState == 1) {
        if (wheel == gate::WheelState::Activating || wheel == gate::WheelState::NotReady) {
            // The gate learns of the ready wheel before the owners are released, so it is already
            // Ready when the output may resume.
            calibrationGate.handleEvent(gate::GateEvent::WheelReady, {});
            releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::WheelChange));
            releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::Startup));
        }
        return;
    }
    // Requires ready, so a status that predates the latest wheel change does not take readiness
    // away.
    if (ready && wheel == gate::WheelState::Ready)
        calibrationGate.handleEvent(gate::GateEvent::WheelNotReady, {});
    if (matched && status.deviceState == 3 && calibrationGate.state().wheel == gate::WheelState::Activating)
        calibrationGate.handleEvent(gate::GateEvent::WheelNotReady, {});
}

// Runs with each batch, so the last comparison is cached and redone only when the worker's buffer
// or the selection changes. The whole buffer is compared; a difference behind the terminator
// merely costs one more comparison.
bool VantorelMainWindow::wantedWheelSelected(const fp::DeviceStatus& status, const std::optional<QString>& selected)
{
    constexpr std::size_t bytes = sizeof status.wantedDevice;
    // The selection is a copy of the one matched before while it stays: sharing its data is enough.
    const auto sameSelection = [&](const std::optional<QString>& held) {
        return held.has_value() == selected.has_value() && (!held || held->isSharedWith(*selected) || *held == *selected);
    };
    if (!wantedWheelMatch || !sameSelection(wantedWheelMatch->selected)
        || std::memcmp(wantedWheelMatch->wantedDevice, status.wantedDevice, bytes) != 0) {
        WantedWheelMatch match;
        std::memcpy(match.wantedDevice, status.wantedDevice, bytes);
        match.selected = selected;
        match.same = sameWheel(deviceGuidText(status), selected);
        wantedWheelMatch = std::move(match);
    }
    return wantedWheelMatch->same;
}

std::optional<fp::DeviceSettings> VantorelMainWindow::buildDeviceSettings(uint32_t reinitializeMode) const
{
    const std::optional<QString> id = currentDeviceId();
    if (!id && savedWheel)
        return std::nullopt; // the user's wheel is away: drive none rather than another
    fp::DeviceSettings settings;
    // A wheel is named only with an accepted LUT submission. After a failed activation the
    // settings therefore go out without one, and the wheel stays disconnected.
    if (id && acceptedLutSubmissionId)
        settings.wantedDevice = id->toStdString();
    settings.invert = resolvedCalibration.invert ? 1 : 0;
    settings.forceRebind = reinitializeMode;
    // Zero stands for no submission. It cannot collide with a real id, because submitLutActivation
    // treats a queued result with id 0 as a failure.
    settings.lutSubmissionId = acceptedLutSubmissionId.value_or(0);
    settings.lutOn = selectedLutOn() && acceptedLutSubmissionId ? 1 : 0;
    return settings;
}

void VantorelMainWindow::resendDeviceSettings(int reinitializeMode)
{
    if (!runtimeController)
        return;
    const gate::GateState& state = calibrationGate.state();
    const bool outputHeldForChange =
        (state.owns(gate::OutputOwner::WheelChange) || state.owns(gate::OutputOwner::OutputChange)) &&
        state.output != gate::OutputState::Suspended;
    // An unsettled polarity holds back only settings that would name a wheel. Without an accepted
    // submission they name none, so they may go out at once.
    if ((polarityUnsettled() && acceptedLutSubmissionId) || outputHeldForChange) {
        // A retry's rebind is never lowered by a plain send that waits behind it.
        deferredDeviceSettings = reinitializeMode == 1 || deferredDeviceSettings == 1u
                                     ? 1u
                                     : static_cast<uint32_t>(reinitializeMode);
        return;
    }
    // A retry's rebind still waiting goes out with this send rather than being lost.
    const uint32_t mode = deferredDeviceSettings == 1u ? 1u : static_cast<uint32_t>(reinitializeMode);
    // Cleared before building, so a waiting send is dropped as well when the saved wheel is away
    // and there is nothing to send.
    deferredDeviceSettings.reset();
    if (std::optional<fp::DeviceSettings> settings = buildDeviceSettings(mode)) {
        // Noted at the actual send, not when a send is deferred, because later holds and the
        // changed-polarity test compare against what the worker was given.
        lastSentPolarity = settings->invert != 0;
        runtimeController->applyDeviceSettings(std::move(*settings));
    }
}

void VantorelMainWindow::onRetryDeviceButtonClicked()
{
    if (!isCalibrationActionAllowed(static_cast<int>(gate::GateAction::RetryWheel)))
        return;
    // After a failed activation, settings alone would name no wheel, so the LUT is loaded again.
    // Otherwise a rebind of the wheel is requested.
    if (lutActivationFailure)
        submitLutActivation(fp::LutIntent::Reload);
    else
        resendDeviceSettings(1);
}

void VantorelMainWindow::syncLutCheckBox()
{
    if (QCheckBox* box = ui.enableLUTCheckBox) {
        // Without the blocker, setting the box from code would run the toggle handler and write to
        // the store.
        const QSignalBlocker blocker(box);
        box->setChecked(selectedLutOn());
    }
    refreshCalibrationGate();
}

// A submission also runs when the LUT is off, with an empty path, because device settings name a
// wheel only after one is accepted. The accepted id is cleared first, so a failure leaves none
// behind.
void VantorelMainWindow::submitLutActivation(fp::LutIntent intent)
{
    syncLutCheckBox();
    const gate::GateState& state = calibrationGate.state();
    if ((state.owns(gate::OutputOwner::WheelChange) || state.owns(gate::OutputOwner::OutputChange)) &&
        state.output != gate::OutputState::Suspended) {
        // A reload asked for once is not weakened into a reuse by a later request.
        deferredLutActivation = intent == fp::LutIntent::Reload || deferredLutActivation == fp::LutIntent::Reload
                                    ? fp::LutIntent::Reload
                                    : intent;
        return;
    }
    deferredLutActivation.reset();
    // This attempt replaces the one the timer was waiting to repeat.
    lutRetryTimer.stop();
    acceptedLutSubmissionId.reset();
    syncLutCheckBox();
    const std::string path = selectedLutOn() ? selectedCalibration->lut->lutFilePath : std::string();

    const fp::LutSubmission result =
        submitLut ? submitLut(path, stageBits(1), intent) : fp::LutSubmission{fp::LutSubmission::LoadFailed, 0};
    if (result.status != fp::LutSubmission::Queued || result.submissionId == 0) {
        refreshExtraEffectsEnabled();
        syncLutCheckBox();
        // Without an accepted submission nothing carries the stage word, so it has to be sent on
        // its own.
        if (runtimeController)
            runtimeController->applyStageBits(stageBits(0));
        resendDeviceSettings(0);
        // A busy engine is a passing state and is retried by the timer. A LUT that cannot be
        // loaded would fail again, so it is shown as a failure and waits for Retry or a change.
        if (result.status == fp::LutSubmission::NotQueued) {
            lutRetryTimer.start();
        } else {
            logWarning("LUT activation failed; device remains disconnected until the file is fixed or changed.");
            setLutActivationFailure(QString::fromStdString(path));
        }
        return;
    }
    if (runtimeController)
        runtimeController->discardPendingStages(); // the submission carries the stage word
    acceptedLutSubmissionId = result.submissionId;
    setLutActivationFailure(std::nullopt);
    resendDeviceSettings(0);
}

// Banner and gate are told only when the failure changes, so repeated failures of the same file
// raise no new event. Another path counts as a new failure.
void VantorelMainWindow::setLutActivationFailure(const std::optional<QString>& path)
{
    if (path == lutActivationFailure)
        return;
    lutActivationFailure = path;
    if (deviceBannerPresenter)
        deviceBannerPresenter->setLutActivationFailure(path);
    calibrationGate.handleEvent(path ? gate::GateEvent::LutActivationFailed : gate::GateEvent::LutActivated, {});
    refreshCalibrationGate();
}

// Saves the switch first and touches the output only afterwards. If the action is not allowed or
// the save fails, the box goes back to the stored state.
void VantorelMainWindow::handleLutCheckBoxToggled(bool checked)
{
    const std::optional<QString> id = currentDeviceId();
    const bool allowed = isCalibrationActionAllowed(static_cast<int>(gate::GateAction::LutToggle)) &&
                         calibrationStore && selectedCalibration && selectedCalibration->lut && id;
    if (!allowed) {
        syncLutCheckBox();
        return;
    }
    const vantorel::calibration::CalibrationStore& store = *calibrationStore;
    vantorel::calibration::DeviceCalibration changed = *selectedCalibration;
    changed.lut->lutEnabled = checked;
    const CalibrationGroups lutGroup = CalibrationGroups::of(CalibrationGroup::Lut);
    const auto write = store.prepareSave(changed.identity, changed, lutGroup);
    const bool saved = write && store.commit(*write);
    // The path is asked from the store rather than taken from the write, since the write may not
    // exist and its failure still has to be tracked.
    if (const std::optional<QString> path = store.groupPath(changed.identity, CalibrationGroup::Lut))
        trackCalibrationWrite({*path}, CalibrationWriteKind::LutSwitch, !saved);
    if (!saved) {
        syncLutCheckBox();
        return;
    }
    // Taken before the record is adopted, so the submission below waits in deferredLutActivation
    // until the force is off.
    if (calibrationGate.state().output != gate::OutputState::Suspended)
        acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::OutputChange));
    // Only the LUT group was committed, so a held polarity survives the switch, and the forced
    // flag reloads the LUT without comparing it with the former one.
    adoptStoredCalibration(store.load(changed.identity), lutGroup, true);
}
