#include "calibration/calibration_gate_decisions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace vantorel::calibration;
using namespace vantorel::calibration::ui;
using enum GateAction;

GateState readyWheel()
{
    GateState state;
    state.wheel = WheelState::Ready;
    return state;
}

// The dialog as the presenter sees it: open, wheel ready, output suspended and paused.
GateState dialogOpen()
{
    GateState state = readyWheel();
    state.calibration = CalibrationState::Open;
    state.owners[static_cast<size_t>(OutputOwner::CalibrationDialog)] = true;
    return state;
}

GateInputs dialogInputs()
{
    GateInputs inputs;
    inputs.storedGroups = CalibrationGroup::Range | CalibrationGroup::Polarity;
    inputs.draftGroups = CalibrationGroups::of(CalibrationGroup::Geometry);
    inputs.lutFileSelected = true;
    inputs.lutReferenced = true;
    inputs.storedLutReferenced = true;
    return inputs;
}

struct Case
{
    const char* name;
    GateState state;
    GateInputs inputs;
    std::map<GateAction, int> codes; // the actions the case is about; 0 = allowed
};

TEST(CalibrationGateDecisions, TheFirstRuleThatAppliesGivesTheReason)
{
    GateState testInDialog = dialogOpen();
    testInDialog.activity = DeviceActivity::TorqueTest;
    GateState testClosed = readyWheel();
    testClosed.activity = DeviceActivity::TorqueTest;
    GateState testOwner = readyWheel();
    testOwner.owners[static_cast<size_t>(OutputOwner::Test)] = true;
    GateState noWheel;
    GateState activating;
    activating.wheel = WheelState::Activating;
    GateState lutFailed;
    lutFailed.wheel = WheelState::LutFailed;
    GateState notReady;
    notReady.wheel = WheelState::NotReady;
    GateState refreshing = readyWheel();
    refreshing.refresh = RefreshState::InProgress;
    GateState suspending = readyWheel();
    suspending.output = OutputState::Suspending;
    GateState capturing = dialogOpen();
    capturing.activity = DeviceActivity::Capturing;
    GateState lost = dialogOpen();
    lost.calibration = CalibrationState::Lost;
    GateState held = dialogOpen();
    held.polarityHold = PolarityHoldState::Held;

    GateInputs windowInputs;
    GateInputs gameDrives;
    gameDrives.gameDrivesWheel = true;
    GateInputs retryable;
    retryable.deviceRetryable = true;
    GateInputs lutStored;
    lutStored.storedLutReferenced = true;
    GateInputs notPaused = dialogInputs();
    notPaused.outputPaused = false;
    GateInputs noChange = dialogInputs();
    noChange.draftGroups = {};
    GateInputs badChange = dialogInputs();
    badChange.draftsValid = false;
    GateInputs nothingKnown;
    GateInputs captureRun;
    captureRun.captureActive = true;

    const Case cases[] = {
        {"dialog open, test pulse running", testInDialog, windowInputs,
         {{SelectWheel, 1}, {RefreshWheels, 1}, {TestWheel, 1}, {Calibrate, 1}, {LutToggle, 1}, {RetryWheel, 1},
          {TestPulse, 6}, {Polarity, 6}, {LutLoad, 6}}},
        {"test pulse, dialog closed", testClosed, lutStored,
         {{Calibrate, 0}, {SelectWheel, 6}, {RefreshWheels, 6}, {TestWheel, 6}, {LutToggle, 6}, {RetryWheel, 6}}},
        {"the Test owner alone", testOwner, lutStored, {{Calibrate, 0}, {SelectWheel, 6}, {Capture, 6}}},
        {"no wheel", noWheel, windowInputs,
         {{Calibrate, 2}, {TestWheel, 2}, {RefreshWheels, 0}, {SelectWheel, 0}, {RetryWheel, 19}}},
        {"wheel activating", activating, windowInputs, {{RefreshWheels, 3}, {SelectWheel, 0}, {TestWheel, 3}}},
        {"ready wheel while the game sends force", readyWheel(), gameDrives, {{RefreshWheels, 12}, {TestWheel, 0}}},
        {"ready wheel: nothing to retry", readyWheel(), windowInputs, {{RetryWheel, 19}}},
        {"failed LUT: retry allowed", lutFailed, windowInputs, {{RetryWheel, 0}, {TestWheel, 5}}},
        {"not ready and retryable", notReady, retryable, {{RetryWheel, 0}, {TestWheel, 4}}},
        {"not ready, no retry", notReady, windowInputs, {{RetryWheel, 19}}},
        {"refreshing", refreshing, windowInputs, {{SelectWheel, 11}, {Calibrate, 11}, {RetryWheel, 11}}},
        {"LUT toggle while the output changes", suspending, lutStored, {{LutToggle, 10}}},
        {"LUT toggle with no stored LUT", readyWheel(), windowInputs, {{LutToggle, 18}}},
        {"LUT toggle with a stored LUT", readyWheel(), lutStored, {{LutToggle, 0}}},
        {"dialog ready for everything", dialogOpen(), dialogInputs(),
         {{TestPulse, 0}, {Capture, 0}, {Apply, 0}, {Delete, 0}, {Polarity, 0}, {FollowRange, 0}, {FollowPolarity, 0},
          {LutLoad, 0}, {LutClear, 0}, {LutEnable, 0}}},
        {"suspended but the output not paused", dialogOpen(), notPaused,
         {{TestPulse, 9}, {Capture, 9}, {Apply, 9}, {Delete, 9}, {FollowRange, 9}, {FollowPolarity, 9}, {Polarity, 0},
          {LutLoad, 0}}},
        {"capturing", capturing, dialogInputs(),
         {{TestPulse, 7}, {Capture, 7}, {Apply, 7}, {Delete, 7}, {Polarity, 0}, {FollowRange, 0}}},
        {"wheel lost", lost, dialogInputs(), {{TestPulse, 8}, {Capture, 8}, {Apply, 8}, {Delete, 0}}},
        {"apply with no change", dialogOpen(), noChange, {{Apply, 13}}},
        {"apply with an invalid change", dialogOpen(), badChange, {{Apply, 14}}},
        {"nothing stored or changed", dialogOpen(), nothingKnown,
         {{Delete, 16}, {FollowRange, 15}, {FollowPolarity, 15}, {LutClear, 17}, {LutEnable, 17}}},
        {"follow range during a capture run", dialogOpen(), captureRun, {{FollowRange, 0}, {FollowPolarity, 15}}},
        {"follow polarity while a kept inversion is held", held, nothingKnown, {{FollowPolarity, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RefusalReasons reasons = refusalReasons(c.state, c.inputs);
        for (const auto& [action, code] : c.codes)
            EXPECT_EQ(reasons[action], code) << "action " << static_cast<int>(action);
    }
    CalibrationUiGate gate;
    EXPECT_EQ(gate.refusalReasons(GateInputs()).codes, refusalReasons(GateState(), GateInputs()).codes);
}

TEST(CalibrationGateDecisions, ReasonTexts)
{
    EXPECT_EQ(refusalText(1), QStringLiteral("Close the Calibration dialog first."));
    EXPECT_EQ(refusalText(12), QStringLiteral("Unavailable while the game drives the wheel; the list refreshes once "
                                              "the game stops sending force."));
    EXPECT_EQ(refusalText(19), QStringLiteral("Nothing to retry."));
    for (int code = 1; code <= 19; ++code)
        EXPECT_FALSE(refusalText(static_cast<uint8_t>(code)).isEmpty()) << code;
    EXPECT_TRUE(refusalText(0).isEmpty());
    EXPECT_TRUE(refusalText(20).isEmpty());
    EXPECT_TRUE(refusalText(255).isEmpty());
}

TEST(CalibrationGateDecisions, TheRuntimesReportBecomesAConfirmation)
{
    const struct
    {
        const char* name;
        OutputState output;
        OutputStateReport report;
        uint8_t reissue;
        std::optional<GateEvent> event;
    } cases[] = {
        {"suspend 5 applied at 5", OutputState::Suspending, {1, 5, 2, 5, false}, 0, GateEvent::SuspendConfirmed},
        {"suspend 5 applied at 6", OutputState::Suspending, {1, 5, 2, 6, false}, 0, GateEvent::SuspendConfirmed},
        {"suspend 5 applied at 4", OutputState::Suspending, {1, 5, 2, 4, false}, 0, std::nullopt},
        {"suspend unnumbered", OutputState::Suspending, {1, 0, 2, 5, false}, 0, std::nullopt},
        {"suspend still changing", OutputState::Suspending, {1, 5, 1, 5, false}, 0, std::nullopt},
        {"suspending without a suspend request", OutputState::Suspending, {2, 5, 2, 5, false}, 1, std::nullopt},
        {"suspended without a request", OutputState::Suspended, {0, 0, 0, 0, false}, 1, std::nullopt},
        {"suspended as asked", OutputState::Suspended, {1, 5, 2, 5, false}, 0, std::nullopt},
        {"resuming unverified", OutputState::Resuming, {1, 5, 2, 5, false}, 0, std::nullopt},
        {"resuming, suspend still asked", OutputState::Resuming, {1, 5, 2, 5, true}, 2, std::nullopt},
        {"resume 7 applied at 7", OutputState::Resuming, {2, 7, 0, 7, true}, 0, GateEvent::ResumeConfirmed},
        {"resume 7 applied at 6", OutputState::Resuming, {2, 7, 0, 6, true}, 0, std::nullopt},
        {"live", OutputState::Live, {1, 5, 2, 5, true}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputConfirmation confirmation = outputConfirmationEvent(c.output, c.report);
        EXPECT_EQ(confirmation.reissue, c.reissue);
        EXPECT_EQ(confirmation.hasEvent, c.event.has_value());
        if (c.event && confirmation.hasEvent) {
            EXPECT_EQ(confirmation.event, *c.event);
        }
    }
}

} // namespace
