// The physical wheel: the test pulse and the direction the user felt (a polarity draft, asked
// about before it overrides the game's file or the wheel database), the wheel's availability, and
// a wheel that the engine is reconnecting, has lost, or has swapped for another.

#include "ui/calibration/calibration_presenter.h"

#include "ui/calibration/calibration_dialog.h"

#include <QCheckBox>
#include <QMetaObject>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>

using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationSource;
using vantorel::calibration::ResolvedCalibration;
using vantorel::calibration::ui::CalibrationState;
using vantorel::calibration::ui::GateAction;
using vantorel::calibration::ui::GateEvent;
using vantorel::calibration::ui::GateEventPayload;
using vantorel::calibration::ui::WheelState;

namespace {

constexpr uint64_t kMaxReconnectAttempts = 5;
constexpr int32_t kDeviceIdle = 0; // fp::FfbDeviceState: the engine was told to drive no wheel
constexpr int32_t kDeviceReady = 1;
constexpr int32_t kDeviceFailed = 3;
constexpr std::size_t kDeviceIdBytes = sizeof(fp::DeviceStatus::wantedDevice);

// The polarity comes from a source that only guesses, so a felt direction may replace it freely.
bool isGuessedSource(CalibrationSource source)
{
    return source == CalibrationSource::LmuLastRead || source == CalibrationSource::Default
        || source == CalibrationSource::Unavailable;
}

bool asciiEqualIgnoringCase(const char* text, std::size_t length, const std::string& other)
{
    if (length != other.size())
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(other[i]))
            return false;
    }
    return true;
}

} // namespace

// ---- Test pulse and polarity ----

void CalibrationPresenter::onTorqueTestClicked()
{
    if (dialog == nullptr || !gateAllows(GateAction::TestPulse))
        return;
    const int percent = dialog->testPulsePercent();
    const int seconds = dialog->testPulseSeconds();
    if (testPulseSender && testPulseSender(static_cast<float>(percent) * 0.01f, std::chrono::seconds(seconds))) {
        setStatusText(tr("Queued +%1% pulse for %2 s, then zero. Which way did the wheel pull?").arg(percent).arg(seconds));
        return;
    }
    setStatusText(tr("Could not start this step; check the selected wheel and try again."));
}

void CalibrationPresenter::onTorqueNoFeel()
{
    if (dialog == nullptr)
        return;
    dialog->bumpTestPulseStrength();
    setStatusText(tr("No force felt; press Send Test Pulse to try the displayed percentage."));
}

void CalibrationPresenter::handleTorqueResponse(CalibrationPresenter::Direction dir)
{
    if (dir == Direction::NoForce) {
        onTorqueNoFeel();
        return;
    }
    if (dialog == nullptr || !gateAllows(GateAction::Polarity))
        return;
    const bool felt = dir == Direction::Left;
    const uint64_t token = dialogToken;
    if (isGuessedSource(resolved.invertSource)) {
        polarityDraft = felt;
    } else if (felt == resolved.invert) {
        polarityDraft.reset(); // the value in use is confirmed
    } else {
        const QString prefix = felt ? tr("You felt the wheel turn left, which means Invert ON.")
                                    : tr("You felt the wheel turn right, which means Invert OFF.");
        if (!confirmPolarityOverride(felt, prefix)) {
            if (visitIsCurrent(token))
                setStatusText(tr("Test answer discarded; polarity unchanged."));
            return;
        }
        polarityDraft = felt;
    }
    setStatusText(felt ? tr("Torque felt left: invert torque") : tr("Torque felt right: use normal torque direction"));
    refreshStepText();
}

void CalibrationPresenter::onInvertToggled(bool invert)
{
    if (dialog == nullptr)
        return;
    const uint64_t token = dialogToken;
    if (!gateAllows(GateAction::Polarity)) {
        const QSignalBlocker blocker(dialog->invertCheckBox);
        dialog->invertCheckBox->setChecked(effectiveInvert());
        return;
    }
    if (confirmPolarityOverride(invert, QString())) {
        if (isGuessedSource(resolved.invertSource) || invert != resolved.invert)
            polarityDraft = invert;
        else
            polarityDraft.reset();
        refreshStepText();
        return;
    }
    if (visitIsCurrent(token)) {
        const QSignalBlocker blocker(dialog->invertCheckBox);
        dialog->invertCheckBox->setChecked(!invert);
    }
}

bool CalibrationPresenter::confirmPolarityOverride(bool invert, const QString& prefix)
{
    if (dialog == nullptr)
        return false;
    const ResolvedCalibration automatic = resolveWithout(CalibrationGroups::of(CalibrationGroup::Polarity));
    const bool asked = automatic.invertSource == CalibrationSource::Lmu || automatic.invertSource == CalibrationSource::Hint;
    if (!asked || invert == automatic.invert)
        return true;

    const uint64_t token = dialogToken;
    GateEventPayload prompt;
    prompt.promptToken = static_cast<int64_t>(token);
    if (!sendGate(GateEvent::OverrideConfirmationShown, prompt))
        return false;
    const QString source = automatic.invertSource == CalibrationSource::Lmu ? tr("LMU") : tr("Hint");
    QString text = tr("%1 sets %2 for this wheel. Use %3 instead? Applying it overrides %1 for this wheel until you "
                      "choose Follow %1.")
                       .arg(source, CalibrationDialog::invertText(automatic.invert),
                            CalibrationDialog::invertText(invert));
    if (!prefix.isEmpty())
        text = prefix + QLatin1Char(' ') + text;
    const bool yes = confirmOverrideFn(dialog, tr("Override automatic polarity?"), text);
    sendGate(GateEvent::PromptClosed);
    return yes && visitIsCurrent(token);
}

// ---- Wheel availability and loss ----

void CalibrationPresenter::setDeviceAvailable(bool available)
{
    if (gate == &ownGate && available != (ownGate.state().wheel == WheelState::Ready))
        sendGate(available ? GateEvent::WheelReady : GateEvent::WheelNotReady);
    // The main window reports on every runtime drain: only a change is news.
    if (available == deviceAvailable)
        return;
    deviceAvailable = available;
    if (!available) {
        sampleTimeoutTimer.stop();
        sampleRequest.reset();
        cancelPendingCapture();
        // While the engine reconnects, the attempt line says more than this one.
        if (gate->state().calibration != CalibrationState::Reconnecting)
            showWheelUnavailable();
    } else if (wheelUnavailableShown) {
        showReadyHint(); // the line said the wheel was away
    }
    refreshGatedControls();
}

void CalibrationPresenter::handleDeviceStatus(const fp::DeviceStatus& status)
{
    outputPaused = status.outputState == fp::OutputState::HeldConfirmed;
    // A status arrives with every runtime drain; the controls are refreshed only for a change.
    const bool pauseChanged = outputPaused != pauseShown;
    if (dialog == nullptr || !dialog->isVisible() || !identity.instanceGuid || promptShowing || promptQueued
        || gate->state().calibration == CalibrationState::Lost) {
        return;
    }

    // An output the window released (no wheel to drive, as after a LUT that could not be
    // activated) is no lost wheel: nothing reconnects, and the zero writes that fail while nothing
    // is bound are no attempts.
    const bool released = status.deviceState == kDeviceIdle;
    // The engine's counter belongs to one device object and starts again at 0 with a new one:
    // a count below the baseline is a new start, not 2^64 attempts.
    if (released || !statusBaseline.valid || status.writeFailures < statusBaseline.attempts) {
        const bool firstBaseline = !statusBaseline.valid;
        statusBaseline = {status.writeFailures, status.deviceGeneration, true};
        if (firstBaseline || !released || pauseChanged)
            refreshGatedControls();
        return;
    }

    const std::size_t idLength = strnlen(status.wantedDevice, kDeviceIdBytes);
    if (status.deviceState == kDeviceReady && idLength != 0
        && !asciiEqualIgnoringCase(status.wantedDevice, idLength, *identity.instanceGuid)) {
        queueUnreachablePrompt(true); // the engine now drives another wheel
        return;
    }

    const uint64_t gap = status.writeFailures - statusBaseline.attempts;
    if (gap > kMaxReconnectAttempts || status.deviceState == kDeviceFailed) {
        queueUnreachablePrompt(false);
        return;
    }

    // A sample taken before the wheel was acquired again is of no use.
    if (status.deviceGeneration != statusBaseline.generation)
        cancelPendingCapture();

    if (status.deviceState == kDeviceReady) {
        statusBaseline = {status.writeFailures, status.deviceGeneration, true};
        bool changed = pauseChanged;
        if ((gate == &ownGate || gate->state().wheel == WheelState::Ready)
            && gate->state().calibration == CalibrationState::Reconnecting) {
            sendGate(GateEvent::WheelReady);
            changed = true;
        }
        if (reconnectAttempt != 0) {
            showReadyHint();
            changed = true;
        }
        reconnectAttempt = 0;
        if (changed)
            refreshGatedControls();
        return;
    }

    // The engine counts an attempt once it has made it: the first drain of a loss may see none
    // yet while the first is under way. Attempts are counted from 1.
    const uint64_t shownAttempt = std::max<uint64_t>(gap, 1);
    if (shownAttempt == reconnectAttempt && gate->state().calibration == CalibrationState::Reconnecting) {
        if (pauseChanged)
            refreshGatedControls();
        return;
    }
    reconnectAttempt = shownAttempt;
    GateEventPayload attempt;
    attempt.attempt = static_cast<int32_t>(shownAttempt);
    sendGate(GateEvent::ReconnectAttempt, attempt);
    cancelPendingCapture();
    setStatusText(
        tr("Reconnecting to the wheel (attempt %1 of %2)").arg(shownAttempt).arg(kMaxReconnectAttempts));
    refreshGatedControls();
}

void CalibrationPresenter::queueUnreachablePrompt(bool closeOnly)
{
    if (promptQueued)
        return;
    promptQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, closeOnly] {
            promptQueued = false;
            showUnreachablePrompt(closeOnly ? UnreachableChoice::CloseOnly : UnreachableChoice::TryAgainOrClose);
        },
        Qt::QueuedConnection);
}

void CalibrationPresenter::showUnreachablePrompt(UnreachableChoice choice)
{
    if (dialog == nullptr || !dialog->isVisible() || promptShowing)
        return;
    sendGate(GateEvent::WheelUnreachable);
    cancelPendingCapture();
    refreshStepText();

    const uint64_t token = dialogToken;
    promptShowing = true;
    const UnreachableAnswer answer = unreachablePromptFn(
        dialog, tr("Wheel not reachable"), tr("Can't reach %1. Check its power and USB connection.").arg(wheelName()),
        choice);
    promptShowing = false;
    if (!visitIsCurrent(token))
        return;
    if (answer == UnreachableAnswer::Close || choice == UnreachableChoice::CloseOnly) {
        dialog->reject();
        return;
    }
    sendGate(GateEvent::TryAgain);
    statusBaseline.valid = false; // the next status is the new baseline
    reconnectAttempt = 0;
    refreshStepText();
}
