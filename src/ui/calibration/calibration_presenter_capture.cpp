// The capture wizard: the wheel's axis position at the centre, at +90 and at -90 degrees, each
// an averaged sample the device worker takes on request, turned into a direction, a geometry and a
// suggested range; the step texts and the animated guidance wheel.

#include "ui/calibration/calibration_presenter.h"

#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/rotated_image_label.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <numbers>

using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::SteeringGeometry;
using vantorel::calibration::ui::CalibrationState;
using vantorel::calibration::ui::DeviceActivity;
using vantorel::calibration::ui::GateAction;
using vantorel::calibration::ui::GateEvent;

namespace {

// Carries one capture at a time from button press to draft. A press marks the slot pending, moves
// the picture on and queues a sample request; the reply arrives later with the runtime data, is
// matched by its stamp and stored in that slot, and the three positions are then judged together.
// refreshStepText derives the current step from the positions present, so it has to run after they
// change. The position poll shares sampleRequest with the captures and therefore keeps out while
// one is pending. Failures go through cancelCapture, and results stay drafts.
constexpr int kAnimationTickMs = 33;
// One full swing takes 2 * pi / 0.12, about 52 ticks or 1.7 seconds.
constexpr double kWobbleStepRad = 0.12;
// 50 steps make one pass from 0 to 1, about 1.7 seconds.
constexpr double kSweepStep = 0.02;
constexpr double kSweepHoldStart = 0.85; // the picture reaches the target here
// Between 0.85 and 0.9 the picture holds the target; after that it turns back to 0.
constexpr double kSweepReturnStart = 0.9;
constexpr double kBarelyMoved = 1e-6;
constexpr double kAsymmetryLimit = 0.2;
constexpr double kMinimumRangeDeg = 90.0;
constexpr double kMaximumRangeDeg = 3000.0;

} // namespace

// ---- Animation ----

CalibrationPresenter::AnimationController::AnimationController(std::function<void(double)> sink, QObject* parent)
    : QObject(parent)
    , angleSink(std::move(sink))
{
    for (QTimer* timer : {&idleTimer, &sweepTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kAnimationTickMs);
    }
    connect(&idleTimer, &QTimer::timeout, this, [this] { idleTick(); });
    connect(&sweepTimer, &QTimer::timeout, this, [this] { sweepTick(); });
}

CalibrationPresenter::AnimationController::~AnimationController() = default;

void CalibrationPresenter::AnimationController::send(double angleDeg)
{
    if (angleSink)
        angleSink(angleDeg);
}

// Starts again from the middle, even when already wobbling. Sending 0 at once takes the picture
// off a sweep's angle without waiting for the first tick.
void CalibrationPresenter::AnimationController::wobble()
{
    mode = 0;
    sweepTimer.stop();
    phase = 0.0;
    send(0.0);
    idleTimer.start();
}

// The sweep repeats from 0 to the target and back until wobble or stop ends it.
void CalibrationPresenter::AnimationController::sweepTo(double targetDeg)
{
    mode = 1;
    target = targetDeg;
    progress = 0.0;
    idleTimer.stop();
    sweepTimer.start();
    send(0.0);
}

void CalibrationPresenter::AnimationController::stop()
{
    mode = 2;
    idleTimer.stop();
    sweepTimer.stop();
    send(0.0);
}

void CalibrationPresenter::AnimationController::idleTick()
{
    if (mode != 0)
        return;
    phase += kWobbleStepRad;
    // Taking off a full turn leaves the sine unchanged and keeps phase small however long the
    // wobble runs.
    if (phase > 2.0 * std::numbers::pi)
        phase -= 2.0 * std::numbers::pi;
    send(amplitude * std::sin(phase));
}

// With a target of 90, progress 0.34 gives 36 degrees, 0.86 holds 90, and 0.96 is on the way back
// at 36. The next pass starts at 0, where the last one ended, so the picture does not jump.
void CalibrationPresenter::AnimationController::sweepTick()
{
    if (mode != 1)
        return;
    progress += kSweepStep;
    if (progress > 1.0)
        progress = 0.0;
    double angle = target;
    if (progress <= kSweepHoldStart) {
        angle = target * progress / kSweepHoldStart;
    } else if (progress > kSweepReturnStart) {
        // The clamp absorbs rounding in progress, so the return neither overshoots the target nor
        // crosses 0.
        const double k = std::clamp((progress - kSweepReturnStart) / (1.0 - kSweepReturnStart), 0.0, 1.0);
        angle = target * (1.0 - k);
    }
    send(angle);
}

void CalibrationPresenter::setPictureAngle(double angleDeg)
{
    if (picture != nullptr)
        picture->setRotationAngle(angleDeg);
}

// Has no effect in the Complete state; startWobble or resetCapture has to set it back to Idle
// first. The label ends up in the dialog's state line.
void CalibrationPresenter::sweepAnimationTo(double targetDeg)
{
    if (picture == nullptr || animation == nullptr || animationState == AnimationState::Complete)
        return;
    animationLabel = targetDeg > 0.0 ? QStringLiteral("+90") : targetDeg < 0.0 ? QStringLiteral("-90") : QString();
    animation->sweepTo(targetDeg);
    animationState = AnimationState::Sweeping;
}

// Unlike startWobble, this leaves a completed picture at rest, though the label is dropped either
// way.
void CalibrationPresenter::idleAnimation()
{
    animationLabel.clear();
    if (animation == nullptr || animationState == AnimationState::Complete)
        return;
    startWobble();
}

// The wobble, also after a -90 press that already stopped the picture: a cancelled capture
// must leave the buttons usable again.
void CalibrationPresenter::startWobble()
{
    if (animation != nullptr)
        animation->wobble();
    // Set even without an animation, because captureButtonEnabled refuses every slot while the
    // state is Complete.
    animationState = AnimationState::Idle;
}

// For a press with no further position to show. The angle is also set directly, which covers the
// case without an animation.
void CalibrationPresenter::stopAnimation()
{
    animationState = AnimationState::Complete;
    animationLabel.clear();
    if (animation != nullptr)
        animation->stop();
    setPictureAngle(0.0);
}

// ---- Running captures ----

void CalibrationPresenter::startCapture(CaptureMode mode)
{
    if (dialog == nullptr || !gateAllows(GateAction::Capture))
        return;
    const std::optional<SteeringGeometry> stored =
        sourceInputs.stored ? sourceInputs.stored->geometry : std::optional<SteeringGeometry>();
    // Refused before resetCapture, so a re-center without stored geometry leaves a running capture
    // and its draft untouched.
    if (mode == CaptureMode::Recenter && !stored)
        return;
    resetCapture();
    // resetCapture does not clear this draft. A range draft is kept.
    geometryDraft.reset();
    captureMode = mode;
    captureStep = CaptureStep::Center;
    if (mode == CaptureMode::Recenter) {
        // Filled in after the reset, which would clear them. With both present, the centre sample
        // alone completes the set for evaluateCaptures.
        plusCapture = stored->plusSample;
        minusCapture = stored->minusSample;
        dialog->setPlusValue(*plusCapture);
        dialog->setMinusValue(*minusCapture);
    }
    idleAnimation();
    refreshStepText();
}

bool CalibrationPresenter::beginCapture(PendingSlot slot)
{
    if (dialog == nullptr || captureStep == CaptureStep::Idle || slot == PendingSlot::None
        || pendingSlot != PendingSlot::None || (captureMode == CaptureMode::Recenter && slot != PendingSlot::Center)
        || !gateAllows(GateAction::Capture)) {
        return false;
    }
    // The sample is of the position held now; the picture already shows the next one.
    pendingSlot = slot;
    switch (slot) {
    case PendingSlot::Center:
        if (captureMode == CaptureMode::Full) {
            sweepAnimationTo(90.0);
        } else {
            // Keeps the centre button off after the sample has arrived too, until the run is reset
            // or cancelled.
            recenterArmed = true;
            stopAnimation();
        }
        break;
    case PendingSlot::PlusNinety:
        sweepAnimationTo(-90.0);
        break;
    case PendingSlot::MinusNinety:
        stopAnimation();
        break;
    case PendingSlot::None:
        break;
    }
    // On failure requestSample has already called cancelCapture, so the pending slot and the
    // picture need no undoing here.
    if (!requestSample(true))
        return false;
    refreshStepText();
    return true;
}

void CalibrationPresenter::onCaptureButton(PendingSlot slot)
{
    if (!beginCapture(slot))
        return;
    // Replaces the text beginCapture just wrote: the centre is not stored yet, so refreshStepText
    // still asks for it. The next refresh overwrites this line.
    if (slot == PendingSlot::Center && captureMode == CaptureMode::Full)
        dialog->setInfoText(tr("Step 1: Animating to +90°. Turn and press capture when aligned."));
    else if (slot == PendingSlot::PlusNinety)
        dialog->setInfoText(tr("Step 2: Animating to -90°. Turn and press capture when aligned."));
}

bool CalibrationPresenter::handleSampleRequest()
{
    // A plain reading during a capture would replace the awaited stamp, and the capture's own
    // reply would then be ignored.
    if (dialog == nullptr || pendingSlot != PendingSlot::None)
        return false;
    return requestSample(false);
}

bool CalibrationPresenter::handleSampleRequest(CalibrationPresenter::PendingSlot slot)
{
    return beginCapture(slot);
}

bool CalibrationPresenter::requestSample(bool forCapture)
{
    if (runtime != nullptr && deviceAvailable) {
        const RuntimeController::DeviceCommandResult request = runtime->requestAveragedWheelSample();
        if (request.queued) {
            // A newer request replaces the awaited one: only the newest reply counts.
            sampleRequest = request.stamp;
            if (forCapture) {
                // Sent only once the request is queued, so a refused request never puts the gate
                // into a capture. Plain readings get neither the event nor a timeout.
                sendGate(GateEvent::CaptureStarted);
                sampleTimeoutTimer.start();
            }
            return true;
        }
        if (forCapture)
            cancelCapture();
        setStatusText(tr("Could not start this step; check the selected wheel and try again."));
        return false;
    }
    if (forCapture)
        cancelCapture();
    // The position poll runs every second: while the engine reconnects, the attempt line stands.
    if (runtime == nullptr)
        setStatusText(tr("Could not start this step; check the selected wheel and try again."));
    else if (forCapture || gate->state().calibration != CalibrationState::Reconnecting)
        showWheelUnavailable();
    return false;
}

void CalibrationPresenter::onSamplePoll()
{
    if (pendingSlot == PendingSlot::None)
        requestSample(false);
}

void CalibrationPresenter::onSampleTimeout()
{
    if (pendingSlot == PendingSlot::None)
        return;
    // This also forgets the stamp, so a reply that comes after the timeout matches nothing and
    // cannot fill a slot.
    cancelCapture();
    setStatusText(tr("The wheel did not answer in time; check it and try again."));
}

void CalibrationPresenter::handleRuntimeData(const RuntimeController::RuntimeDrainResult& data)
{
    const std::optional<fp::WheelSample>& sample = data.averagedWheelSample;
    // If request 7 was replaced by request 8, the reply to 7 is skipped here and 8 stays awaited.
    if (!deviceAvailable || !sample || !sampleRequest || sample->requestStamp != *sampleRequest)
        return;
    // Each reply is used once, even if the same sample is handed over again.
    sampleRequest.reset();
    if (dialog == nullptr)
        return;
    sampleTimeoutTimer.stop();
    // A failed plain reading only changes the status line; a failed capture is cancelled as well.
    if (sample->valid == 0) {
        cancelPendingCapture();
        setStatusText(tr("Sample failed; try again."));
        return;
    }
    dialog->setCurrentPosition(sample->position);
    if (pendingSlot != PendingSlot::None) {
        switch (pendingSlot) {
        case PendingSlot::Center:
            centerCapture = sample->position;
            dialog->setCenterValue(sample->position);
            break;
        case PendingSlot::PlusNinety:
            plusCapture = sample->position;
            dialog->setPlusValue(sample->position);
            break;
        case PendingSlot::MinusNinety:
            minusCapture = sample->position;
            dialog->setMinusValue(sample->position);
            break;
        case PendingSlot::None:
            break;
        }
        // Cleared before the refresh below, since captureButtonEnabled refuses every slot while
        // one is pending.
        pendingSlot = PendingSlot::None;
        if (gate->state().activity == DeviceActivity::Capturing)
            sendGate(GateEvent::CaptureFinished);
        evaluateCaptures();
    }
    refreshStepText();
}

// ---- Evaluation ----

void CalibrationPresenter::evaluateCaptures()
{
    // Old results go first, so a set that fails a check below leaves no geometry to apply.
    // rangeDraft is not touched.
    suggestedRange.reset();
    geometryDraft.reset();
    capturedSign = 0;
    asymmetric = false;
    if (!centerCapture || !plusCapture || !minusCapture)
        return;

    const double d = *plusCapture - *centerCapture;
    const double e = *minusCapture - *centerCapture;
    // Both turns must be tiny to end here. With +90 at 0.25 from the centre and -90 at exactly 0,
    // the next check rejects the set instead.
    if (!std::isfinite(d) || !std::isfinite(e) || (std::abs(d) < kBarelyMoved && std::abs(e) < kBarelyMoved)) {
        setStatusText(tr("The wheel barely moved; please recapture ±90°."));
        return;
    }
    if (!((d > 0.0 && e < 0.0) || (d < 0.0 && e > 0.0))) {
        setStatusText(tr("Capture +90° and -90° on opposite sides of center. Press Capture positions to retry."));
        return;
    }
    const double larger = std::max(std::abs(d), std::abs(e));
    const double smaller = std::min(std::abs(d), std::abs(e));
    // larger cannot be 0 here: the earlier check returned if both turns were below kBarelyMoved.
    asymmetric = (larger - smaller) / larger > kAsymmetryLimit;
    // 1 when turning to +90 raises the reading, -1 when it lowers it.
    capturedSign = d >= 0.0 ? 1 : -1;
    if (asymmetric) {
        setStatusText(tr("The +90° and -90° turns differ by more than 20%; recapture them for better accuracy."));
        return;
    }

    const std::optional<SteeringGeometry> stored =
        sourceInputs.stored ? sourceInputs.stored->geometry : std::optional<SteeringGeometry>();
    if (captureMode == CaptureMode::Recenter && stored) {
        // The range stays: the ±90° readings it came from are the stored ones.
        geometryDraft = SteeringGeometry{capturedSign, *centerCapture, *plusCapture, *minusCapture, stored->asymmetryWarning};
        return;
    }
    // meanTravel is the position change for 90 degrees, so 180 / meanTravel is the angle covered
    // by a change of 2. Travels of 0.21 and 0.19 average 0.2 and give 900 degrees; an average of
    // 0.03 gives 6000, which is cut to 3000.
    const double meanTravel = (std::abs(d) + std::abs(e)) / 2.0;
    suggestedRange = std::clamp(180.0 / meanTravel, kMinimumRangeDeg, kMaximumRangeDeg);
    geometryDraft = SteeringGeometry{capturedSign, *centerCapture, *plusCapture, *minusCapture, false};
    // Overwrites a range draft that was already there.
    rangeDraft = suggestedRange;
}

// ---- Step texts and buttons ----

void CalibrationPresenter::refreshStepText()
{
    if (dialog == nullptr)
        return;
    refreshFields();
    refreshLutControls();

    QString info;
    // Idle is left only through startCapture. Otherwise the first missing position sets the step:
    // after a timeout at +90 the centre is still there, so step 2 is asked for again.
    if (captureStep == CaptureStep::Idle) {
        if (resolved.rangeDeg || rangeDraft)
            info = tr("Edit the steering range and Apply.\nOr press Capture positions to capture the wheel positions again.");
        else if (storedHas(CalibrationGroup::Geometry))
            info = tr("Press Capture positions to capture center and ±90°.\nOr press Re-center for a new center that "
                      "keeps the saved ±90° readings.");
        else
            info = tr("Press Capture positions to capture center and ±90°.\nTorque direction can be checked at any time.");
    } else if (captureMode == CaptureMode::Recenter) {
        if (!centerCapture) {
            captureStep = CaptureStep::Center;
            info = tr("Re-center: capture center only, stored ±90° will be reused.");
        } else {
            captureStep = CaptureStep::ReadyToApply;
            info = geometryDraft ? tr("Re-center: Apply calibration.")
                                 : tr("Wheel positions are invalid. Press Capture positions to capture center and ±90° "
                                      "again.");
        }
    } else if (!centerCapture) {
        captureStep = CaptureStep::Center;
        info = tr("Step 1: Center the wheel and press Capture Center.");
    } else if (!plusCapture) {
        captureStep = CaptureStep::PlusNinety;
        info = tr("Step 2: Turn to +90° and capture.");
    } else if (!minusCapture) {
        captureStep = CaptureStep::MinusNinety;
        info = tr("Step 3: Turn to -90° and capture.");
    } else {
        // Reached with unusable positions too; geometryDraft tells whether there is something to
        // apply.
        captureStep = CaptureStep::ReadyToApply;
        if (geometryDraft)
            info = tr("Step 4: Apply calibration.");
        else if (asymmetric)
            info = tr("The +90° and -90° turns differ by more than 20%; recapture them for better accuracy.");
        else
            info = tr("Wheel positions are invalid. Press Capture positions to capture center and ±90° again.");
    }
    dialog->setInfoText(info);

    QString state;
    if (captureStep == CaptureStep::Idle) {
        state = tr("State: Ready to start");
    } else {
        switch (animationState) {
        case AnimationState::Idle:
            state = tr("State: Idle");
            break;
        case AnimationState::Sweeping:
            state = animationLabel.isEmpty() ? tr("State: Capture") : tr("State: Capture %1").arg(animationLabel);
            break;
        case AnimationState::Complete:
            state = tr("State: Captures Complete");
            break;
        }
    }
    dialog->setStateText(state);
    // Comes last because captureButtonEnabled depends on the captureStep settled above.
    refreshGatedControls();
}

bool CalibrationPresenter::captureButtonEnabled(PendingSlot slot) const
{
    if (captureStep == CaptureStep::Idle || animationState == AnimationState::Complete
        || pendingSlot != PendingSlot::None) {
        return false;
    }
    if (captureMode == CaptureMode::Recenter)
        return slot == PendingSlot::Center && !recenterArmed;
    switch (slot) {
    case PendingSlot::Center:
        return captureStep == CaptureStep::Center;
    case PendingSlot::PlusNinety:
        return captureStep == CaptureStep::PlusNinety;
    case PendingSlot::MinusNinety:
        return captureStep == CaptureStep::MinusNinety;
    case PendingSlot::None:
        break;
    }
    return false;
}

// ---- Ending a run ----

void CalibrationPresenter::resetCapture()
{
    sampleTimeoutTimer.stop();
    // Stopped directly, not through stopAnimation, so the state can return to Idle and the next
    // run can wobble.
    if (animation != nullptr)
        animation->stop();
    if (gate->state().activity == DeviceActivity::Capturing)
        sendGate(GateEvent::CaptureFinished);
    captureStep = CaptureStep::Idle;
    pendingSlot = PendingSlot::None;
    // A reply still on its way from the ended run no longer matches.
    sampleRequest.reset();
    centerCapture.reset();
    plusCapture.reset();
    minusCapture.reset();
    suggestedRange.reset();
    capturedSign = 0;
    asymmetric = false;
    recenterArmed = false;
    animationState = AnimationState::Idle;
    setPictureAngle(0.0);
    if (dialog != nullptr)
        dialog->resetReadouts();
    refreshStepText();
}

// Captures already taken stay, so the user repeats only the step that failed.
void CalibrationPresenter::cancelCapture()
{
    pendingSlot = PendingSlot::None;
    sampleRequest.reset();
    sampleTimeoutTimer.stop();
    // Frees the centre button again after a failed re-center.
    recenterArmed = false;
    if (gate->state().activity == DeviceActivity::Capturing)
        sendGate(GateEvent::CaptureFinished);
    animationLabel.clear();
    startWobble();
    refreshStepText();
}

// Leaves the picture and the step alone when no capture is waiting.
void CalibrationPresenter::cancelPendingCapture()
{
    if (pendingSlot != PendingSlot::None)
        cancelCapture();
}
