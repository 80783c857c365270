/*
 * Drives the LMU rate box through its controller and checks the box, its tooltip, the change
 * dialog, the log and Settings.JSON. A typical test writes a Plugin Mask into a fake Steam tree,
 * lets the queued read finish, then binds incoming timing or picks a list index. Picking can open
 * a dialog that asks first when the choice has a cost and then follows the write to its end. Masks
 * 1, 2 and 4 mean 400, 200 and 100 Hz, while the list runs from 100 Hz at index 0 up to 400 Hz.
 * Results arrive through the event loop, so tests wait before they check.
 */
#include "lmu_input_rate_controller_fixture.h"

#include "app/core/file_operation_lifetime.h"
#include "app/core/logger.h"

#include <QFile>

#include <atomic>
#include <future>

namespace {

using testsupport::countLines;
using testsupport::takeLogLines;

// Sample periods in nanoseconds: 1,000,000,000 / 10,000,000 gives 100 Hz, and dividing by
// 2,500,000 gives 400 Hz.
constexpr int64_t k100HzNs = 10'000'000;
constexpr int64_t k400HzNs = 2'500'000;

const QString kCatalogueLine =
    "How often LMU sends force and telemetry data. Changes affect other LMU tools and apply when LMU next starts.";

TEST_F(RateControllerTest, FillsTheBoxAndWaitsForAFolder)
{
    makeController();
    EXPECT_EQ(combo->placeholderText(), "Select rate...");
    EXPECT_EQ(combo->accessibleName(), "FFB rate");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "100 Hz");
    EXPECT_EQ(combo->itemText(2), "400 Hz");
    EXPECT_EQ(combo->itemData(1).toInt(), static_cast<int>(lmu::InputRate::Rate200Hz));
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_EQ(combo->toolTip(), kCatalogueLine + "\n\nThe LMU game folder is unavailable.");
    EXPECT_EQ(combo->accessibleDescription(), combo->toolTip());
}

// Mask 4 gives 100 Hz from the file, and a 2,500,000 ns period then overrides it with 400 Hz. The
// file's rate stays known, since the warning has to name both.
TEST_F(RateControllerTest, TheIncomingRateWinsOverTheFileAndItsMismatchIsLoggedOncePerBinding)
{
    makeReady(4);
    EXPECT_EQ(combo->currentText(), "100 Hz");
    EXPECT_EQ(combo->toolTip(), kCatalogueLine + "\n\nConfigured LMU FFB rate: 100 Hz; no incoming rate is bound yet.");
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back()->rate, lmu::InputRate::Rate100Hz);
    takeLogLines();

    controller->bindIncomingRate(sending(k400HzNs));
    controller->bindIncomingRate(sending(k400HzNs));
    EXPECT_EQ(combo->currentText(), "400 Hz");
    EXPECT_TRUE(combo->isWarningShown());
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->toolTip(),
              kCatalogueLine
                  + "\n\nLMU is sending 400 Hz. The saved setting says 100 Hz. Vantorel uses the incoming rate. LMU "
                    "writes its running setting back when it exits. Use FFB rate here to apply a change after LMU closes.");
    const std::string mismatch = "LMU is sending 400 Hz but Settings.JSON configures 100 Hz. Using the incoming rate.";
    auto lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogWarning, mismatch), 1);
    EXPECT_EQ(countLines(lines, kLogInfo, "LMU FFB rate bound at 400 Hz"), 1);

    // A new binding (the input was reset) logs it again.
    controller->bindIncomingRate(sending(k400HzNs, 2));
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning, mismatch), 1);

    // Choosing the configured 100 Hz still starts a change: the game writes 400 Hz back when it exits.
    range.upperLimitHz = 48.0;
    // The upper limit of 48 Hz already fits 100 Hz, so no confirmation comes first and the change
    // runs straight to Done. Mask 4 is in the file already, which is why its text must stay the
    // same.
    choose(0);
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Done));
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(4)) << "unchanged: nothing to write";
}

// Mask 0 counts as 400 Hz just as mask 1 does. With no incoming rate bound, the choice equals the
// rate shown, so there is nothing to change and no dialog opens.
TEST_F(RateControllerTest, PluginMaskZeroReadsAs400HzAndChoosingItDoesNothing)
{
    makeReady(0);
    EXPECT_EQ(combo->currentText(), "400 Hz");
    EXPECT_FALSE(combo->isWarningShown());
    EXPECT_TRUE(combo->isEnabled());
    choose(2);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(combo->currentText(), "400 Hz");
}

// Mask 3 matches no supported value, so there is no rate to fall back on and nothing is reported.
// The box stays enabled because choosing a rate is the way out of this state.
TEST_F(RateControllerTest, AnUnsupportedPluginMaskSelectsNothingWarnsAndStaysChoosable)
{
    makeReady(3);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_TRUE(combo->isWarningShown());
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->toolTip(),
              kCatalogueLine + "\n\nUnsupported LMU setting: Plugin Mask 3. Choose 100, 200 or 400 Hz.");
    EXPECT_EQ(reported.size(), 0u) << "no configured rate, as at the start";

    takeLogLines();
    controller->bindIncomingRate(sending(k100HzNs));
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning,
                         "LMU is sending 100 Hz but Settings.JSON contains unsupported Plugin Mask 3. Using the incoming "
                         "rate."),
              1);
    EXPECT_EQ(combo->currentText(), "100 Hz");
}

TEST_F(RateControllerTest, AReadOnlySettingsFileShowsItsValueButCannotBeChanged)
{
    FakeSteamTree::writeFile(tree.settingsPath(), FakeSteamTree::settingsJson(2));
    // The permissions change after the write and before the controller's first read, so that read
    // meets a file it can load but not replace. Mask 2 is still shown as 200 Hz.
    ASSERT_TRUE(QFile::setPermissions(tree.settingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    makeController();
    controller->refreshSettings(tree.gameFolder(), LmuInputRateController::FolderAvailability::Available);
    waitForQueue();
    EXPECT_EQ(combo->currentText(), "200 Hz");
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_TRUE(combo->toolTip().endsWith("\n\nSettings.JSON or its player folder is read-only."))
        << combo->toolTip().toStdString();
}

// The playback stats carry the same 400 Hz timing as the live ones, so playbackActive alone must
// make the controller drop the binding and return to the file's 100 Hz.
TEST_F(RateControllerTest, ARecordingUnbindsTheIncomingRate)
{
    makeReady(4);
    controller->bindIncomingRate(sending(k400HzNs));
    EXPECT_EQ(combo->currentText(), "400 Hz");
    fp::UiInputStats playing = sending(k400HzNs);
    playing.playbackActive = true;
    controller->bindIncomingRate(playing);
    EXPECT_EQ(combo->currentText(), "100 Hz");
    EXPECT_FALSE(combo->isWarningShown());

    // Neither an invalid timing nor a period of no rate binds.
    fp::UiInputStats invalid = sending(k400HzNs);
    // Both calls start unbound and must leave the box at 100 Hz. The first has a good period but a
    // 500 Hz maximum, beyond the 200 Hz that 400 samples a second can carry. The second has a
    // period of 3,000,000 ns, about 333 Hz, which is no offered rate.
    invalid.timing.maxFrequencyHz = 500.0;
    controller->bindIncomingRate(invalid);
    controller->bindIncomingRate(sending(3'000'000));
    EXPECT_EQ(combo->currentText(), "100 Hz");
}

TEST_F(RateControllerTest, TheCachedRateSurvivesALostFolder)
{
    makeReady(2);
    // The effect must show as soon as the call returns, so there is no wait here. The tooltip
    // keeps a fixed order: rate, cache note, folder state.
    controller->refreshSettings(tree.gameFolder(), LmuInputRateController::FolderAvailability::Unavailable);
    EXPECT_EQ(combo->currentText(), "200 Hz");
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_EQ(combo->toolTip(), kCatalogueLine
                                    + "\n\nConfigured LMU FFB rate: 200 Hz; no incoming rate is bound yet.\n\nThe last "
                                      "configured LMU FFB rate is cached.\n\nThe LMU game folder is unavailable.");
    controller->beginFolderCheck();
    EXPECT_TRUE(combo->toolTip().endsWith("cached.\n\nChecking the LMU game folder."));

    // Another folder drops it.
    controller->refreshSettings(tree.root(), LmuInputRateController::FolderAvailability::Unavailable);
    // The cached rate belongs to one folder path. A rate read from another folder says nothing
    // about this one, so the selection goes back to -1.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(combo->toolTip().contains("cached"));
}

// One choice made from 400 Hz: the list index, the EQ range and bands in force at that moment, and
// the dialog state and text they must lead to.
struct ChoiceCase
{
    const char* name;
    int index;
    double upperLimitHz;
    std::vector<double> bands;
    int32_t state;
    QString message;
};

// At 100 Hz the limit is 48 Hz, so bands 30, 60 and 90 leave two above it in either order. The
// value 48.0 * (1 + 1e-15) is a hair over 48 and must not count, which leaves just the 70 Hz band.
// 200 Hz asks for confirmation because of its CPU cost, even without bands.
TEST_F(RateControllerTest, TheConfirmationSaysWhatTheNewRateCosts)
{
    const QString kept = " Their tuning is kept; they become active again when a higher rate supports them.";
    const QString cpu200 = "This changes the data rate for other LMU tools. 200 Hz may use more CPU than the 100 Hz default.";
    const std::vector<ChoiceCase> cases = {
        {"100 Hz within its range", 0, 48.0, {30, 60}, PluginMaskChangeDialog::Submitting,
         "Set LMU to 100 Hz on its next start."},
        {"100 Hz, bands ascending", 0, 192.0, {30, 60, 90}, PluginMaskChangeDialog::Confirm,
         "Set LMU to 100 Hz on its next start.\n\nAt 100 Hz, 2 bands in this profile will be inactive above 48 Hz." + kept},
        {"100 Hz, bands in another order", 0, 192.0, {90, 30, 60}, PluginMaskChangeDialog::Confirm,
         "Set LMU to 100 Hz on its next start.\n\nAt 100 Hz, 2 bands in this profile will be inactive above 48 Hz." + kept},
        {"100 Hz, one band above", 0, 192.0, {30, 48.0 * (1 + 1e-15), 70}, PluginMaskChangeDialog::Confirm,
         "Set LMU to 100 Hz on its next start.\n\nAt 100 Hz, 1 band in this profile will be inactive above 48 Hz." + kept},
        {"100 Hz, no band above", 0, 192.0, {30}, PluginMaskChangeDialog::Confirm,
         "Set LMU to 100 Hz on its next start.\n\nThis lowers the EQ range to 48 Hz. Higher-frequency bands in other "
         "profiles may be inactive at this rate. All tuning is kept."},
        {"200 Hz", 1, 96.0, {}, PluginMaskChangeDialog::Confirm, "Set LMU to 200 Hz on its next start.\n\n" + cpu200},
    };
    makeReady(1);
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A job of another requester holds the queue, so a submitted change waits until it is cancelled.
        std::promise<void> release;
        QObject other;
        // Holding the queue keeps the first case in Submitting long enough to be checked. If an
        // assertion ends the test early, destroying the promise makes the shared future ready, so
        // the job does not wait for ever.
        queue.enqueue(LMUFileReadQueue::kControlsRead, &other, [held = release.get_future().share()] {
            return LMUFileReadQueue::Body([held] { held.wait(); });
        }, [] {});
        range = {c.upperLimitHz, c.bands};
        choose(c.index);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialog()->state(), c.state);
        EXPECT_EQ(dialogMessage(), c.message);
        EXPECT_FALSE(combo->isEnabled()) << "one request at a time";
        dialog()->reject();
        EXPECT_FALSE(dialog()->isVisible()) << "cancelled and closed at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, kWaitMs));
        // Released after the reject, so the queue reaches the change when it is already cancelled.
        // Draining it here frees it for the next case and lets the final check show that none of
        // the six attempts wrote.
        release.set_value();
        waitForQueue();
    }
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(1));
}

TEST_F(RateControllerTest, AConfirmedChangeWritesThePluginMask)
{
    makeReady(1);
    choose(0);
    ASSERT_EQ(dialog()->state(), PluginMaskChangeDialog::Confirm);
    takeLogLines();
    confirm();
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Done));
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(4));
    EXPECT_EQ(countLines(takeLogLines(), kLogInfo, "LMU FFB rate configured for 100 Hz on its next start"), 1);
    EXPECT_EQ(dialog()->findChild<QPushButton*>("lmuRateStartButton")->isVisible(), true) << "Steam's own folder";
    EXPECT_EQ(reported.back()->rate, lmu::InputRate::Rate100Hz);
    EXPECT_FALSE(combo->isEnabled()) << "until the dialog closes";

    dialog()->findChild<QPushButton*>("lmuRateStartButton")->click();
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("steam://rungameid/2399420")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, kWaitMs));
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentText(), "100 Hz");
}

TEST_F(RateControllerTest, AChangeWaitsForTheRunningGameAndCommitsWhenItExits)
{
    makeReady(1);
    StandinProcess game({}, uniqueGameNames(), imageName);
    ASSERT_TRUE(game.start());
    const QString shots = qEnvironmentVariable("VANTOREL_SHOT_DIR");
    choose(0);
    ASSERT_EQ(dialog()->state(), PluginMaskChangeDialog::Confirm);
    if (!shots.isEmpty())
        dialog()->grab().save(shots + "/rate-change-confirm.png");
    confirm();
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Waiting));
    EXPECT_EQ(dialogMessage(), "Close LMU to apply 100 Hz.");
    EXPECT_GE(vantorel::fileio::liveFileOperationCount(), 1) << "the observation thread holds a file token";
    if (!shots.isEmpty())
        dialog()->grab().save(shots + "/rate-change-waiting.png");
    // Mask 1 must still be in the file here. The game writes its running setting back when it
    // exits, so a write made before that would be undone.
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(1));

    ASSERT_TRUE(game.exit());
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Done));
    if (!shots.isEmpty())
        dialog()->grab().save(shots + "/rate-change-done.png");
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(4));
}

TEST_F(RateControllerTest, CancellingWhileTheGameRunsEndsTheWaitAtOnce)
{
    const int32_t tokensBefore = vantorel::fileio::liveFileOperationCount();
    makeReady(1);
    StandinProcess game({}, uniqueGameNames(), imageName);
    ASSERT_TRUE(game.start());
    range.upperLimitHz = 48.0;
    choose(0);
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Waiting));
    takeLogLines();
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, kWaitMs));
    EXPECT_EQ(countLines(takeLogLines(), kLogInfo, "LMU FFB rate change to 100 Hz cancelled"), 1);
    // The observation thread ends with the game still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->isEnabled(); }, kWaitMs));
    // The box stays disabled until the observation thread has ended, so the count is compared
    // after it is enabled again. Right after the dialog closes, the thread could still hold its
    // token.
    EXPECT_EQ(vantorel::fileio::liveFileOperationCount(), tokensBefore);
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(1));
}

TEST_F(RateControllerTest, ACancelAfterAdmissionShowsApplyingAndTheChangeCompletes)
{
    makeReady(1);
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Stops the change just before its commit: it signals reached, then blocks until release is
    // set. A promise throws when it is set twice, so this hook fits one commit.
    beforeCommit = [&reached, released] {
        reached.set_value();
        released.wait();
    };
    range.upperLimitHz = 48.0;
    choose(0);
    auto admitted = reached.get_future();
    // Polls with a zero timeout instead of blocking on the future, so this thread keeps running
    // the event loop that the dialog needs to move on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return admitted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                kWaitMs));
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Applying));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_EQ(dialog()->state(), PluginMaskChangeDialog::Applying);
    release.set_value();
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Done));
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(4));
}

// At Confirm nothing has been submitted, so losing the folder can drop the whole request. The
// dialog closes without an answer from the user, and mask 1 stays.
TEST_F(RateControllerTest, ALostFolderCancelsTheConfirmationAndClosesItsDialog)
{
    makeReady(1);
    choose(1);
    ASSERT_EQ(dialog()->state(), PluginMaskChangeDialog::Confirm);
    controller->refreshSettings(QString(), LmuInputRateController::FolderAvailability::Unavailable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, kWaitMs));
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(1));
}

TEST_F(RateControllerTest, AFailedAttemptIsReportedAndTheFileReadAgain)
{
    makeReady(1);
    range.upperLimitHz = 48.0;
    // Another program has broken the file since it was read.
    FakeSteamTree::writeFile(tree.settingsPath(), "{\n  \"Miscellaneous\":{\n    \"Plugin Mask\":true\n  }\n}\n");
    takeLogLines();
    // The value true is valid JSON but no number, and the box still shows the 400 Hz it read
    // earlier. The 48 Hz limit skips the confirmation, so the attempt itself has to find the bad
    // value.
    choose(0);
    ASSERT_TRUE(waitForDialogState(PluginMaskChangeDialog::Failed));
    EXPECT_TRUE(dialogMessage().startsWith("Could not change LMU FFB rate.\n\n"));
    const auto lines = takeLogLines();
    EXPECT_EQ(testsupport::countLevel(lines, kLogWarning), 1);
    dialog()->reject();
    waitForQueue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, kWaitMs));
    // The file holds no valid value now: the last one is kept as cached, and the box waits.
    EXPECT_EQ(combo->currentText(), "400 Hz");
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_TRUE(combo->toolTip().contains("The last configured LMU FFB rate is cached.")) << combo->toolTip().toStdString();
}

TEST_F(RateControllerTest, DestroyingTheControllerClosesItsDialogAndLeavesTheFile)
{
    makeReady(1);
    choose(1);
    QPointer<PluginMaskChangeDialog> open = dialog();
    ASSERT_FALSE(open.isNull());
    // A QPointer turns null when its object is destroyed. No event loop runs before the check, so
    // the dialog must go together with the controller and not through a deferred delete.
    controller.reset();
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(settings(), FakeSteamTree::settingsJson(1));
}

} // namespace
