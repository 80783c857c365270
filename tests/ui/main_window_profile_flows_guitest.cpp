// Profile flows that must end whole, on a real window over its own store: Clear All Settings and
// what the window brings back in line afterwards, the automatic profile controls with the Assign
// menu, and the profiles-updated notice.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "diagnostics/diagnostics_consent_controller.h"
#include "settings/auto_profile_controller.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;
using vantorel::calibration::CalibrationReset;
using Admission = SettingsController::ResetAdmission;

// Takes the URLs that the desktop service would otherwise hand to the system. The service calls
// its handler by name through the meta-object system, so the class needs Q_OBJECT and open must
// stay a slot. As the class is declared in a .cpp file, the .moc include at the end must stay too.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Builds a new window over fresh parts for each test. Tests drive it through its signals and
// controls or set inner state through Access, then read the status line, the unsaved keys and the
// controller. The window is not shown here, so checks on child widgets must not depend on real
// visibility.
class ProfileFlowsTest : public ::testing::Test
{
protected:
    void SetUp() override { window = parts.makeWindow(parts.completeBundle()); }
    // The window goes while parts still lives. It is built from parts, so the order must not be
    // turned round.
    void TearDown() override { window.reset(); }

    MainWindowForm& form() { return Access::form(*window); }
    QString status() const { return window->statusBar()->currentMessage(); }
    SettingsEditorWidget* editor() const { return window->findChild<SettingsEditorWidget*>("settingsEditorWidget"); }
    AutoProfileController& autoProfiles() const { return *Access::autoProfiles(*window); }
    QMenu* assignMenu() { return form().useProfileForCarButton->menu(); }
    // Reads the live menu on each call, so a test sees the entries as they are after the latest
    // car report.
    QStringList assignTexts()
    {
        QStringList texts;
        for (QAction* action : assignMenu()->actions())
            texts.append(action->text());
        return texts;
    }
    // Hands the controller a car report directly, with no telemetry source involved. The views
    // only borrow the characters, so the arguments must live through the call, as literals do.
    // Empty strings give the case of a session that reports no model.
    void reportCar(const char* model, const char* circuit)
    {
        autoProfiles().onTelemetry(1, QByteArrayView(model), QByteArrayView(circuit));
    }
    // Counts the playback Stop commands waiting in the input control queue and takes them off it,
    // up to 1024 at a time. A second call therefore counts only what was queued since the first,
    // which lets a test drain the queue before the step it measures. The kind is checked before
    // the playback part is read.
    int playbackStops()
    {
        int stops = 0;
        parts.buffers->inputControl.popBatch(1024, [&stops](fp::InputControlCmd& command) {
            stops += command.kind == fp::InputControlKind::Playback
                && command.playback.command == vantorel::recording::PlaybackCommand::Stop;
        });
        return stops;
    }

    // Declared before window, so that the window is destroyed first even when TearDown does not
    // run.
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
};

TEST_F(ProfileFlowsTest, ARefusedClearSaysSoAndChangesNothing)
{
    // The last check wants this timer idle. If the start-up refresh were still waiting, that check
    // would fail for a reason unrelated to the refusal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::snapshotRefreshTimer(*window).isActive(); }))
        << "the start-up refresh is done";
    Access::unsavedKeys(*window).insert(QStringLiteral("Group/a"));
    // The signal is emitted by hand, so only the window's answer to the result is tested and no
    // store is cleared. Refused means that the reset never began, so the unsaved key must remain
    // and no refresh may start.
    emit Access::settings(*window)->settingsResetCompleted(false, CalibrationReset::Delete, Admission::Refused);
    EXPECT_EQ(status(), "Cannot clear settings right now. Your settings were kept.");
    EXPECT_EQ(Access::unsavedSettingKeys(*window), QSet<QString>{QStringLiteral("Group/a")});
    EXPECT_FALSE(Access::snapshotRefreshTimer(*window).isActive());
}

TEST_F(ProfileFlowsTest, AFailedClearMarksTheConsentsPendingAndRefreshesOnlyTheSnapshot)
{
    Access::unsavedKeys(*window).insert(QStringLiteral("Group/a"));
    Access::applyDeveloperMode(*window, 1);
    // The wait comes after the developer mode change, so a refresh running by then has ended too.
    // The active timer seen below can then only come from the failed clear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::snapshotRefreshTimer(*window).isActive(); }));
    // Created after the set-up, so consent writes from the start of the window are not counted.
    QSignalSpy consentWrites(Access::consent(*window), &DiagnosticsConsentController::saveResult);
    // Success is false as in the refused case, but the reset was admitted. The store may have
    // changed in part, so here the window does refresh its snapshot and write the consents again.
    emit Access::settings(*window)->settingsResetCompleted(false, CalibrationReset::Delete, Admission::Admitted);
    EXPECT_TRUE(Access::snapshotRefreshTimer(*window).isActive());
    EXPECT_GT(consentWrites.count(), 0) << "the withdrawn consents are written again";
    EXPECT_EQ(Access::developerMode(*window), 1) << "the rest of the window stays as it was";
    EXPECT_EQ(Access::unsavedSettingKeys(*window), QSet<QString>{QStringLiteral("Group/a")});
}

TEST_F(ProfileFlowsTest, AClearThatKeepsCalibrationsKeepsOnlyTheirUnsavedKeys)
{
    struct Case
    {
        CalibrationReset calibration;
        QSet<QString> left;
    };
    const QString calibrationKey = QStringLiteral("DeviceCalibrations/wheel/range");
    // With Keep, only the key under DeviceCalibrations/ is left of the three inserted below; with
    // Delete, none is.
    const Case cases[] = {{CalibrationReset::Keep, {calibrationKey}}, {CalibrationReset::Delete, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.calibration));
        // The lower-case key is dropped even with Keep: the calibration group is matched with its
        // exact case. The set is assigned anew, so nothing carries over from the case before.
        Access::unsavedKeys(*window) = {calibrationKey, QStringLiteral("devicecalibrations/x"),
                                        QStringLiteral("Group/a")};
        // Goes in through the editor's request, so the whole clear runs, unlike the tests that
        // emit only its result.
        emit editor()->destroyAllSettingsRequested(c.calibration);
        EXPECT_EQ(Access::unsavedSettingKeys(*window), c.left);
        // The window is not shown, so isVisible would be false in both cases. isVisibleTo tells
        // whether the label would appear along with the window, which must hold exactly while an
        // unsaved key is left.
        EXPECT_EQ(Access::saveFailureLabel(*window)->isVisibleTo(window.get()), !c.left.isEmpty());
        if (c.calibration == CalibrationReset::Delete) {
            const auto& state = Access::calibrationGate(*window).state();
            // Either state passes: output already suspended, or an output change still owning the
            // gate.
            EXPECT_TRUE(state.output == vantorel::calibration::ui::OutputState::Suspended
                        || state.owns(vantorel::calibration::ui::OutputOwner::OutputChange))
                << "the force stays held";
        }
    }
}

TEST_F(ProfileFlowsTest, AClearEndsDeveloperModeAndShowsTheReReadModeSilently)
{
    // The mode must differ from the default first. Otherwise finding SavedAndNew after the clear
    // would prove nothing.
    form().autoProfileManualRadioButton->click();
    ASSERT_EQ(autoProfiles().mode(), AutoProfileController::Mode::Manual);
    reportCar("GT3", "Spa");
    Access::applyDeveloperMode(*window, 1);
    // Shown explicitly, so that finding it hidden afterwards is the work of the clear.
    form().developerPlaybackGroupBox->show();
    // Drops Stop commands queued during the set-up; the single one counted below then belongs to
    // the clear.
    playbackStops();
    // Both spies start after the click on Manual, so they can record only what the clear causes.
    QSignalSpy modeWrites(&autoProfiles(), &AutoProfileController::settingsWriteResult);
    QSignalSpy clicks(form().autoProfileSavedAndNewRadioButton, &QRadioButton::toggled);

    emit editor()->destroyAllSettingsRequested(CalibrationReset::Keep);
    EXPECT_EQ(Access::developerMode(*window), 0);
    EXPECT_TRUE(form().developerPlaybackGroupBox->isHidden());
    EXPECT_EQ(playbackStops(), 1);
    EXPECT_EQ(autoProfiles().mode(), AutoProfileController::Mode::SavedAndNew) << "the default, re-read";
    EXPECT_TRUE(form().autoProfileSavedAndNewRadioButton->isChecked());
    // The button went from unchecked to checked without a toggled signal. With the signal, showing
    // the re-read mode could pass for a user's choice and be written back to the store.
    EXPECT_EQ(clicks.count(), 0) << "set with its signals blocked";
    EXPECT_EQ(modeWrites.count(), 0) << "no mode change was written";
    EXPECT_EQ(autoProfiles().status().reason, AutoProfileController::Reason::ResetByClearAll);
}

TEST_F(ProfileFlowsTest, WithoutACarTheAssignButtonIsOffAndAsksForASession)
{
    EXPECT_FALSE(form().useProfileForCarButton->isEnabled());
    EXPECT_EQ(assignTexts(), (QStringList{"Assign to model", "Assign to model at circuit"}));
    for (QAction* action : assignMenu()->actions())
        EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(form().useProfileForCarButton->toolTip(),
              "Start a session to assign the active profile to the reported car model or circuit.");
    // A report with an empty model is not the same as no report: the button's tooltip changes from
    // asking for a session to saying that the model is missing.
    reportCar("", "");
    EXPECT_EQ(form().useProfileForCarButton->toolTip(),
              "LMU did not report the car model, so no assignment is available.");
}

TEST_F(ProfileFlowsTest, TheMenuNamesTheReportedCarAndAssignsTheActiveProfile)
{
    form().autoProfileManualRadioButton->click();
    reportCar("R&D GT3", "Le Mans");
    EXPECT_TRUE(form().useProfileForCarButton->isEnabled());
    // Qt takes a single ampersand in an action's text as the mark of a shortcut letter. The name
    // R&D GT3 must therefore appear as R&&D GT3 here to be drawn with one ampersand.
    EXPECT_EQ(assignTexts(), (QStringList{"Assign to R&&D GT3", "Assign to R&&D GT3 at Le Mans"}));
    ASSERT_TRUE(assignMenu()->actions().at(1)->isEnabled());
    EXPECT_FALSE(assignMenu()->actions().at(1)->toolTip().isEmpty());

    assignMenu()->actions().at(0)->trigger();
    const QString active = Access::settings(*window)->activeProfileName();
    // The expected text comes from the controller's own function, so this checks that the window
    // shows that text for the right profile and car, not its wording. The identity can be
    // dereferenced because a car with a model was reported above.
    EXPECT_EQ(status(), AutoProfileController::assignmentDoneText(active, *autoProfiles().currentCarIdentity(false)));
    EXPECT_EQ(autoProfiles().assignmentList(active).size(), 1);

    // An open menu built for another car closes when the car changes.
    assignMenu()->popup(QPoint(0, 0));
    // The menu must really be open before the car changes, or the check that it closed would pass
    // without anything closing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return assignMenu()->isVisible(); }));
    reportCar("Other", "Le Mans");
    EXPECT_FALSE(assignMenu()->isVisible());
    EXPECT_EQ(assignTexts().first(), "Assign to Other");
}

TEST_F(ProfileFlowsTest, AssignRefusalsAreToldByTheirReason)
{
    form().autoProfileManualRadioButton->click();
    reportCar("GT3", "Spa");
    // One action serves the first three refusals, as the reported car stays the same until the
    // last step.
    QAction* assign = assignMenu()->actions().at(0);

    // Makes the window look as if it were in the middle of a restore. The depth goes back to 0
    // afterwards, so that the next refusal is met for its own reason.
    Access::setRestoreDepth(*window, 1);
    assign->trigger();
    EXPECT_EQ(status(), "Vantorel is busy; nothing was recorded. Try again in a moment.");
    Access::setRestoreDepth(*window, 0);

    // An EQ edit the profile could not take while the Profile Editor holds its key.
    Access::setPendingEqSubmit(*window, 0, 2, 1);
    Access::setLastEqSaveResult(*window, 1);
    // Confirms that the two settings above really give the dropped-write state. Without this, a
    // wrong set-up would show up only as a puzzling status text.
    ASSERT_EQ(Access::profileChangeReadiness(*window, SettingsController::ProfileChangePreparation::Flush),
              SettingsController::ProfileChangeReadiness::EqWriteDropped);
    assign->trigger();
    EXPECT_EQ(status(), "Apply or Revert the Profile Editor changes before assigning a profile.");
    // Covers the refusals so far: none of them may leave an assignment behind.
    EXPECT_TRUE(autoProfiles().assignmentList(Access::settings(*window)->activeProfileName()).isEmpty());
    Access::setPendingEqSubmit(*window, std::nullopt, 2, 2);
    Access::setLastEqSaveResult(*window, 0);

    Access::setUpdateShutdownApproved(*window, true);
    assign->trigger();
    EXPECT_EQ(status(), "An update is starting; nothing was recorded.");
    Access::setUpdateShutdownApproved(*window, false);

    // A click after the car changed finds the choice gone.
    QAction* stale = assignMenu()->actions().at(0);
    reportCar("GT4", "Spa");
    // Emitted directly instead of through trigger(), which does nothing on a disabled action. The
    // handler thus runs whatever state the old entry is in.
    emit stale->triggered();
    EXPECT_EQ(status(), "The assignment changed. Reopen Assign to see the current choices.");
}

// The line that announced an assignment goes with a delete that takes the assignment along: of
// the profile in use (the automatic choice then picks another), of one not in use, or of every
// setting. A delete that leaves the assignment, or a message that took the line since, stays.
TEST_F(ProfileFlowsTest, ADeleteThatTakesAnAssignmentAlongTakesItsAnnouncement)
{
    form().autoProfileManualRadioButton->click();
    reportCar("GT3", "Spa");
    auto* box = window->findChild<SearchableComboBox*>("currentProfileComboBox");
    ASSERT_NE(box, nullptr);
    enum class Delete { InUse, NotInUse, AfterAnotherMessage, AllSettings };
    // Clearing all settings must stay the last case. It also puts the automatic mode back to its
    // default, while Manual is chosen only once, before the loop.
    const struct
    {
        const char* name;
        Delete how;
    } cases[] = {{"in use", Delete::InUse},
                 {"not in use", Delete::NotInUse},
                 {"after another message", Delete::AfterAnotherMessage},
                 {"all settings cleared", Delete::AllSettings}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both profiles are added in each pass because the pass before deleted them.
        for (const char* name : {"B", "C"})
            emit editor()->addProfileRequested(QString::fromLatin1(name), editor()->shownProfile());
        emit box->activatedData(QStringLiteral("B"));
        ASSERT_EQ(Access::settings(*window)->activeProfileName(), "B");
        assignMenu()->actions().at(0)->trigger();
        ASSERT_EQ(status(), "GT3 (LMU) now uses B.");
        // Every case but the first leaves B, so its assignment is then taken away while another
        // profile is active.
        if (c.how != Delete::InUse)
            emit box->activatedData(QStringLiteral("Default"));
        if (c.how == Delete::AfterAnotherMessage)
            window->statusBar()->showMessage(QStringLiteral("Something else."));
        const QString before = status();

        // The counter-check: C was never assigned, so deleting it must leave the line as it is,
        // whether that is the announcement or the later message.
        emit editor()->deleteProfileRequested(QStringLiteral("C"));
        EXPECT_EQ(status(), before) << "C took no assignment along";
        if (c.how == Delete::AllSettings) {
            emit editor()->destroyAllSettingsRequested(CalibrationReset::Keep);
        } else {
            emit editor()->deleteProfileRequested(QStringLiteral("B"));
            ASSERT_FALSE(Access::broker(*window)->profileNames().contains("B"));
        }
        EXPECT_TRUE(autoProfiles().assignmentList(QStringLiteral("B")).isEmpty());
        EXPECT_NE(Access::settings(*window)->activeProfileName(), "B");
        // Only a line that still holds the announcement is emptied. In the case with another
        // message, "Something else." must survive the delete of B.
        EXPECT_EQ(status(), c.how == Delete::AfterAnotherMessage ? before : QString());
    }
}

TEST_F(ProfileFlowsTest, ModeButtonsCallTheControllerOnlyForAChangeAndSnapBackOnRefusal)
{
    QSignalSpy writes(&autoProfiles(), &AutoProfileController::settingsWriteResult);
    ASSERT_TRUE(form().autoProfileSavedAndNewRadioButton->isChecked()) << "the default mode";
    // A click on the button that is already checked still reaches the window, but the mode is the
    // same, so no write may follow.
    form().autoProfileSavedAndNewRadioButton->click();
    EXPECT_EQ(writes.count(), 0);
    form().autoProfileSavedOnlyRadioButton->click();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(autoProfiles().mode(), AutoProfileController::Mode::SavedOnly);

    // From here on each sync of the store fails. The controller then keeps SavedOnly, the button
    // has to return to it, and the key that could not be saved is listed as unsaved.
    Access::broker(*window)->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    form().autoProfileSavedAndNewForCircuitsRadioButton->click();
    EXPECT_EQ(autoProfiles().mode(), AutoProfileController::Mode::SavedOnly);
    EXPECT_TRUE(form().autoProfileSavedOnlyRadioButton->isChecked()) << "back on the mode in force";
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains(QStringLiteral("AutoProfiles/mode")));
    // An empty function removes the injected failure, so the window is torn down over a working
    // store.
    Access::broker(*window)->setSyncFailureInjectorForTesting({});
}

// Adds what the notice tests need: a window that is really on screen, and a handler that catches
// file URLs so that no file manager opens.
class ProfilesNoticeTest : public ProfileFlowsTest
{
protected:
    void SetUp() override
    {
        ProfileFlowsTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override
    {
        // The handler is registered for the whole process. It must go before catcher is destroyed,
        // or a later file URL would be sent to a dead object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        ProfileFlowsTest::TearDown();
    }
    // Needs an open notice, as the pointer is not checked. The tests compare the whole list or its
    // first entry, so they rely on the order in which the labels were added to the dialog.
    QStringList noticeTexts()
    {
        QStringList texts;
        for (QLabel* label : Access::profilesNotice(*window)->findChildren<QLabel*>())
            texts.append(label->text());
        return texts;
    }

    UrlCatcher catcher;
};

TEST_F(ProfilesNoticeTest, TheNoticeCountsTheProfilesAndOpensTheFolderWithoutClosing)
{
    // Only a count of 1 takes the singular sentence without a number; 0 is worded as a plural,
    // like 2.
    const struct
    {
        int count;
        const char* first;
    } cases[] = {{1, "Your profile was updated to the new settings format."},
                 {0, "Your 0 profiles were updated to the new settings format."},
                 {2, "Your 2 profiles were updated to the new settings format."}};
    const QString folder = QDir::temp().filePath(QStringLiteral("vantorel-backups"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The report only marks a notice as pending. The test then shows it itself, without the
        // timer that schedulePendingNotice uses.
        Access::onReleasedProfilesCarried(*window, c.count, folder);
        ASSERT_TRUE(Access::canShowPendingNotice(*window));
        Access::showPendingNotice(*window);
        QDialog* notice = Access::profilesNotice(*window);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->objectName(), "profilesUpdatedNotice");
        EXPECT_EQ(notice->windowTitle(), "Profiles updated");
        EXPECT_EQ(noticeTexts(), (QStringList{c.first, "A backup of each 0.1.0 profile was saved in:",
                                              QDir::toNativeSeparators(folder),
                                              "You can import a backup from the Profile Editor at any time."}));
        EXPECT_FALSE(Access::noticePending(*window)) << "shown at most once per report";

        auto* open = notice->findChild<QPushButton*>("openProfilesBackupFolder");
        ASSERT_NE(open, nullptr);
        open->click();
        // Taking the URL out leaves the list empty for the next pass, so an old entry cannot
        // satisfy the check. The handler receives a file URL, while the label shows the same
        // folder with native separators.
        EXPECT_EQ(catcher.opened.takeLast(), QUrl::fromLocalFile(folder));
        EXPECT_TRUE(notice->isVisible()) << "opening the folder keeps the notice";
        notice->accept();
        // The closed dialog goes only once the event loop runs. The next pass must wait for that,
        // since no second notice can be shown while one exists.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::profilesNotice(*window) == nullptr; }));
    }
}

TEST_F(ProfilesNoticeTest, TheNoticeWaitsWhileTheTrayIsAboutToHideTheWindow)
{
    // Start minimised: the window shows once and is hidden to the tray a turn later.
    QCheckBox startMinimized;
    startMinimized.setChecked(true);
    // The presenter keeps working with the address of the local check box, so it must be removed
    // before this function returns.
    Access::setTrayPresenter(*window,
                             std::make_unique<TrayPresenter>(window.get(), window.get(), nullptr, nullptr, &startMinimized));
    Access::trayPresenter(*window)->createTrayIcon();
    // The case under test lies between these two checks: the window is still visible, but its
    // hiding is already due.
    ASSERT_TRUE(Access::trayPresenter(*window)->hidePending());
    ASSERT_TRUE(window->isVisible());
    Access::onReleasedProfilesCarried(*window, 2, QStringLiteral("/backups"));
    EXPECT_FALSE(Access::canShowPendingNotice(*window));
    Access::schedulePendingNotice(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(Access::profilesNotice(*window), nullptr) << "no notice over a window about to go";
    // The report is not used up by the failed attempt, so it can be shown once the window is back.
    EXPECT_TRUE(Access::noticePending(*window));

    // Back from the tray: now it shows.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(Access::trayPresenter(*window)->hidePending());
    Access::schedulePendingNotice(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::profilesNotice(*window) != nullptr; }));
    Access::profilesNotice(*window)->reject();
    Access::setTrayPresenter(*window, nullptr); // before its box goes
}

TEST_F(ProfilesNoticeTest, ASecondReportWaitsForTheFirstNoticeAndEveryNoticeWaitsForQuietInput)
{
    Access::onReleasedProfilesCarried(*window, 2, QStringLiteral("/first"));
    Access::schedulePendingNotice(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::profilesNotice(*window) != nullptr; }));
    // A QPointer turns null when the dialog is deleted, which is what the wait below looks for. A
    // plain pointer would be left dangling.
    QPointer<QDialog> first = Access::profilesNotice(*window);

    Access::onReleasedProfilesCarried(*window, 3, QStringLiteral("/second"));
    EXPECT_FALSE(Access::canShowPendingNotice(*window)) << "one notice at a time";
    first->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));

    // A force arrived a second ago: the notice waits out the rest of the 5 s.
    const int64_t now = 100'000'000'000;
    Access::setClock(*window, [now] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)); });
    fp::UiInputStats stats;
    // The clock stands at 100 s and the last force at 99 s, so 1 s of the 5 s has passed and the
    // notice has to wait until 104 s.
    stats.lastForceReceiptNs = now - 1'000'000'000;
    parts.buffers->inputStats.publish(stats);
    Access::schedulePendingNotice(*window);
    // Lets the event loop run, so that a notice shown too early would be seen. The timer still
    // being active shows that the notice is put off, not dropped.
    QTest::qWait(20);
    EXPECT_EQ(Access::profilesNotice(*window), nullptr);
    EXPECT_TRUE(Access::noticeTimer(*window).isActive());

    Access::setClock(*window, [now] {
        // Now 104 s, exactly 5 s after the force: the limit itself already counts as quiet.
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now + 4'000'000'000));
    });
    // The timer was set by the earlier clock reading. Restarting it at 0 makes the window check
    // again at once instead of after the real delay.
    Access::noticeTimer(*window).start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::profilesNotice(*window) != nullptr; }));
    // Folder and count both come from the second report, so it outlived the first notice
    // unchanged.
    EXPECT_TRUE(noticeTexts().contains(QDir::toNativeSeparators(QStringLiteral("/second"))));
    EXPECT_EQ(noticeTexts().first(), "Your 3 profiles were updated to the new settings format.");
}

} // namespace

#include "main_window_profile_flows_guitest.moc"
