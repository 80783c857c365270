/*
 * Turns reported events into changes of one GateState and supplies the text that log lines use for
 * events and states. handleEvent checks the payload, may replace the event with a more specific
 * one, then asks decideTransition about each sub-state; the next state is built and stored only
 * after all have accepted. SubStates carries the seven enum fields to and from the bytes the
 * tables work with, while generation, ids, tokens and owner flags are updated by a switch on the
 * event. The name functions index arrays by enum value, so names must stay in enumerator order.
 */
#include "calibration/calibration_ui_gate.h"

#include "calibration/gate_transition_table.h"

namespace vantorel::calibration::ui {
namespace {

// Indexed by GateEvent's numeric value. A surplus name does not compile, but a missing one leaves
// a null pointer at the end, which nameIn would return as it is.
constexpr const char* kEventNames[kGateEventCount] = {
    "UserSelectWheel",   "AutomaticWheelChange", "WheelCleared",    "WheelReady",
    "WheelNotReady",     "LutActivationFailed",  "LutActivated",    "DialogOpened",
    "DialogClosed",      "ReconnectAttempt",     "WheelUnreachable", "TryAgain",
    "TestAccepted",      "TestFinished",         "StaleTestFinished", "CaptureStarted",
    "CaptureFinished",   "RefreshRequested",     "DeviceListPublished", "OwnerAcquired",
    "OwnerReleased",     "LastOwnerReleased",    "SuspendConfirmed", "ResumeConfirmed",
    "PolarityHeld",      "PolarityHoldEnded",    "OverrideConfirmationShown", "FileChooserShown",
    "PromptClosed",      "RuntimeStopped",       "RuntimeStarted",
};

// N comes from the array itself, so the bound follows the list of names. A value past the end
// gives "?": with the five WheelState names, 4 gives "LutFailed" and 5 gives "?".
template <size_t N, typename Enum>
const char* nameIn(const char* const (&names)[N], Enum value)
{
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : "?";
}

// A sub-state as its table's byte, and back.
struct SubStates
{
    // The index is the GateSubState value handleEvent casts from its loop counter, so of(),
    // storeInto() and that enum must agree on the order, from wheel at 0 to prompt at 6.
    std::array<uint8_t, kGateSubStateCount> values;

    static SubStates of(const GateState& state)
    {
        return {{static_cast<uint8_t>(state.wheel), static_cast<uint8_t>(state.calibration),
                 static_cast<uint8_t>(state.activity), static_cast<uint8_t>(state.refresh),
                 static_cast<uint8_t>(state.output), static_cast<uint8_t>(state.polarityHold),
                 static_cast<uint8_t>(state.prompt)}};
    }

    // Overwrites only the seven sub-states; generation, owners, ids and tokens keep what the
    // target already holds.
    void storeInto(GateState& state) const
    {
        state.wheel = static_cast<WheelState>(values[0]);
        state.calibration = static_cast<CalibrationState>(values[1]);
        state.activity = static_cast<DeviceActivity>(values[2]);
        state.refresh = static_cast<RefreshState>(values[3]);
        state.output = static_cast<OutputState>(values[4]);
        state.polarityHold = static_cast<PolarityHoldState>(values[5]);
        state.prompt = static_cast<PromptState>(values[6]);
    }
};

bool isKnownOwner(OutputOwner owner)
{
    return static_cast<size_t>(owner) < kOutputOwnerCount;
}

} // namespace

const char* gateEventName(GateEvent event)
{
    return nameIn(kEventNames, event);
}

const char* outputOwnerName(OutputOwner owner)
{
    static constexpr const char* kNames[] = {"Startup", "CalibrationDialog", "WheelChange", "OutputChange", "Test"};
    return nameIn(kNames, owner);
}

const char* stateName(WheelState state)
{
    static constexpr const char* kNames[] = {"NoWheel", "Activating", "Ready", "NotReady", "LutFailed"};
    return nameIn(kNames, state);
}

const char* stateName(CalibrationState state)
{
    static constexpr const char* kNames[] = {"Closed", "Open", "Reconnecting", "Lost"};
    return nameIn(kNames, state);
}

const char* stateName(DeviceActivity state)
{
    static constexpr const char* kNames[] = {"Idle", "TorqueTest", "Capturing"};
    return nameIn(kNames, state);
}

const char* stateName(RefreshState state)
{
    static constexpr const char* kNames[] = {"Idle", "InProgress"};
    return nameIn(kNames, state);
}

const char* stateName(OutputState state)
{
    static constexpr const char* kNames[] = {"Live", "Suspending", "Suspended", "Resuming"};
    return nameIn(kNames, state);
}

const char* stateName(PolarityHoldState state)
{
    static constexpr const char* kNames[] = {"None", "Held"};
    return nameIn(kNames, state);
}

const char* stateName(PromptState state)
{
    static constexpr const char* kNames[] = {"None", "OverrideConfirmation", "FileChooser"};
    return nameIn(kNames, state);
}

std::string describeGateState(const GateState& state)
{
    std::string owners;
    for (size_t owner = 0; owner < kOutputOwnerCount; ++owner) {
        if (!state.owners[owner])
            continue;
        // The comma goes before each name but the first, so Startup and Test give "[Startup,Test]"
        // and no owner gives "[]".
        if (!owners.empty())
            owners += ',';
        owners += outputOwnerName(static_cast<OutputOwner>(owner));
    }
    return std::string("wheel=") + stateName(state.wheel) + "(gen " + std::to_string(state.wheelGeneration)
        + ") calibration=" + stateName(state.calibration) + " activity=" + stateName(state.activity)
        + " refresh=" + stateName(state.refresh) + " output=" + stateName(state.output) + "[" + owners
        + "] hold=" + stateName(state.polarityHold) + " prompt=" + stateName(state.prompt);
}

void CalibrationUiGate::logLine(LogLevel level, const std::string& message) const
{
    // Calling an empty std::function would throw, so an unset log has to be skipped here.
    if (log)
        log(level, message);
}

bool CalibrationUiGate::handleEvent(GateEvent event, const GateEventPayload& payload)
{
    const bool ownerEvent = event == GateEvent::OwnerAcquired || event == GateEvent::OwnerReleased;
    // The owner is used as an index into the owners array below, so a value of 5 or more has to be
    // refused before that.
    if (ownerEvent && !isKnownOwner(payload.owner)) {
        logLine(LogLevel::Debug, std::string("calibration ui: refused ") + gateEventName(event) + " for owner "
                                     + std::to_string(static_cast<int>(payload.owner)));
        return false;
    }
    if (event == GateEvent::OwnerReleased) {
        // Releasing an owner that is not held, such as a second release in a row, stops here and
        // never reaches the tables.
        if (!state_.owns(payload.owner)) {
            logLine(LogLevel::Debug, std::string("calibration ui: refused OwnerReleased for ")
                                         + outputOwnerName(payload.owner));
            return false;
        }
        // Counts the owners that would remain. With CalibrationDialog and Test held, releasing
        // Test leaves 1 and the event stays OwnerReleased; releasing CalibrationDialog next leaves
        // 0, and the tables get LastOwnerReleased instead.
        size_t others = 0;
        for (size_t owner = 0; owner < kOutputOwnerCount; ++owner)
            others += state_.owners[owner] && owner != static_cast<size_t>(payload.owner) ? 1 : 0;
        if (others == 0)
            event = GateEvent::LastOwnerReleased;
    } else if (event == GateEvent::TestFinished && state_.activity == DeviceActivity::TorqueTest
               && payload.testId != state_.acceptedTestId) {
        // While test 7 is the accepted one, a finish carrying id 6 goes to the tables as stale.
        // Outside TorqueTest the ids are not compared and the event passes unchanged.
        event = GateEvent::StaleTestFinished;
    }

    const SubStates before = SubStates::of(state_);
    SubStates after = before;
    for (size_t table = 0; table < kGateSubStateCount; ++table) {
        // Looks up from before, not after, so no table's answer depends on a move another table
        // made for the same event.
        const TransitionDecision decision = decideTransition(static_cast<GateSubState>(table), before.values[table], event);
        if (!decision.accepted) {
            // Names the event after any replacement, so a refused OwnerReleased can appear as
            // LastOwnerReleased.
            logLine(LogLevel::Debug, std::string("calibration ui: refused ") + gateEventName(event) + " in " + describe());
            return false;
        }
        after.values[table] = decision.to;
    }

    // Works on a copy, which carries over the fields the switch does not touch.
    GateState next = state_;
    after.storeInto(next);
    switch (event) {
    case GateEvent::UserSelectWheel:
    case GateEvent::AutomaticWheelChange:
        ++next.wheelGeneration;
        break;
    case GateEvent::ReconnectAttempt:
        next.reconnectAttempt = payload.attempt;
        break;
    case GateEvent::TestAccepted:
        next.acceptedTestId = payload.testId;
        break;
    case GateEvent::OwnerAcquired:
        next.owners[static_cast<size_t>(payload.owner)] = true;
        break;
    case GateEvent::OwnerReleased:
    case GateEvent::LastOwnerReleased:
        // Both events clear the flag, since the last release arrives here under its replaced name.
        next.owners[static_cast<size_t>(payload.owner)] = false;
        break;
    case GateEvent::RuntimeStopped:
        // Drops all owners at once; a release that one of them sends afterwards is refused as not
        // held.
        next.owners.fill(false);
        break;
    case GateEvent::RuntimeStarted:
        // Startup then counts as a holder like the others until its own OwnerReleased.
        next.owners[static_cast<size_t>(OutputOwner::Startup)] = true;
        break;
    case GateEvent::PolarityHeld:
        next.holdOrigin = payload.holdOrigin;
        break;
    case GateEvent::OverrideConfirmationShown:
    case GateEvent::FileChooserShown:
        // PromptClosed does not reset the token, so it keeps its last value while prompt is None.
        next.promptToken = payload.promptToken;
        break;
    default:
        break;
    }
    // A reconnection ends with the dialog and starts again from 0 on TryAgain, whatever the event.
    if (next.calibration == CalibrationState::Closed || event == GateEvent::TryAgain)
        next.reconnectAttempt = 0;

    // Stored before logging, so a log callback that reads state() or describe() sees the new
    // state.
    state_ = next;
    for (size_t table = 0; table < kGateSubStateCount; ++table) {
        // An accepted event may leave a sub-state where it was; only real moves are logged.
        if (before.values[table] == after.values[table])
            continue;
        const auto subState = static_cast<GateSubState>(table);
        logLine(LogLevel::Info, std::string(subStateName(subState)) + ": "
                                    + subStateValueName(subState, before.values[table]) + " -> "
                                    + subStateValueName(subState, after.values[table]) + " on " + gateEventName(event));
    }
    return true;
}

} // namespace vantorel::calibration::ui
