// The window's side of the installer's request to close: refusals, the prompt about unapplied
// Profile Editor edits, the freeze and its undo, the notice, developer mode and the device refresh.

#include "ui/vantorel_main_window.h"

#include "app/core/application_quitting.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "settings/store/settings_broker.h"
#include "support/log_lines.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Access = VantorelMainWindowTestAccess;
using Approval = vantorel::updates::ShutdownApproval;

// The tests compare these texts whole, with the notice and with the log line, so rewording a
// refusal in the window means changing it here too.
const QString kAlreadyStarting = QStringLiteral("An update is already being started. Wait for the installer.");
const QString kQuitting = QStringLiteral("Vantorel is already closing. Restart it after it exits, then try again.");
const QString kLoading = QStringLiteral("Vantorel is loading a profile. Wait for it to finish, then try again.");
const QString kTimedOut = QStringLiteral("Vantorel did not get ready to close in time. Try again.");

// Drives the window through the test access class, with the settings broker attached so that a
// test can make a store write fail. An approval freezes top-level windows and blocks the next
// request, so every test that gets one from a shutdown request also runs the restore before it
// ends.
class UpdateHandoffTest : public WindowWithStoreTest
{
protected:
    void SetUp() override
    {
        WindowWithStoreTest::SetUp();
        // Has to follow the base set-up, which provides the window and the broker. The tests
        // inject write failures into this same broker and expect the window to meet them.
        Access::setSettingsBroker(*window, broker);
        Access::setShownOnce(*window);
        // Drops what the set-up logged, so that a later count of exactly one line speaks of the
        // test's own request.
        testsupport::takeLogLines();
    }
    void TearDown() override
    {
        // The probe is set through a free function, not on the window, so one left answering true
        // would make the windows of later tests refuse as already closing.
        vantorel::utils::setApplicationQuittingProbe(nullptr);
        WindowWithStoreTest::TearDown();
        // Taken after the base tear-down, so that lines logged while the window goes away do not
        // reach the next test.
        testsupport::takeLogLines();
    }

    // One staged, unapplied edit in the Profile Editor's model.
    SettingsTreeModel* stageEditorEdit(const QVariant& value)
    {
        SettingsTreeModel* model = Access::form(*window).settingsEditorWidget->model();
        model->setSettingsSource(store);
        model->setRootGroup(QStringLiteral("FFB Settings/Profiles/Default"));
        model->setActiveGroup(QStringLiteral("FFB Settings/Profiles/Default"));
        // With commit on edit off, the value is only held in the model. The result is checked
        // because a committed edit would leave nothing pending, and the prompt tests would have
        // nothing to ask about.
        model->setCommitOnEdit(false);
        EXPECT_EQ(model->stageEdit(model->currentTarget(), QStringLiteral("Gain"), value),
                  SettingsTreeModel::CommitResult::Staged);
        return model;
    }
};

// Each case keeps the lower-ranking causes switched on, so the reason that comes back proves the
// order and not just that some refusal happened.
TEST_F(UpdateHandoffTest, RefusalsComeInTheirOrderWithTheirReasonLoggedAndShownOnce)
{
    struct Case
    {
        bool approved, quitting;
        int loads;
        QString reason;
    };
    // The first row has all three causes and must name the running update; the second drops that
    // one and must name the closing program; the third has only two profile loads left.
    const Case cases[] = {
        {true, true, 1, kAlreadyStarting},
        {false, true, 1, kQuitting},
        {false, false, 2, kLoading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        Access::setUpdateShutdownApproved(*window, c.approved);
        // The plus turns the lambda into a plain function pointer, the type it can share with
        // nullptr in the conditional.
        vantorel::utils::setApplicationQuittingProbe(c.quitting ? +[] { return true; } : nullptr);
        Access::setProfileLoadsInProgress(*window, c.loads);
        EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Refused);
        EXPECT_EQ(Access::refusalReason(*window), c.reason);
        // Taken in each round, so the expected count of one covers this request alone.
        const auto lines = testsupport::takeLogLines();
        EXPECT_EQ(testsupport::countLines(lines, kLogInfo, "Update shutdown postponed: " + c.reason.toStdString()), 1);
    }

    // The notice takes the reason, once; without one it says the time ran out. It is made once.
    Access::showCannotCloseYet(*window);
    QMessageBox* notice = Access::shutdownNotice(*window);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->objectName(), QStringLiteral("updateShutdownNotice"));
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Vantorel cannot close yet"));
    // This is the reason of the last case in the loop; the two earlier ones were replaced by later
    // refusals.
    EXPECT_EQ(notice->text(), kLoading);
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_TRUE(notice->isVisible());
    // Showing the notice uses the reason up. That is why the next call, with no new refusal in
    // between, falls back to the time-out text in the same box.
    EXPECT_TRUE(Access::refusalReason(*window).isEmpty());
    Access::showCannotCloseYet(*window);
    EXPECT_EQ(Access::shutdownNotice(*window), notice);
    EXPECT_EQ(notice->text(), kTimedOut);

    // An approval hides it.
    Access::setUpdateShutdownApproved(*window, false);
    // All three causes have to be gone before the request below can be approved; the loop's last
    // case still left a load count of 2.
    vantorel::utils::setApplicationQuittingProbe(nullptr);
    Access::setProfileLoadsInProgress(*window, 0);
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    EXPECT_FALSE(notice->isVisible());
    Access::restoreUi(*window);
}

TEST_F(UpdateHandoffTest, ApprovalFreezesEveryOtherTopLevelWindowAndTheRestoreThawsOnlyThoseStillThere)
{
    window->show();
    Access::showUpdateDialog(*window);
    QWidget* dialog = Access::updateDialog(*window);
    ASSERT_NE(dialog, nullptr);
    // A widget without a parent is a top-level window of its own, so the freeze has to find it
    // although the main window does not own it.
    QWidget other;
    other.show();
    QWidget alreadyDisabled;
    // Disabled before the freeze, so the restore must leave it disabled. Enabling every top-level
    // window would be wrong; only those the approval itself disabled may come back.
    alreadyDisabled.setEnabled(false);
    // On the heap because it is deleted between the freeze and the restore. The record of frozen
    // windows must cope with an entry that no longer exists.
    auto* goneBeforeRestore = new QWidget;
    goneBeforeRestore->show();

    ASSERT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    EXPECT_TRUE(Access::approved(*window));
    EXPECT_FALSE(window->isEnabled());
    EXPECT_FALSE(other.isEnabled());
    EXPECT_FALSE(goneBeforeRestore->isEnabled());
    // The update dialog is the one window left usable during the freeze.
    EXPECT_TRUE(dialog->isEnabled());
    // The geometry was saved by the approval.
    EXPECT_FALSE(store->value(QStringLiteral("Runtime/MainWindowGeometry")).toByteArray().isEmpty());
    // A second request while the approval stands.
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Refused);
    // The standing approval is itself the cause of this refusal, and it lasts until the restore
    // clears it.
    EXPECT_EQ(Access::refusalReason(*window), kAlreadyStarting);

    delete goneBeforeRestore;
    Access::restoreUi(*window);
    EXPECT_FALSE(Access::approved(*window));
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_FALSE(alreadyDisabled.isEnabled());
}

TEST_F(UpdateHandoffTest, AGeometryThatCannotBeSavedRefusesAndFreezesNothing)
{
    window->show();
    // Fails only the group that holds the window geometry, so the refusal can be traced to that
    // one write.
    broker->setSyncFailureInjectorForTesting([](const QString& group) { return group == QStringLiteral("Runtime"); });
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Refused);
    const QString reason = Access::refusalReason(*window);
    EXPECT_TRUE(reason.contains(QStringLiteral("window layout"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("try again"))) << reason.toStdString();
    // A refusal must leave nothing to undo: no approval is recorded and the window still takes
    // input.
    EXPECT_FALSE(Access::approved(*window));
    EXPECT_TRUE(window->isEnabled());
    const auto lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogInfo, "Update shutdown postponed: " + reason.toStdString()), 1);

    // Once the store takes the write again, the same request approves.
    broker->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    Access::restoreUi(*window);
}

TEST_F(UpdateHandoffTest, UnappliedEditsAskFirstAndCloseAnywayApprovesTheSecondRequest)
{
    SettingsTreeModel* model = stageEditorEdit(0.5);
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation);

    // Minimized on purpose: the question must bring the window back, or the user would not see
    // what the installer is waiting for.
    window->showMinimized();
    std::optional<Approval> answer;
    Access::confirmClose(*window, [&](Approval a) { answer = a; });
    QMessageBox* prompt = Access::draftPrompt(*window);
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(answer.has_value()); // no nested event loop: the answer comes later
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(prompt->objectName(), QStringLiteral("updateDraftPrompt"));
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Unfinished work before closing"));
    EXPECT_EQ(prompt->button(QMessageBox::Discard)->text(), QStringLiteral("Close anyway"));
    // Cancel is both the default and the escape button, so a stray Enter or Escape keeps the
    // edits.
    EXPECT_EQ(prompt->defaultButton(), prompt->button(QMessageBox::Cancel));
    EXPECT_EQ(prompt->escapeButton(), prompt->button(QMessageBox::Cancel));
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(prompt->isVisible());

    // A second ask while the prompt is open is refused at once; the prompt stays.
    std::optional<Approval> second;
    Access::confirmClose(*window, [&](Approval a) { second = a; });
    EXPECT_EQ(second, Approval::Refused);
    EXPECT_EQ(Access::draftPrompt(*window), prompt);

    // The click runs the first callback before it returns. Its approval only records the user's
    // consent; nothing counts as started yet, or the request below would be refused as already
    // starting.
    prompt->button(QMessageBox::Discard)->click();
    EXPECT_EQ(answer, Approval::Approved);
    EXPECT_EQ(Access::draftPrompt(*window), nullptr);

    // The update side asks again: the same edits were agreed to, so it approves. They go only when
    // the program ends: an update abandoned after the approval leaves them staged.
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    EXPECT_TRUE(model->hasAnyPendingEdits());
    Access::restoreUi(*window);
    EXPECT_TRUE(model->hasAnyPendingEdits());
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation) << "agreed to once, not again";
}

TEST_F(UpdateHandoffTest, CancelEscapeOrChangedEditsDoNotClose)
{
    SettingsTreeModel* model = stageEditorEdit(0.5);
    window->show();
    // Both ways out of the prompt must give the same answer and leave the staged edit alone.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel");
        std::optional<Approval> answer;
        Access::confirmClose(*window, [&](Approval a) { answer = a; });
        QMessageBox* prompt = Access::draftPrompt(*window);
        ASSERT_NE(prompt, nullptr);
        if (escape)
            QTest::keyClick(prompt, Qt::Key_Escape);
        else
            prompt->button(QMessageBox::Cancel)->click();
        EXPECT_EQ(answer, Approval::Cancelled);
        Access::restoreUi(*window);
        EXPECT_TRUE(model->hasAnyPendingEdits());
    }

    // Agreed to one set of edits, but they changed before the second request.
    std::optional<Approval> answer;
    Access::confirmClose(*window, [&](Approval a) { answer = a; });
    Access::draftPrompt(*window)->button(QMessageBox::Discard)->click();
    ASSERT_EQ(answer, Approval::Approved);
    // Same setting, new value: 0.5 was agreed to and 0.75 is now staged. Consent belongs to the
    // exact edits, so remembering merely that edits existed would lose a value the user was not
    // asked about.
    stageEditorEdit(0.75);
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation);
    EXPECT_TRUE(model->hasAnyPendingEdits());

    // The restore hook closes an open prompt without an answer.
    std::optional<Approval> unanswered;
    Access::confirmClose(*window, [&](Approval a) { unanswered = a; });
    // A QPointer turns null when its object is destroyed, which lets the check below tell a
    // deleted box from one that is only hidden.
    QPointer<QMessageBox> prompt = Access::draftPrompt(*window);
    ASSERT_NE(prompt, nullptr);
    Access::restoreUi(*window);
    EXPECT_EQ(Access::draftPrompt(*window), nullptr);
    // The window forgets the box at once but its deletion is deferred, so the pending delete
    // events are delivered here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(prompt.isNull());
    EXPECT_FALSE(unanswered.has_value());
}

TEST_F(UpdateHandoffTest, TheFirstShowInstallsTheHooksOnceAndTheUpdateSideReachesTheWindowThroughThem)
{
    ASSERT_NE(parts.updater, nullptr);
    window->show();
    // Showing the window only queues the installation; it happens when the event loop runs, hence
    // one call after the events are processed and none before.
    EXPECT_EQ(parts.updater->enableCalls, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(parts.updater->enableCalls, 1);
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(parts.updater->enableCalls, 1);

    const vantorel::updates::InstallerShutdownHooks& hooks = parts.updater->hooks;
    ASSERT_TRUE(hooks.approve && hooks.quit && hooks.restoreUi && hooks.askUser);
    Access::setProfileLoadsInProgress(*window, 1);
    EXPECT_EQ(hooks.approve(), Approval::Refused);
    // The update side reports the refusal, and the notice must carry the reason that the approve
    // hook stored just before.
    parts.updater->refuseShutdown();
    ASSERT_NE(Access::shutdownNotice(*window), nullptr);
    EXPECT_EQ(Access::shutdownNotice(*window)->text(), kLoading);
    Access::setProfileLoadsInProgress(*window, 0);
    EXPECT_EQ(hooks.approve(), Approval::Approved);
    hooks.restoreUi();
    EXPECT_FALSE(Access::approved(*window));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(UpdateHandoffTest, DeveloperModeOffStopsPlaybackAndHidesThePanelOnce)
{
    QGroupBox* playback = Access::form(*window).developerPlaybackGroupBox;
    ASSERT_NE(playback, nullptr);
    fp::RunTimeBuffers& buffers = *parts.buffers;
    // Popping removes the commands, so each call returns only what was sent since the previous
    // one, up to 64.
    const auto takeCommands = [&buffers] {
        std::vector<fp::InputControlCmd> commands;
        buffers.inputControl.popBatch(64, [&](fp::InputControlCmd& c) { commands.push_back(c); });
        return commands;
    };
    // Discards commands left from the start, so that the counts below belong to the mode changes.
    takeCommands();

    Access::setDeveloperMode(*window, 1);
    EXPECT_EQ(Access::developerMode(*window), 1);
    EXPECT_TRUE(store->value(QStringLiteral("Developer/enabled")).toBool());
    // isHidden tells whether the panel itself was hidden, whether or not the window is on the
    // screen.
    EXPECT_FALSE(playback->isHidden());
    EXPECT_TRUE(takeCommands().empty());

    Access::setDeveloperMode(*window, 0);
    EXPECT_TRUE(playback->isHidden());
    const auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, fp::InputControlKind::Playback);
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(commands[0].playback, (vantorel::recording::PlaybackControl{vantorel::recording::PlaybackCommand::Stop,
                                                                          QString(), false}));
    // The mode is already off, so applying it again must not send a second stop.
    Access::applyDeveloperMode(*window, 0);
    EXPECT_TRUE(takeCommands().empty());

    // A mode that cannot be stored is not applied.
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    Access::setDeveloperMode(*window, 1);
    // The mode stays 0 because the failed write comes before any change to the window.
    EXPECT_EQ(Access::developerMode(*window), 0);
    EXPECT_TRUE(playback->isHidden());
}

TEST_F(UpdateHandoffTest, AQueuedReadIsDroppedAtApprovalAndOneWaitingForAReadStays)
{
    // The start-up read ends first: its completion would otherwise end the read this test fakes.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        // Both must be idle: a read still under way or a busy file queue could finish later and
        // clear the in-flight flag set by hand below.
        return !Access::lmuReadInFlight(*window) && !Access::lmuFileReadQueue(*window).isBusy();
    }));
    QCoreApplication::processEvents();

    // Waiting for the read in flight: the queued read stays.
    Access::setLmuReadInFlight(*window, true);
    Access::queueLmuCalibrationRead(*window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Access::lmuReadQueued(*window));

    ASSERT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    // Cleared by hand because the read queued above is still waiting. The next call then shows
    // that nothing new is queued while an approval stands.
    Access::setLmuReadQueued(*window, false);
    Access::queueLmuCalibrationRead(*window);
    EXPECT_FALSE(Access::lmuReadQueued(*window));
    Access::restoreUi(*window);

    // Queued, then the update approved before it fires: dropped.
    Access::queueLmuCalibrationRead(*window);
    // The in-flight flag is still set, and without an approval it kept the queued read waiting
    // above. So if the read is gone after the events run, the approval dropped it.
    ASSERT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Access::lmuReadQueued(*window));
    Access::restoreUi(*window);

    Access::setLmuReadInFlight(*window, false);
    const uint64_t requests = Access::lmuReadRequestCount(*window);
    Access::queueLmuCalibrationRead(*window);
    EXPECT_TRUE(Access::lmuReadQueued(*window));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Access::lmuReadQueued(*window));
    // Exactly one more request shows that reads work again after the restore and that the dropped
    // ones do not come back.
    EXPECT_EQ(Access::lmuReadRequestCount(*window), requests + 1);
}

} // namespace
