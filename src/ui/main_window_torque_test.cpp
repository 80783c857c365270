// The torque test: a short pulse the device worker plays on the selected wheel while the game's
// force is held back, asked for by the Test button or by the calibration dialog. The request waits
// until the calibration gate reports the game's force suspended, goes out as a device command,
// and ends when the device status reports the outcome of that command. GUI thread only.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "calibration/calibration_gate_decisions.h"
#include "runtime/core/runtime_command.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/widgets/percentage_input_dialog.h"

namespace {

namespace gate = vantorel::calibration::ui;

} // namespace

// The wheel id and generation are read before the strength prompt and compared again after it,
// because the wheel can change while the prompt is open. The strength was chosen for the earlier
// wheel, so on a mismatch nothing is sent.
void VantorelMainWindow::askTestPulseStrength()
{
    if (!isCalibrationActionAllowed(static_cast<int>(gate::GateAction::TestWheel)))
        return;
    const std::optional<QString> wheel = currentDeviceId();
    const int64_t generation = calibrationGate.state().wheelGeneration;
    bool ok = false;
    const double strength = PercentageInputDialog::getPercentage(this, QStringLiteral("FFB Test Device"),
                                                                 QStringLiteral("FFB Overall Strength"), 10.0, 0.0,
                                                                 100.0, 1, &ok, {}, 1.0);
    if (!ok)
        return;
    // Both values must match: the same wheel id with generation 5 instead of 4 still discards the
    // entry. The gate is asked again because its first answer predates the prompt.
    if (sameWheel(currentDeviceId(), wheel) && calibrationGate.state().wheelGeneration == generation &&
        isCalibrationActionAllowed(static_cast<int>(gate::GateAction::TestWheel))) {
        // With the last field false, a failed pulse is only logged and the calibration dialog's
        // text stays as it is.
        requestTorqueTest({static_cast<float>(strength), 0, std::chrono::seconds(3), false});
        return;
    }
    logInfo("Discarded the Test strength: the wheel or its availability changed");
}

// The returned callable captures this window, so it must not be called after the window is gone.
// Its result tells whether the request was accepted, not whether the pulse played.
TestPulseSender VantorelMainWindow::testPulseSender()
{
    return [this](float strength, std::chrono::seconds duration) {
        return requestTorqueTest({strength, 1, duration, true});
    };
}

bool VantorelMainWindow::requestTorqueTest(const TorqueTestRequest& request)
{
    const std::optional<QString> wheel = currentDeviceId();
    // One test at a time: a request still waiting to be sent, or one sent without an outcome yet,
    // refuses the next.
    if (!runtimeController || !wheel || !acceptedLutSubmissionId || pendingTorqueTest || awaitingTestOutcome)
        return false;
    acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::Test));
    pendingTorqueTest = TorqueTestPending{request, wheel, calibrationGate.state().wheelGeneration};
    // Run at once, so a gate that is already suspended sends the pulse without waiting for the
    // next device status.
    handleTorqueTestOutcome(deviceStatusReceived ? latestDeviceStatus : fp::DeviceStatus{});
    refreshCalibrationGate();
    return true;
}

void VantorelMainWindow::handleTorqueTestOutcome(const fp::DeviceStatus& status)
{
    if (!runtimeController)
        return;
    if (pendingTorqueTest) {
        const std::optional<QString> wheel = currentDeviceId();
        if (!wheel || !sameWheel(wheel, pendingTorqueTest->wheel) ||
            calibrationGate.state().wheelGeneration != pendingTorqueTest->wheelGeneration) {
            // No command went out, so no outcome will ever arrive to release the Test owner; it
            // has to be released here.
            pendingTorqueTest.reset();
            logInfo("Discarded the accepted torque Test: its wheel changed before the pulse was queued");
            releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::Test));
        }
    }
    if (pendingTorqueTest && calibrationGate.state().output == gate::OutputState::Suspended) {
        fp::MsgTorqueTest test;
        test.amplitude = pendingTorqueTest->request.strength;
        test.waveform = static_cast<uint32_t>(pendingTorqueTest->request.origin);
        test.seconds = static_cast<uint64_t>(pendingTorqueTest->request.duration.count());
        const RuntimeController::DeviceCommandResult sent = runtimeController->sendDeviceCommand(fp::RuntimeCommand(test));
        // If the command was not queued, the pending request stays and the next call tries again.
        if (sent.queued) {
            gate::GateEventPayload payload;
            payload.testId = static_cast<int64_t>(sent.stamp);
            calibrationGate.handleEvent(gate::GateEvent::TestAccepted, payload);
            awaitedTestId = sent.stamp;
            awaitingTestOutcome = true;
            // Copied out because the pending request is cleared on the next line, while the
            // outcome comes later.
            awaitedTestReports = pendingTorqueTest->request.reportFailure;
            pendingTorqueTest.reset();
        }
    }
    // The stamp ties a status to its command: while 8 is awaited, a status still carrying 7 is
    // ignored.
    if (!awaitingTestOutcome || status.testStamp != awaitedTestId)
        return;
    gate::GateEventPayload payload;
    payload.testId = static_cast<int64_t>(awaitedTestId);
    calibrationGate.handleEvent(gate::GateEvent::TestFinished, payload);
    if (status.testResult != fp::TorqueTestResult::Done) {
        logWarning("Torque Test {} did not complete (outcome {})", awaitedTestId, static_cast<int>(status.testResult));
        if (awaitedTestReports.value_or(false) && calibrationDialog != nullptr)
            calibrationDialog->setStatusText(
                tr("The Test did not complete; the wheel is held at zero. Press Test to try again."));
    }
    // Success and failure both end here, which lets requestTorqueTest accept a new request.
    awaitingTestOutcome = false;
    awaitedTestReports.reset();
    releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::Test));
}
