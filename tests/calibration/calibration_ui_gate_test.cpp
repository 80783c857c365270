/*
 * Checks the calibration state machine in two ways. The first test parses text matrices and
 * compares them cell by cell with what decideTransition answers for one sub-state at a time, so no
 * gate object is needed. The other tests drive a CalibrationUiGate through handleEvent by way of
 * the Gate helper, which collects the log lines for exact comparison. There one event is put to
 * the sub-states together, and a single refusal leaves the whole state as it was. The setup steps
 * of those tests therefore have to come in an order that the tables accept.
 */
#include "calibration/calibration_ui_gate.h"
#include "calibration/gate_transition_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vantorel::calibration::ui;

// The seven matrices as the design writes them: rows are events, columns the current state; the
// last line lists the events that leave the sub-state unchanged in every state.
struct Matrix
{
    // Selects the table under test and gives the column numbers their meaning: column 0 of the
    // Wheel matrix must be value 0 of that sub-state, NoWheel.
    GateSubState subState;
    // Expected number of records in the table, which is not the number of cells. It equals one per
    // cell of the rows plus one per event in the last line: Wheel has 12 rows of 5 states and 19
    // listed events, so 12 * 5 + 19 = 79.
    size_t records;
    // A cell reads "stay", "refused" or "to " plus a state name. The position of a line decides
    // its role: header first, event list last, rows between. Spaces around lines and cells are
    // trimmed away, so alignment is free.
    const char* text;
};

// A new event needs an entry in each of the seven matrices, or the coverage check in the first
// test fails. A new state needs a column at the position of its numeric value, and it raises the
// cell total checked at the end by one per event.
const Matrix kMatrices[] = {
    {GateSubState::Wheel, 79, R"(
| event | NoWheel | Activating | Ready | NotReady | LutFailed |
| UserSelectWheel | to Activating | to Activating | to Activating | to Activating | to Activating |
| AutomaticWheelChange | to Activating | to Activating | to Activating | to Activating | to Activating |
| WheelCleared | stay | to NoWheel | to NoWheel | to NoWheel | to NoWheel |
| WheelReady | refused | to Ready | stay | to Ready | refused |
| WheelNotReady | stay | to NotReady | to NotReady | stay | stay |
| LutActivationFailed | refused | to LutFailed | to LutFailed | to LutFailed | stay |
| LutActivated | refused | stay | stay | stay | to Activating |
| DialogOpened | refused | stay | stay | stay | stay |
| TestAccepted | refused | refused | stay | refused | refused |
| CaptureStarted | refused | refused | stay | refused | refused |
| RefreshRequested | stay | refused | stay | stay | stay |
| RuntimeStopped | stay | stay | to Activating | to Activating | stay |
DialogClosed, ReconnectAttempt, WheelUnreachable, TryAgain, TestFinished, StaleTestFinished, CaptureFinished, DeviceListPublished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, PolarityHeld, PolarityHoldEnded, OverrideConfirmationShown, FileChooserShown, PromptClosed, RuntimeStarted
)"},
    {GateSubState::Calibration, 67, R"(
| event | Closed | Open | Reconnecting | Lost |
| DialogOpened | to Open | refused | refused | refused |
| DialogClosed | stay | to Closed | to Closed | to Closed |
| ReconnectAttempt | stay | to Reconnecting | stay | stay |
| WheelUnreachable | stay | to Lost | to Lost | stay |
| TryAgain | refused | refused | refused | to Reconnecting |
| WheelReady | stay | stay | to Open | stay |
| UserSelectWheel | stay | refused | refused | refused |
| RefreshRequested | stay | refused | refused | refused |
| TestAccepted | stay | stay | refused | refused |
| CaptureStarted | refused | stay | refused | refused |
| OverrideConfirmationShown | refused | stay | stay | stay |
| FileChooserShown | refused | stay | stay | stay |
AutomaticWheelChange, WheelCleared, WheelNotReady, LutActivationFailed, LutActivated, TestFinished, StaleTestFinished, CaptureFinished, DeviceListPublished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, PolarityHeld, PolarityHoldEnded, PromptClosed, RuntimeStopped, RuntimeStarted
)"},
    {GateSubState::Activity, 57, R"(
| event | Idle | TorqueTest | Capturing |
| UserSelectWheel | stay | refused | refused |
| AutomaticWheelChange | stay | stay | to Idle |
| TestAccepted | to TorqueTest | refused | refused |
| TestFinished | refused | to Idle | refused |
| StaleTestFinished | refused | refused | refused |
| CaptureStarted | to Capturing | refused | refused |
| CaptureFinished | refused | refused | to Idle |
| RefreshRequested | stay | refused | refused |
| WheelNotReady | stay | stay | to Idle |
| ReconnectAttempt | stay | stay | to Idle |
| WheelUnreachable | stay | stay | to Idle |
| DialogClosed | stay | stay | to Idle |
| RuntimeStopped | stay | to Idle | to Idle |
WheelCleared, WheelReady, LutActivationFailed, LutActivated, DialogOpened, TryAgain, DeviceListPublished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, PolarityHeld, PolarityHoldEnded, OverrideConfirmationShown, FileChooserShown, PromptClosed, RuntimeStarted
)"},
    {GateSubState::Refresh, 34, R"(
| event | Idle | InProgress |
| RefreshRequested | to InProgress | refused |
| DeviceListPublished | stay | to Idle |
| RuntimeStopped | stay | to Idle |
UserSelectWheel, AutomaticWheelChange, WheelCleared, WheelReady, WheelNotReady, LutActivationFailed, LutActivated, DialogOpened, DialogClosed, ReconnectAttempt, WheelUnreachable, TryAgain, TestAccepted, TestFinished, StaleTestFinished, CaptureStarted, CaptureFinished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, PolarityHeld, PolarityHoldEnded, OverrideConfirmationShown, FileChooserShown, PromptClosed, RuntimeStarted
)"},
    {GateSubState::Output, 52, R"(
| event | Live | Suspending | Suspended | Resuming |
| OwnerAcquired | to Suspending | stay | stay | to Suspending |
| OwnerReleased | refused | stay | stay | refused |
| LastOwnerReleased | refused | to Resuming | to Resuming | refused |
| SuspendConfirmed | refused | to Suspended | stay | refused |
| ResumeConfirmed | refused | refused | refused | to Live |
| RuntimeStopped | to Suspended | to Suspended | stay | to Suspended |
| RuntimeStarted | refused | refused | to Suspending | refused |
UserSelectWheel, AutomaticWheelChange, WheelCleared, WheelReady, WheelNotReady, LutActivationFailed, LutActivated, DialogOpened, DialogClosed, ReconnectAttempt, WheelUnreachable, TryAgain, TestAccepted, TestFinished, StaleTestFinished, CaptureStarted, CaptureFinished, RefreshRequested, DeviceListPublished, PolarityHeld, PolarityHoldEnded, OverrideConfirmationShown, FileChooserShown, PromptClosed
)"},
    {GateSubState::PolarityHold, 35, R"(
| event | None | Held |
| PolarityHeld | to Held | stay |
| PolarityHoldEnded | stay | to None |
| UserSelectWheel | stay | to None |
| AutomaticWheelChange | stay | stay |
WheelCleared, WheelReady, WheelNotReady, LutActivationFailed, LutActivated, DialogOpened, DialogClosed, ReconnectAttempt, WheelUnreachable, TryAgain, TestAccepted, TestFinished, StaleTestFinished, CaptureStarted, CaptureFinished, RefreshRequested, DeviceListPublished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, OverrideConfirmationShown, FileChooserShown, PromptClosed, RuntimeStopped, RuntimeStarted
)"},
    {GateSubState::Prompt, 37, R"(
| event | None | OverrideConfirmation | FileChooser |
| OverrideConfirmationShown | to OverrideConfirmation | refused | refused |
| FileChooserShown | to FileChooser | refused | refused |
| PromptClosed | stay | to None | to None |
UserSelectWheel, AutomaticWheelChange, WheelCleared, WheelReady, WheelNotReady, LutActivationFailed, LutActivated, DialogOpened, DialogClosed, ReconnectAttempt, WheelUnreachable, TryAgain, TestAccepted, TestFinished, StaleTestFinished, CaptureStarted, CaptureFinished, RefreshRequested, DeviceListPublished, OwnerAcquired, OwnerReleased, LastOwnerReleased, SuspendConfirmed, ResumeConfirmed, PolarityHeld, PolarityHoldEnded, RuntimeStopped, RuntimeStarted
)"},
};

// Removes spaces only. For empty or all-space text both searches return npos, and testing first
// keeps npos out of substr, which would throw.
std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Empty parts in the middle are kept, but a separator at the very end adds none: "a,,b," gives
// "a", "" and "b". Each part is trimmed, so callers can compare names directly.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(trim(part));
    return parts;
}

// Builds the reverse of gateEventName by walking the values from 0 up to kGateEventCount, which
// relies on the events being numbered without gaps. emplace ignores a repeated name, so two events
// sharing one would leave the map short and make the coverage check below fail.
std::map<std::string, GateEvent> eventsByName()
{
    std::map<std::string, GateEvent> events;
    for (size_t i = 0; i < kGateEventCount; ++i)
        events.emplace(gateEventName(static_cast<GateEvent>(i)), static_cast<GateEvent>(i));
    return events;
}

TEST(CalibrationUiGateTables, EveryCellIsTheDesignedOne)
{
    const std::map<std::string, GateEvent> events = eventsByName();
    size_t cells = 0;
    for (const Matrix& matrix : kMatrices) {
        const std::string table = subStateName(matrix.subState);
        SCOPED_TRACE(table);
        std::vector<std::string> lines = split(matrix.text, '\n');
        // The raw strings open with a newline, so the first part is empty. It has to go before
        // lines.front() can be the header.
        std::erase(lines, std::string());
        // Dropping the first and last character removes the outer pipes. With the leading pipe
        // left in, split would deliver an empty cell 0 and shift the columns by one.
        const std::vector<std::string> header = split(lines.front().substr(1, lines.front().size() - 2), '|');
        const std::vector<std::string> states(header.begin() + 1, header.end());
        // Proves that column order equals numeric order. The loops below cast a column index
        // straight to a state value, so a swapped column would otherwise test the wrong state.
        for (size_t state = 0; state < states.size(); ++state)
            ASSERT_EQ(subStateValueName(matrix.subState, static_cast<uint8_t>(state)), states[state]);

        // The expected cell of every (state, event): "stay" unless the matrix says otherwise.
        std::map<GateEvent, std::vector<std::string>> expected;
        // Starts after the header and stops before the last line, which is the event list and has
        // no cells.
        for (size_t row = 1; row + 1 < lines.size(); ++row) {
            const std::vector<std::string> cellsOfRow = split(lines[row].substr(1, lines[row].size() - 2), '|');
            ASSERT_EQ(cellsOfRow.size(), states.size() + 1) << lines[row];
            // A misspelt event name stops the test here with the name in the message, before at()
            // could throw for it.
            ASSERT_EQ(events.count(cellsOfRow[0]), 1u) << cellsOfRow[0];
            expected[events.at(cellsOfRow[0])] = std::vector<std::string>(cellsOfRow.begin() + 1, cellsOfRow.end());
        }
        const std::vector<std::string> others = split(lines.back(), ',');
        for (const std::string& name : others) {
            ASSERT_EQ(events.count(name), 1u) << name;
            // emplace reports false if the event already has a row or is listed twice, so a
            // contradictory matrix fails instead of one entry silently winning.
            ASSERT_TRUE(expected.emplace(events.at(name), std::vector<std::string>(states.size(), "stay")).second) << name;
        }
        // Also catches a repeated row: the second overwrites the first in the map, which leaves
        // the total one short of kGateEventCount.
        ASSERT_EQ(expected.size(), kGateEventCount) << "every event has a row or stays";

        EXPECT_EQ(transitionTable(matrix.subState).size(), matrix.records);
        for (const auto& [event, row] : expected) {
            for (size_t state = 0; state < states.size(); ++state, ++cells) {
                const TransitionDecision decision = decideTransition(matrix.subState, static_cast<uint8_t>(state), event);
                // Turns the decision into the matrix's wording. Acceptance is looked at first, so
                // the target state plays no part for a refusal; an accepted decision whose target
                // is the current state counts as "stay".
                const std::string actual = !decision.accepted ? "refused"
                    : decision.to == state                     ? "stay"
                                                               : "to " + std::string(subStateValueName(matrix.subState, decision.to));
                const std::string& want = row[state];
                // The matrix may write a move into the state already held. UserSelectWheel in
                // Activating is designed as "to Activating", while the wording above yields
                // "stay"; the second condition accepts exactly that pair.
                EXPECT_TRUE(actual == want || (want == "to " + states[state] && actual == "stay"))
                    << gateEventName(event) << " in " << states[state] << ": " << actual << ", designed " << want;
            }
        }
        // State-specific records first, any-state records after them.
        bool anyState = false;
        for (const TransitionRecord& record : transitionTable(matrix.subState)) {
            EXPECT_FALSE(anyState && record.fromMatters != 0);
            // Once set, the flag stays set, so a specific record after an any-state one fails even
            // if further any-state records lie between them.
            anyState = anyState || record.fromMatters == 0;
        }
    }
    // The seven sub-states have 5 + 4 + 3 + 2 + 4 + 2 + 3 = 23 values, and 23 * 31 events make
    // 713. The fixed number notices a matrix dropped from the list, which the loop alone would
    // pass over.
    EXPECT_EQ(cells, 713u);
}

// A gate driven through its events, with every log line it writes.
struct Gate
{
    Gate()
    {
        // The hook captures this, so a Gate has to stay where it was built: a copy would carry a
        // hook that still writes into the first object's lines.
        gate.log = [this](LogLevel level, const std::string& message) { lines.emplace_back(level, message); };
    }

    // The result is true for an accepted event even if it moves nothing, so tests that care about
    // movement also look at the state or the log.
    bool send(GateEvent event, GateEventPayload payload = {}) { return gate.handleEvent(event, payload); }
    bool acquire(OutputOwner owner) { return send(GateEvent::OwnerAcquired, {.owner = owner}); }
    bool release(OutputOwner owner) { return send(GateEvent::OwnerReleased, {.owner = owner}); }

    // Hands over the lines and leaves the list empty, so a comparison sees only what was logged
    // since the previous take().
    std::vector<std::pair<LogLevel, std::string>> take() { return std::exchange(lines, {}); }

    CalibrationUiGate gate;
    std::vector<std::pair<LogLevel, std::string>> lines;
};

using Lines = std::vector<std::pair<LogLevel, std::string>>;

// Follows the output through Suspended, Suspending, Resuming and Live, and shows that it resumes
// only when the last of several owners lets go.
TEST(CalibrationUiGate, TheOutputFollowsItsOwners)
{
    Gate g;
    EXPECT_EQ(g.gate.describe(), "wheel=NoWheel(gen 0) calibration=Closed activity=Idle refresh=Idle output=Suspended[] "
                                 "hold=None prompt=None");
    ASSERT_TRUE(g.send(GateEvent::RuntimeStarted));
    // RuntimeStarted also registers Startup as an owner, visible in the description below, so the
    // output cannot resume until that owner is released.
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "output: Suspended -> Suspending on RuntimeStarted"}}));
    EXPECT_EQ(g.gate.describe(), "wheel=NoWheel(gen 0) calibration=Closed activity=Idle refresh=Idle "
                                 "output=Suspending[Startup] hold=None prompt=None");

    // The output table would let OwnerReleased stay in Suspending. The refusal comes from Test not
    // being among the owners, and its message names the owner instead of the whole state.
    EXPECT_FALSE(g.release(OutputOwner::Test));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Debug, "calibration ui: refused OwnerReleased for Test"}}));

    ASSERT_TRUE(g.acquire(OutputOwner::Test));
    EXPECT_TRUE(g.take().empty()) << "still Suspending: an accepted event that moves nothing logs nothing";
    // Startup goes while Test still holds the output, so nothing moves. The next release empties
    // the set and is logged as LastOwnerReleased, although the caller sent OwnerReleased.
    ASSERT_TRUE(g.release(OutputOwner::Startup));
    EXPECT_TRUE(g.take().empty());
    ASSERT_TRUE(g.release(OutputOwner::Test));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "output: Suspending -> Resuming on LastOwnerReleased"}}));
    // A suspend confirmation arriving after the output has turned to Resuming must not suspend it
    // again.
    EXPECT_FALSE(g.send(GateEvent::SuspendConfirmed));
    EXPECT_TRUE(g.send(GateEvent::ResumeConfirmed));
    EXPECT_EQ(g.gate.state().output, OutputState::Live);

    ASSERT_TRUE(g.acquire(OutputOwner::WheelChange));
    // The first owner moved Live to Suspending; the second only joins the set, and both appear in
    // the description.
    ASSERT_TRUE(g.acquire(OutputOwner::OutputChange));
    EXPECT_EQ(g.gate.describe(), "wheel=NoWheel(gen 0) calibration=Closed activity=Idle refresh=Idle "
                                 "output=Suspending[WheelChange,OutputChange] hold=None prompt=None");
    g.take();
    ASSERT_TRUE(g.send(GateEvent::RuntimeStopped));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "output: Suspending -> Suspended on RuntimeStopped"}}));
    // Stopping the runtime clears the owners too. Left in place, WheelChange and OutputChange
    // would outlive the run in which they were acquired.
    EXPECT_EQ(g.gate.state().owners, (std::array<bool, 5>{}));
}

// Builds a state in which some tables accept an event and another refuses it, then compares the
// complete description before and after.
TEST(CalibrationUiGate, ARefusalInOneTableChangesNothingAnywhere)
{
    Gate g;
    ASSERT_TRUE(g.send(GateEvent::RuntimeStarted));
    ASSERT_TRUE(g.acquire(OutputOwner::CalibrationDialog));
    ASSERT_TRUE(g.send(GateEvent::SuspendConfirmed));
    ASSERT_TRUE(g.release(OutputOwner::Startup));
    // The wheel has to be chosen before the dialog opens: the wheel table refuses DialogOpened in
    // NoWheel, and the calibration table refuses UserSelectWheel once the dialog is open.
    ASSERT_TRUE(g.send(GateEvent::UserSelectWheel));
    ASSERT_TRUE(g.send(GateEvent::WheelReady));
    ASSERT_TRUE(g.send(GateEvent::DialogOpened));
    g.take();

    // The wheel table would stay in Ready; the calibration table refuses because it is already
    // Open. The debug line carries the full state, so a refusal can be understood from the log
    // alone.
    EXPECT_FALSE(g.send(GateEvent::DialogOpened));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Debug, "calibration ui: refused DialogOpened in wheel=Ready(gen 1) "
                                                 "calibration=Open activity=Idle refresh=Idle "
                                                 "output=Suspended[CalibrationDialog] hold=None prompt=None"}}));

    // The wheel and polarity-hold tables would move, the calibration table refuses: nothing moves.
    ASSERT_TRUE(g.send(GateEvent::PolarityHeld, {.holdOrigin = 2}));
    const std::string before = g.gate.describe();
    g.take();
    EXPECT_FALSE(g.send(GateEvent::UserSelectWheel));
    EXPECT_EQ(g.gate.describe(), before);
    // The generation must not advance either. It is a side field outside the tables, so comparing
    // the wheel state alone would miss it.
    EXPECT_EQ(g.gate.state().wheelGeneration, 1);
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Debug, "calibration ui: refused UserSelectWheel in " + before}}));

    // CaptureStarted while the wheel is still activating, although nothing else is busy.
    ASSERT_TRUE(g.send(GateEvent::AutomaticWheelChange));
    // The automatic change is accepted with the dialog open and keeps the polarity hold, unlike
    // the user's selection, which is refused here and would end the hold.
    EXPECT_EQ(g.gate.state().wheel, WheelState::Activating);
    EXPECT_EQ(g.gate.state().polarityHold, PolarityHoldState::Held);
    EXPECT_EQ(g.gate.state().activity, DeviceActivity::Idle);
    EXPECT_FALSE(g.send(GateEvent::CaptureStarted));
    EXPECT_EQ(g.gate.state().activity, DeviceActivity::Idle);
}

// The gate remembers the id given with TestAccepted and compares it when a test reports its end,
// so a late report from another test cannot end the running one.
TEST(CalibrationUiGate, ATestFinishesOnlyWithItsOwnId)
{
    Gate g;
    ASSERT_TRUE(g.send(GateEvent::UserSelectWheel));
    EXPECT_FALSE(g.send(GateEvent::TestAccepted, {.testId = 7})) << "the wheel is not ready";
    ASSERT_TRUE(g.send(GateEvent::WheelReady));
    ASSERT_TRUE(g.send(GateEvent::TestAccepted, {.testId = 7}));
    EXPECT_EQ(g.gate.state().acceptedTestId, 7);
    g.take();
    // Id 8 does not match the accepted 7, so the gate handles the event as StaleTestFinished,
    // which the activity table refuses in each of its states.
    EXPECT_FALSE(g.send(GateEvent::TestFinished, {.testId = 8}));
    const Lines stale = g.take();
    ASSERT_EQ(stale.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix check. The rest
    // of the description, from refresh onwards, is left open.
    EXPECT_EQ(stale[0].second.rfind("calibration ui: refused StaleTestFinished in wheel=Ready(gen 1) "
                                    "calibration=Closed activity=TorqueTest",
                                    0),
              0u)
        << stale[0].second;
    ASSERT_TRUE(g.send(GateEvent::TestFinished, {.testId = 7}));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "device activity: TorqueTest -> Idle on TestFinished"}}));
    EXPECT_FALSE(g.send(GateEvent::TestFinished, {.testId = 7})) << "no test runs";
}

// Follows the attempt number from Closed through Reconnecting and Lost and back to Closed.
TEST(CalibrationUiGate, TheReconnectionAttemptIsKeptOnlyWhileReconnecting)
{
    Gate g;
    // Accepted, because the calibration table stays in Closed, yet the number 4 is not stored.
    // Acceptance alone does not mean that the payload was used.
    ASSERT_TRUE(g.send(GateEvent::ReconnectAttempt, {.attempt = 4}));
    EXPECT_EQ(g.gate.state().reconnectAttempt, 0) << "the dialog is closed";
    ASSERT_TRUE(g.send(GateEvent::UserSelectWheel));
    ASSERT_TRUE(g.send(GateEvent::DialogOpened));
    ASSERT_TRUE(g.send(GateEvent::ReconnectAttempt, {.attempt = 3}));
    EXPECT_EQ(g.gate.state().calibration, CalibrationState::Reconnecting);
    EXPECT_EQ(g.gate.state().reconnectAttempt, 3);
    // Already Reconnecting, so no sub-state moves, but the stored number still goes from 3 to 5.
    ASSERT_TRUE(g.send(GateEvent::ReconnectAttempt, {.attempt = 5}));
    EXPECT_EQ(g.gate.state().reconnectAttempt, 5);
    ASSERT_TRUE(g.send(GateEvent::WheelUnreachable));
    EXPECT_EQ(g.gate.state().calibration, CalibrationState::Lost);
    // The number survives the move to Lost; it is the retry below that starts counting from 0
    // again.
    EXPECT_EQ(g.gate.state().reconnectAttempt, 5);
    g.take();
    ASSERT_TRUE(g.send(GateEvent::TryAgain));
    EXPECT_EQ(g.gate.state().calibration, CalibrationState::Reconnecting);
    EXPECT_EQ(g.gate.state().reconnectAttempt, 0);
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "calibration: Lost -> Reconnecting on TryAgain"}}));
    ASSERT_TRUE(g.send(GateEvent::ReconnectAttempt, {.attempt = 1}));
    EXPECT_EQ(g.gate.state().reconnectAttempt, 1);
    ASSERT_TRUE(g.send(GateEvent::DialogClosed));
    EXPECT_EQ(g.gate.state().reconnectAttempt, 0);
    EXPECT_EQ(g.gate.state().calibration, CalibrationState::Closed);
}

// Covers the values kept beside the sub-states (prompt token, hold origin, wheel generation) and
// the order of log lines when one event moves several sub-states.
TEST(CalibrationUiGate, SideFieldsAndLogOrder)
{
    Gate g;
    EXPECT_FALSE(g.send(GateEvent::DialogOpened)) << "no wheel to calibrate";
    ASSERT_TRUE(g.send(GateEvent::UserSelectWheel));
    ASSERT_TRUE(g.send(GateEvent::DialogOpened));
    ASSERT_TRUE(g.send(GateEvent::FileChooserShown, {.promptToken = 42}));
    EXPECT_EQ(g.gate.state().prompt, PromptState::FileChooser);
    EXPECT_EQ(g.gate.state().promptToken, 42);
    // Only one prompt can be shown at a time. The refused one must not replace token 42 with its
    // own 43.
    EXPECT_FALSE(g.send(GateEvent::OverrideConfirmationShown, {.promptToken = 43}));
    EXPECT_EQ(g.gate.state().promptToken, 42);
    ASSERT_TRUE(g.send(GateEvent::PromptClosed));
    ASSERT_TRUE(g.send(GateEvent::PolarityHeld, {.holdOrigin = 2}));
    g.take();
    ASSERT_TRUE(g.send(GateEvent::PolarityHeld, {.holdOrigin = 5}));
    EXPECT_EQ(g.gate.state().holdOrigin, 5);
    EXPECT_TRUE(g.take().empty()) << "a new origin moves no sub-state";
    // Needed before the next UserSelectWheel, which the calibration table refuses unless it is
    // Closed.
    ASSERT_TRUE(g.send(GateEvent::DialogClosed));

    // One event moving several sub-states logs them in table order.
    ASSERT_TRUE(g.send(GateEvent::UserSelectWheel));
    ASSERT_TRUE(g.send(GateEvent::WheelReady));
    ASSERT_TRUE(g.send(GateEvent::TestAccepted, {.testId = 1}));
    // Takes the output out of Suspended, its initial state, so that RuntimeStopped has an output
    // move to log as well.
    ASSERT_TRUE(g.send(GateEvent::RuntimeStarted));
    g.take();
    ASSERT_TRUE(g.send(GateEvent::RuntimeStopped));
    EXPECT_EQ(g.take(), (Lines{{LogLevel::Info, "wheel: Ready -> Activating on RuntimeStopped"},
                               {LogLevel::Info, "device activity: TorqueTest -> Idle on RuntimeStopped"},
                               {LogLevel::Info, "output: Suspending -> Suspended on RuntimeStopped"}}));
    // The user has chosen a wheel twice in this test, and the generation is 2 although
    // RuntimeStopped has put the wheel back into Activating once more.
    EXPECT_EQ(g.gate.state().wheelGeneration, 2);
    EXPECT_EQ(g.gate.state().polarityHold, PolarityHoldState::None) << "the user's wheel choice ended the hold";

    // Without a log hook the gate works the same.
    CalibrationUiGate silent;
    // The first call would log a move and the second a refusal, since RuntimeStarted is accepted
    // only in Suspended, so both logging paths run without a hook.
    EXPECT_TRUE(silent.handleEvent(GateEvent::RuntimeStarted, {}));
    EXPECT_FALSE(silent.handleEvent(GateEvent::RuntimeStarted, {}));
    // The valid events are 0 to 30, so 31 is the first value past the end.
    EXPECT_FALSE(silent.handleEvent(static_cast<GateEvent>(31), {})) << "an unknown event has no record";
}

} // namespace
