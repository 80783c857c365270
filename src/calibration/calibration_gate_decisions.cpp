/*
 * Turns the gate's state and the caller's facts into one reason code per action, puts such a code
 * onto a widget, and judges when the force output has reached a requested state. The refusal rules
 * run from top to bottom and the first code offered sticks, so their order is the priority of the
 * reasons. The codes are positions in the text table, which ties the rules to the displayed
 * sentences. What must be remembered between two updates of a widget lives in dynamic properties
 * on that widget.
 */
#include "calibration/calibration_gate_decisions.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

#include <initializer_list>

namespace vantorel::calibration::ui {
namespace {

// A code is the position of its text, so an entry inserted in the middle would shift later
// sentences against the numbers used in refusalReasons. Slot 0 is null because 0 means allowed,
// and refusalText returns before reading it. The macro only marks the text for extraction;
// translation happens on each refusalText call.
constexpr const char* kReasonTexts[] = {
    nullptr,
    QT_TRANSLATE_NOOP("QObject", "Close the Calibration dialog first."),
    QT_TRANSLATE_NOOP("QObject", "Choose your wheel in the selector, or press Refresh if it is missing."),
    QT_TRANSLATE_NOOP("QObject", "Wait until the wheel is ready."),
    QT_TRANSLATE_NOOP("QObject", "The wheel is not ready."),
    QT_TRANSLATE_NOOP("QObject", "The LUT could not be activated; fix the file or change it in Calibration."),
    QT_TRANSLATE_NOOP("QObject", "Wait for the test pulse to finish."),
    QT_TRANSLATE_NOOP("QObject", "Wait for the capture to finish."),
    QT_TRANSLATE_NOOP("QObject", "Reconnecting to the wheel."),
    QT_TRANSLATE_NOOP("QObject", "Wait until game force is paused."),
    QT_TRANSLATE_NOOP("QObject", "Wait until the output change completes."),
    QT_TRANSLATE_NOOP("QObject", "Refreshing the wheel list..."),
    QT_TRANSLATE_NOOP("QObject", "Unavailable while the game drives the wheel; the list refreshes once the game stops "
                                 "sending force."),
    QT_TRANSLATE_NOOP("QObject", "Change a value first."),
    QT_TRANSLATE_NOOP("QObject", "Complete or fix the changes first."),
    QT_TRANSLATE_NOOP("QObject", "This value already follows its automatic source."),
    QT_TRANSLATE_NOOP("QObject", "Nothing is saved for this wheel."),
    QT_TRANSLATE_NOOP("QObject", "Load a LUT file first."),
    QT_TRANSLATE_NOOP("QObject", "Load a LUT file in Calibrate, then Apply."),
    QT_TRANSLATE_NOOP("QObject", "Nothing to retry."),
};

// The first property holds the reason last put on the widget and is unset while none shows; the
// second holds the tooltip to give back.
const char* const kShownReasonProperty = "calibration.shownReason";
const char* const kOwnToolTipProperty = "calibration.ownToolTip";

// The first rule that offers a code to an action decides its reason.
class Offers
{
public:
    void offer(uint8_t code, std::initializer_list<GateAction> actions)
    {
        for (const GateAction action : actions) {
            uint8_t& current = reasons_.codes[static_cast<size_t>(action)];
            // If TestWheel already has code 1, a later offer of 2 leaves it at 1.
            if (current == 0)
                current = code;
        }
    }

    const RefusalReasons& reasons() const { return reasons_; }

private:
    RefusalReasons reasons_;
};

} // namespace

RefusalReasons refusalReasons(const GateState& state, const GateInputs& inputs)
{
    using enum GateAction;
    Offers offers;
    // Reconnecting and Lost count as open too, since only Closed means there is no dialog.
    const bool dialogOpen = state.calibration != CalibrationState::Closed;
    if (dialogOpen)
        offers.offer(1, {SelectWheel, RefreshWheels, TestWheel, Calibrate, LutToggle, RetryWheel});
    if (state.activity == DeviceActivity::TorqueTest || state.owns(OutputOwner::Test)) {
        // The calibrate button stays open during a test pulse.
        offers.offer(6, {SelectWheel, RefreshWheels, TestWheel, LutToggle, RetryWheel, TestPulse, Capture, Apply, Delete,
                         Polarity, FollowRange, FollowPolarity, LutLoad, LutClear, LutEnable});
    }
    if (state.activity == DeviceActivity::Capturing)
        offers.offer(7, {SelectWheel, RefreshWheels, TestPulse, Capture, Apply, Delete});
    if (state.calibration == CalibrationState::Reconnecting || state.calibration == CalibrationState::Lost)
        offers.offer(8, {TestPulse, Capture, Apply});

    uint8_t wheelCode = 0;
    switch (state.wheel) {
    case WheelState::NoWheel:
        wheelCode = 2;
        offers.offer(2, {Calibrate});
        break;
    case WheelState::Activating:
        wheelCode = 3;
        break;
    case WheelState::NotReady:
        wheelCode = 4;
        break;
    case WheelState::LutFailed:
        wheelCode = 5;
        break;
    case WheelState::Ready:
        break;
    }
    // NoWheel is the one wheel state that also refuses Calibrate. With no wheel and the dialog
    // open, TestWheel and Calibrate already have 1 and keep it, while TestPulse gets 2 here.
    if (wheelCode != 0)
        offers.offer(wheelCode, {TestWheel, TestPulse, Capture});
    if (state.wheel == WheelState::Activating)
        offers.offer(3, {RefreshWheels});
    if (state.refresh == RefreshState::InProgress)
        offers.offer(11, {SelectWheel, RefreshWheels, TestWheel, Calibrate, LutToggle, RetryWheel});
    if (state.wheel == WheelState::Ready && inputs.gameDrivesWheel)
        offers.offer(12, {RefreshWheels});
    // Retry has a purpose only after a failed LUT, or when a wheel that is not ready is reported
    // as retryable.
    if (!(state.wheel == WheelState::LutFailed || (state.wheel == WheelState::NotReady && inputs.deviceRetryable)))
        offers.offer(19, {RetryWheel});
    // Both views must agree: the gate must be in Suspended and the runtime must report the output
    // paused. Either one alone still refuses these actions.
    if (!(state.output == OutputState::Suspended && inputs.outputPaused))
        offers.offer(9, {TestPulse, Capture, Apply, Delete, FollowRange, FollowPolarity});
    if (state.output == OutputState::Suspending || state.output == OutputState::Resuming)
        offers.offer(10, {LutToggle});
    if (!inputs.storedLutReferenced)
        offers.offer(18, {LutToggle});
    // Comes before the validity rule, so Apply without any draft shows 13 even when draftsValid is
    // false.
    if (inputs.draftGroups.empty())
        offers.offer(13, {Apply});
    if (!inputs.draftsValid)
        offers.offer(14, {Apply});
    if (inputs.storedGroups.empty())
        offers.offer(16, {Delete});
    // Going back to the automatic source needs something to give up, whether saved or still a
    // draft. For the range, geometry or a running capture counts as well.
    const CalibrationGroups known = inputs.storedGroups | inputs.draftGroups;
    if (!known.contains(CalibrationGroup::Range) && !known.contains(CalibrationGroup::Geometry) && !inputs.captureActive)
        offers.offer(15, {FollowRange});
    if (!known.contains(CalibrationGroup::Polarity) && state.polarityHold != PolarityHoldState::Held)
        offers.offer(15, {FollowPolarity});
    if (!inputs.lutReferenced)
        offers.offer(17, {LutClear});
    if (!inputs.lutFileSelected)
        offers.offer(17, {LutEnable});
    return offers.reasons();
}

RefusalReasons CalibrationUiGate::refusalReasons(const GateInputs& inputs) const
{
    // The qualifier is needed: inside the member, the plain name would find the member itself,
    // which takes no state.
    return ui::refusalReasons(state_, inputs);
}

QString refusalText(uint8_t code)
{
    if (code == 0 || code >= std::size(kReasonTexts))
        return QString();
    return QCoreApplication::translate("QObject", kReasonTexts[code]);
}

void applyRefusalToWidget(QWidget* widget, const RefusalReasons& reasons, GateAction action, bool forceDisabled)
{
    if (widget == nullptr)
        return;
    // A tooltip that is not the reason we put there is the widget's own, perhaps set meanwhile.
    const QVariant shown = widget->property(kShownReasonProperty);
    // Example: the tooltip "A" is saved as the widget's own and reason "R" is shown. On the next
    // call "R" equals the recorded reason, so "A" is kept. Had other code set "B" meanwhile, "B"
    // would become the own tooltip.
    if (!(shown.typeId() == QMetaType::QString && shown.toString() == widget->toolTip()))
        widget->setProperty(kOwnToolTipProperty, widget->toolTip());

    const uint8_t code = reasons[action];
    if (forceDisabled || code != 0)
        widget->setEnabled(false);
    if (code != 0) {
        const QString text = refusalText(code);
        widget->setToolTip(text);
        widget->setProperty(kShownReasonProperty, text);
        return;
    }
    // With forceDisabled and code 0 the widget stays disabled but still gets its own tooltip back.
    if (!forceDisabled)
        widget->setEnabled(true);
    widget->setToolTip(widget->property(kOwnToolTipProperty).toString());
    widget->setProperty(kShownReasonProperty, QVariant());
}

OutputConfirmation outputConfirmationEvent(OutputState output, const OutputStateReport& report)
{
    // The generation ties the report to this request: with request 7, a suspended state applied at
    // generation 6 belongs to an earlier request and confirms nothing, while 7 or higher does.
    const bool suspendDone = report.requested == 1 && report.requestGeneration != 0 && report.applied == 2
        && report.appliedGeneration >= report.requestGeneration;
    const bool resumeDone = report.requested == 2 && report.requestGeneration != 0 && report.applied == 0
        && report.appliedGeneration >= report.requestGeneration;
    OutputConfirmation result;
    switch (output) {
    case OutputState::Suspending:
        if (report.requested != 1)
            result.reissue = 1;
        else if (suspendDone)
            result = {0, GateEvent::SuspendConfirmed, true};
        break;
    case OutputState::Suspended:
        if (report.requested != 1)
            result.reissue = 1;
        break;
    case OutputState::Resuming:
        // Until the caller's checks pass, neither a confirmation nor a repeated request is
        // produced, even if the runtime already reports live output.
        if (!report.resumeVerified)
            break;
        if (report.requested != 2)
            result.reissue = 2;
        else if (resumeDone)
            result = {0, GateEvent::ResumeConfirmed, true};
        break;
    case OutputState::Live:
        break;
    }
    return result;
}

} // namespace vantorel::calibration::ui
