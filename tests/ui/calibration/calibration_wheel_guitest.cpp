// The physical wheel: the test pulse, the direction the user felt or ticked, and a wheel that the
// engine reconnects, loses or swaps for another, reported through its device status.

#include "calibration_presenter_fixture.h"

#include <algorithm>

namespace {

using namespace calibration_test;
using vantorel::calibration::DeviceHint;
using vantorel::calibration::HintMatch;
using vantorel::calibration::ui::CalibrationState;
using Direction = CalibrationPresenter::Direction;
using Choice = CalibrationPresenter::UnreachableChoice;

// Sets LMU's field and nothing else, so a case built with it shows what the presenter does when
// LMU's own Invert setting is the one thing that was filled in.
CalibrationSources lmuInvert(bool invert)
{
    CalibrationSources sources;
    sources.lmu.invert = invert;
    return sources;
}

// The hint fills only the polarity and leaves the second field empty. It counts as an automatic
// source like LMU's setting, but a felt direction that agrees with it raises no question.
CalibrationSources hintInvert(bool invert)
{
    CalibrationSources sources;
    sources.hint = DeviceHint{invert, std::nullopt, "test", 1, HintMatch::Guid};
    return sources;
}

// The user's own saved choice. Unlike LMU's setting it can be contradicted without a question,
// which the case with the stored Invert ON relies on.
CalibrationSources storedInvert(bool invert)
{
    DeviceCalibration stored;
    stored.identity = wheelIdentity();
    stored.invert = invert;
    CalibrationSources sources;
    sources.stored = stored;
    return sources;
}

// The question shared by both ways of overriding LMU. A felt direction puts a sentence about what
// was felt in front of it, while ticking the box shows it alone, so both expectations are built
// from this one text.
const QString kOverride = QStringLiteral(
    "LMU sets Invert OFF for this wheel. Use Invert ON instead? Applying it overrides LMU for this wheel until you "
    "choose Follow LMU.");

// Runs three paths to a polarity draft: the felt-direction buttons, the check box, and an answer
// that comes too late. A question is due only when the new polarity contradicts LMU's automatic
// one. Contradicting the default or the user's stored value drafts at once, and confirming the
// value in force drafts nothing.
TEST_F(PresenterTest, AFeltDirectionBecomesAPolarityDraftAskingBeforeItOverridesAnAutomaticSource)
{
    const struct
    {
        const char* name;
        CalibrationSources sources;
        Direction felt;
        // The answer the prompt will give. It has no effect in the cases whose question is empty,
        // since nothing is asked there.
        bool yes;
        QString question; // empty: not asked
        // Empty means that no draft remains: either the user refused the override, or the felt
        // direction matched what the source already said.
        std::optional<bool> draft;
        QString status;
    } cases[] = {
        {"left over the default", {}, Direction::Left, true, {}, true, "Torque felt left: invert torque"},
        {"left over LMU's Invert OFF, yes", lmuInvert(false), Direction::Left, true,
         "You felt the wheel turn left, which means Invert ON. " + kOverride, true, "Torque felt left: invert torque"},
        {"left over LMU's Invert OFF, no", lmuInvert(false), Direction::Left, false,
         "You felt the wheel turn left, which means Invert ON. " + kOverride, std::nullopt,
         "Test answer discarded; polarity unchanged."},
        {"right over the user's Invert ON, the default behind it", storedInvert(true), Direction::Right, true, {}, false,
         "Torque felt right: use normal torque direction"},
        {"right confirming the hint's Invert OFF", hintInvert(false), Direction::Right, true, {}, std::nullopt,
         "Torque felt right: use normal torque direction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's visit first, so that its draft cannot carry over into the next
        // one.
        if (dialog->isVisible())
            dialog->reject();
        open(c.sources);
        // Cleared after opening, so that the list holds only what the click below asks.
        hooks.overrideQuestions.clear();
        hooks.confirmAnswer = c.yes;
        (c.felt == Direction::Left ? dialog->torqueLeftButton : dialog->torqueRightButton)->click();
        // Comparing the whole list checks the count as well as the wording: one question where one
        // is due, and none elsewhere.
        EXPECT_EQ(hooks.overrideQuestions, c.question.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.question});
        EXPECT_EQ(Access::polarityDraft(*presenter), c.draft);
        EXPECT_EQ(status(), c.status);
        // With a draft, the box and the label must both show the draft. Without one, the box's own
        // state is taken, and what is checked is that the label agrees with it.
        const bool shown = c.draft.value_or(dialog->invertCheckBox->isChecked());
        EXPECT_EQ(dialog->invertCheckBox->isChecked(), shown);
        EXPECT_EQ(dialog->currentPolarityLabel->text(), shown ? "Polarity: Invert ON" : "Polarity: Invert OFF");
    }

    // Ticking the box against LMU asks without a prefix; a refusal flips the box back.
    dialog->reject();
    open(lmuInvert(false));
    hooks.overrideQuestions.clear();
    hooks.confirmAnswer = false;
    dialog->invertCheckBox->click();
    EXPECT_EQ(hooks.overrideQuestions, std::vector<QString>{kOverride});
    EXPECT_FALSE(dialog->invertCheckBox->isChecked());
    EXPECT_FALSE(Access::polarityDraft(*presenter));
    hooks.confirmAnswer = true;
    // The refusal put the box back to off, so this second click turns it on again and asks once
    // more, this time with a yes.
    dialog->invertCheckBox->click();
    EXPECT_TRUE(dialog->invertCheckBox->isChecked());
    EXPECT_EQ(Access::polarityDraft(*presenter), true);
    EXPECT_EQ(dialog->polaritySourceLabel->text(), "Polarity: Invert ON (edited: Apply to save)");

    // An answer given after the visit ended changes nothing.
    hooks.duringPrompt = [&] { dialog->reject(); };
    dialog->reject();
    open(lmuInvert(false));
    dialog->torqueLeftButton->click();
    EXPECT_FALSE(Access::polarityDraft(*presenter));
    // Removed again, because otherwise any later prompt would close the dialog too.
    hooks.duringPrompt = nullptr;
}

// Checks what reaches the sender, then what the user reads when the sender refuses, then how a
// pulse that was not felt raises the percentage.
TEST_F(PresenterTest, TheTestPulseGoesThroughTheWindowsSender)
{
    open();
    dialog->torqueDurationSpinBox->setValue(12);
    dialog->torqueTestButton->click();
    // An assertion that stops the test, since the next lines index the first pulse.
    ASSERT_EQ(pulses.size(), 1u);
    // The test never sets a percentage, so this is the 10 % the dialog opens with, passed on as a
    // fraction of full strength.
    EXPECT_FLOAT_EQ(pulses[0].strength, 0.10f);
    EXPECT_EQ(pulses[0].duration, std::chrono::seconds(12));
    EXPECT_EQ(status(), "Queued +10% pulse for 12 s, then zero. Which way did the wheel pull?");

    senderAccepts = false;
    dialog->torqueTestButton->click();
    EXPECT_EQ(status(), "Could not start this step; check the selected wheel and try again.");

    // Not feeling the pulse raises the percentage for the next try. From 95 it ends at 100, and
    // the status leaves sending it to the user.
    dialog->torquePercentSpinBox->setValue(95);
    dialog->torqueNoFeelButton->click();
    EXPECT_EQ(dialog->torquePercentSpinBox->value(), 100);
    EXPECT_EQ(status(), "No force felt; press Send Test Pulse to try the displayed percentage.");
}

// Builds a status whose output is confirmed as held, so only the wheel's side varies. In the cases
// below state 1 is a driven wheel, 2 a lost one being reconnected, 3 a failed one and 0 a released
// one, which comes with an empty id. The attempts travel in the write failure counter.
fp::DeviceStatus deviceStatus(int32_t state, uint64_t attempts, uint64_t generation = 1, const char* id = kWheelGuid)
{
    fp::DeviceStatus status;
    status.outputState = fp::OutputState::HeldConfirmed;
    status.deviceState = state;
    status.writeFailures = attempts;
    status.deviceGeneration = generation;
    std::strncpy(status.wantedDevice, id, sizeof(status.wantedDevice) - 1);
    return status;
}

std::string lowerCase(std::string text)
{
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The attempt shown is the counter minus a baseline, here 10: a count of 13 gives attempt 3, 15
// gives the last allowed attempt 5, and 16 gives 6, which prompts instead. The baseline moves when
// the counter falls below it (2, then 4, gives attempt 2) and after a release (20, then 22, gives
// attempt 2).
TEST_F(PresenterTest, AWheelThatStopsAnsweringIsReconnectedOrReported)
{
    const std::string otherCase = lowerCase(kWheelGuid);
    const struct
    {
        const char* name;
        std::vector<fp::DeviceStatus> after; // the statuses after the baseline of 10 attempts
        // Another wheel being driven offers only closing, because trying again would not bring
        // back the selected one. A lost or failed wheel offers both.
        std::vector<Choice> prompts;
        // Zero means that no reconnection is being counted, either because none began or because
        // it ended in a prompt or a recovery.
        uint64_t reconnectAttempt;
        QString status; // "-": the status line is left alone; not checked once the dialog closed
        bool open = true;
    } cases[] = {
        {"3 attempts, twice", {deviceStatus(2, 13), deviceStatus(2, 13)}, {}, 3,
         "Reconnecting to the wheel (attempt 3 of 5)"},
        {"5 attempts", {deviceStatus(2, 15)}, {}, 5, "Reconnecting to the wheel (attempt 5 of 5)"},
        {"6 attempts", {deviceStatus(2, 16)}, {Choice::TryAgainOrClose}, 0, "-"},
        {"the wheel failed", {deviceStatus(3, 10)}, {Choice::TryAgainOrClose}, 0, "-"},
        {"another wheel driven", {deviceStatus(1, 10, 1, "{E0000002-1111-2222-3344-556677889901}")}, {Choice::CloseOnly},
         0, "-", false},
        {"the own wheel in another letter case", {deviceStatus(1, 10, 1, otherCase.c_str())}, {}, 0, "-"},
        {"two statuses while the prompt is queued", {deviceStatus(2, 20), deviceStatus(2, 30), deviceStatus(3, 40)},
         {Choice::TryAgainOrClose}, 0, "-"},
        {"a counter below the baseline after an engine restart", {deviceStatus(2, 2), deviceStatus(2, 4)}, {}, 2,
         "Reconnecting to the wheel (attempt 2 of 5)"},
        {"back after reconnecting", {deviceStatus(2, 12), deviceStatus(1, 13, 2)}, {}, 0,
         "Send a test pulse at any time to confirm the force direction.\nHold the wheel with both hands."},
        // The engine counts an attempt once made: the first drain of a loss may see none yet.
        {"lost before the first attempt, then the first", {deviceStatus(2, 10), deviceStatus(2, 11)}, {}, 1,
         "Reconnecting to the wheel (attempt 1 of 5)"},
        {"back before the first attempt", {deviceStatus(2, 10), deviceStatus(1, 10, 2)}, {}, 0,
         "Send a test pulse at any time to confirm the force direction.\nHold the wheel with both hands."},
        // The window released the output (its LUT failed): no wheel is lost, whatever the zero
        // writes that find nothing bound add to the counter.
        {"released by the window", {deviceStatus(0, 12, 1, ""), deviceStatus(0, 20, 1, "")}, {}, 0, "-"},
        {"driven again after a release", {deviceStatus(0, 20, 1, ""), deviceStatus(1, 20, 2)}, {}, 0, "-"},
        {"lost after a release and a new acquisition",
         {deviceStatus(0, 20, 1, ""), deviceStatus(1, 20, 2), deviceStatus(2, 22, 2)}, {}, 2,
         "Reconnecting to the wheel (attempt 2 of 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (dialog->isVisible())
            dialog->reject();
        open();
        hooks.prompts.clear();
        // The first status after opening sets the baseline that the case's later counters are
        // measured from.
        presenter->handleDeviceStatus(deviceStatus(1, 10));
        // A marker the presenter never writes. If it is still there at the end, the handler left
        // the status line alone.
        dialog->setStatusText(QStringLiteral("-"));
        int reconnectTexts = 0;
        for (const fp::DeviceStatus& s : c.after) {
            presenter->handleDeviceStatus(s); // a prompt never opens inside the handler
            // The handler may only queue a prompt. Each status is checked, so a prompt opened from
            // inside the call fails at the status that caused it.
            EXPECT_TRUE(hooks.prompts.empty());
            if (status().startsWith("Reconnecting")) {
                ++reconnectTexts;
                // Putting the marker back makes every rewrite countable. The same attempt reported
                // twice must then leave the marker in place the second time.
                dialog->setStatusText(QStringLiteral("-"));
            }
        }
        // Delivers the queued prompt. Three statuses that each call for one must still end in a
        // single prompt.
        QCoreApplication::processEvents();
        EXPECT_EQ(hooks.prompts, c.prompts);
        EXPECT_EQ(Access::reconnectAttempt(*presenter), c.reconnectAttempt);
        // The message was replaced by the marker when it was seen, so it is counted here rather
        // than read: exactly one for the whole sequence, even when the first status of a loss has
        // no attempt to show.
        if (c.status.startsWith("Reconnecting")) {
            EXPECT_EQ(reconnectTexts, 1);
            EXPECT_EQ(Access::gateState(*presenter).calibration, CalibrationState::Reconnecting);
        } else if (c.open) {
            EXPECT_EQ(status(), c.status);
        }
        EXPECT_EQ(dialog->isVisible(), c.open);
    }
}

TEST_F(PresenterTest, TryAgainMakesTheNextStatusTheBaseline)
{
    open();
    presenter->handleDeviceStatus(deviceStatus(1, 10));
    // 16 attempts against the baseline of 10 make 6, one more than allowed, so the prompt is
    // queued.
    presenter->handleDeviceStatus(deviceStatus(2, 16));
    QCoreApplication::processEvents();
    ASSERT_EQ(hooks.prompts.size(), 1u);
    // The prompt's answer has not been changed yet and acts as trying again: the dialog stays open
    // and the state is no longer lost.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(Access::gateState(*presenter).calibration, CalibrationState::Lost);

    // 16 is the new baseline; one more attempt is the first.
    presenter->handleDeviceStatus(deviceStatus(2, 16));
    presenter->handleDeviceStatus(deviceStatus(2, 17));
    QCoreApplication::processEvents();
    // Still the one prompt from before. Measured from the old baseline, 17 would be attempt 7 and
    // would prompt again.
    EXPECT_EQ(hooks.prompts.size(), 1u);
    EXPECT_EQ(status(), "Reconnecting to the wheel (attempt 1 of 5)");

    // Close rejects the dialog and with it every draft.
    dialog->rangeSpinBox->setValue(540.0);
    hooks.promptAnswer = CalibrationPresenter::UnreachableAnswer::Close;
    // A failed wheel prompts whatever the counter says; 17 is only one attempt past the baseline.
    presenter->handleDeviceStatus(deviceStatus(3, 17));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(Access::rangeDraft(*presenter));
}

TEST_F(PresenterTest, TheNoticeFollowsTheOutputAndALostWheelSaysSo)
{
    open();
    EXPECT_EQ(dialog->suspensionNoticeLabel->text(), "Game force is paused while Calibration is open.");
    fp::DeviceStatus live = deviceStatus(1, 0);
    // The output still being on means that game force has not stopped yet. Until a status confirms
    // the hold, the notice says so and positions cannot be captured.
    live.outputState = fp::OutputState::On;
    presenter->handleDeviceStatus(live);
    EXPECT_EQ(dialog->suspensionNoticeLabel->text(), "Pausing game force...");
    EXPECT_FALSE(dialog->capturePositionsButton->isEnabled());
    presenter->handleDeviceStatus(deviceStatus(1, 0));
    EXPECT_EQ(dialog->suspensionNoticeLabel->text(), "Game force is paused while Calibration is open.");
    EXPECT_TRUE(dialog->capturePositionsButton->isEnabled());

    // Losing the device can also be reported directly, without a device status. It blocks
    // capturing in the same way, even though the last status confirmed the hold.
    presenter->setDeviceAvailable(false);
    EXPECT_EQ(status(), "Wheel unavailable; reconnect it to continue calibration.");
    EXPECT_FALSE(dialog->capturePositionsButton->isEnabled());
}

} // namespace
