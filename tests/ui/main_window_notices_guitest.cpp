/*
 * These tests drive a real main window and check how failed settings writes reach the user and
 * when the input counts as quiet. NoticesTest feeds write results into the window through Access,
 * then reads the sets of unsaved keys, the status label, the tray signal and the retry box. Which
 * of these reacts depends on whether the window is visible, hidden, minimised or was never shown,
 * and on whether there is a tray. SettledTest freezes the clock and publishes input statistics to
 * check the quiet decision and the timer that repeats it. Window state has to be set up before a
 * failure is reported, because the choice of channel follows from it.
 */
#include "diagnostics/diagnostics_consent_controller.h"
#include "support/log_lines.h"
#include "ui/diagnostics/tray_presenter.h"
#include "window_shell_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

namespace {

// The label, the tray message and the box are each compared with this exact sentence, so a change
// of wording in the window has to be made here too.
const QString kNotSaved =
    QStringLiteral("Settings not saved. Check the value or storage, then retry the affected change.");
const QString kOverlayNotSaved =
    QStringLiteral("Could not save overlay position or size. Drag or resize it again to retry.");

// Both accessors ask the window on every call, so they stay right after a test destroys it and
// builds another. notice() is null until a box has first been needed.
class NoticesTest : public WindowShellFixture
{
protected:
    QLabel* label() const { return Access::saveFailureLabel(*window); }
    QMessageBox* notice() const { return Access::retryNotice(*window); }
};

TEST_F(NoticesTest, AFailureWithTheWindowVisibleShowsTheLabelUntilTheSameKeyIsWritten)
{
    build();
    window->show();
    Access::noteSettingsWriteResult(*window, {QString(), QStringLiteral("Group/a")}, true);
    // isVisibleTo asks whether the label would show if the window did, so the answer does not
    // depend on the window really being on screen.
    EXPECT_TRUE(label()->isVisibleTo(window.get()));
    EXPECT_EQ(label()->text(), kNotSaved);
    EXPECT_EQ(label()->toolTip(),
              QStringLiteral("A settings change was not saved. Any Profile Editor draft stays available to Apply or "
                             "Revert."));
    EXPECT_EQ(Access::unsavedSettingKeys(*window), QSet<QString>{QStringLiteral("Group/a")}) << "empty key ignored";
    EXPECT_EQ(notice(), nullptr) << "no box for a failure the user can see";

    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/b")}, false);
    EXPECT_TRUE(label()->isVisibleTo(window.get())) << "another key's success changes nothing";
    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, false);
    EXPECT_FALSE(label()->isVisibleTo(window.get()));
    EXPECT_TRUE(label()->text().isEmpty());
}

TEST_F(NoticesTest, AFailureBeforeTheFirstShowOnlyChangesTheLabel)
{
    build(TrayAvailability::Available);
    // The spy is attached before the failure is reported, otherwise a count of zero would prove
    // nothing.
    QSignalSpy notices(Access::trayPresenter(*window), &TrayPresenter::notificationRequested);
    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, true);
    EXPECT_EQ(label()->text(), kNotSaved);
    EXPECT_EQ(notices.count(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(notice(), nullptr);
}

TEST_F(NoticesTest, AFailureWhileMinimisedGoesToTheTrayOrBringsTheWindowBackWithTheNotice)
{
    for (const TrayAvailability tray : {TrayAvailability::Available, TrayAvailability::Unavailable}) {
        SCOPED_TRACE(tray == TrayAvailability::Available ? "tray" : "no tray");
        build(tray);
        window->show();
        window->showMinimized();
        // The window system may minimise the window with a delay. Reporting the failure earlier
        // could take the path for a visible window, so the test stops here if the state is never
        // reached.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }));
        // The spy needs an existing presenter, and a window without a tray may have none, so it is
        // created only when there is one.
        std::unique_ptr<QSignalSpy> notices;
        if (TrayPresenter* presenter = Access::trayPresenter(*window))
            notices = std::make_unique<QSignalSpy>(presenter, &TrayPresenter::notificationRequested);

        Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, true);
        if (tray == TrayAvailability::Available) {
            ASSERT_EQ(notices->count(), 1);
            // The second argument of the signal, index 1, carries the message text.
            EXPECT_EQ(notices->at(0).at(1).toString(), kNotSaved);
            EXPECT_TRUE(window->isMinimized());
            EXPECT_EQ(notice(), nullptr);
        } else {
            // Without a tray the box is the only alert left, so the window has to come back from
            // its minimised state along with it.
            EXPECT_FALSE(window->isMinimized());
            EXPECT_TRUE(window->isVisible());
            ASSERT_NE(notice(), nullptr);
            EXPECT_TRUE(notice()->isVisible());
            EXPECT_EQ(notice()->windowTitle(), QStringLiteral("Settings not saved"));
            EXPECT_EQ(notice()->text(), kNotSaved);
            // A non-modal box leaves the main window usable, so the user can retry the change
            // while the notice is still open.
            EXPECT_EQ(notice()->windowModality(), Qt::NonModal);
            EXPECT_TRUE(notice()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_EQ(notice()->standardButtons(), QMessageBox::Ok);
        }
        // Destroying the window here gives the next pass a fresh one, with no unsaved key or box
        // left over from this pass.
        window.reset();
    }
}

// A key alerts once until a write of it succeeds; a quiet failure spends no alert, and a key
// taken out of the set by other means (a profile delete) alerts again.
TEST_F(NoticesTest, AKeyAlertsOnceUntilItIsWritten)
{
    build(TrayAvailability::Available);
    // The window has to be shown once before it is hidden: a failure before the first show changes
    // only the label and would raise no alert.
    window->show();
    window->hide();
    QSignalSpy alerts(Access::trayPresenter(*window), &TrayPresenter::notificationRequested);
    const QString a = QStringLiteral("Group/a");
    // The rows are consecutive steps on one window and alertsAfter is a running total. The quiet
    // failure leaves 0, the first loud one gives 1 and its repeat stays at 1. Adding Group/b gives
    // 2 because that key is new. The successful write of Group/a adds nothing, but it lets the
    // next failure of that key raise the total to 3.
    const struct
    {
        QStringList keys;
        bool failed;
        bool popupAllowed;
        int alertsAfter;
    } reports[] = {
        {{a}, true, false, 0},  {{a}, true, true, 1},  {{a}, true, true, 1},
        {{a, QStringLiteral("Group/b")}, true, true, 2}, {{a}, false, true, 2}, {{a}, true, true, 3},
    };
    for (const auto& report : reports) {
        Access::noteSettingsWriteResult(*window, report.keys, report.failed, report.popupAllowed);
        EXPECT_EQ(alerts.count(), report.alertsAfter) << report.keys.join(QLatin1Char(' ')).toStdString();
    }
    // The key leaves the set without a successful write being reported, and the next failure still
    // has to alert, taking the total from 3 to 4.
    Access::unsavedKeys(*window).remove(a);
    Access::noteSettingsWriteResult(*window, {a}, true);
    EXPECT_EQ(alerts.count(), 4);
}

// What a write report of the settings or automatic profile controller does, by its result.
TEST_F(NoticesTest, WriteReportsByResultWindowStateAndNoticeMode)
{
    // Hidden means shown first and hidden afterwards, which is a different case from NeverShown:
    // only the former may raise an alert.
    enum class Shown { Visible, NeverShown, Hidden };
    enum class Attention { None, Tray, DialogAndRestore };
    const QString updateText = QStringLiteral("An update is starting. Your profile draft is still available.");
    const struct
    {
        const char* name;
        // As the rows show, 2 adds the reported keys to the unsaved set, 0 and 3 remove them, and
        // 1, 4 and 5 leave the set alone. Only 5 puts a text in the status bar.
        int result;
        int noticeMode;
        Shown shown;
        TrayAvailability tray;
        bool updateShutdown;
        QSet<QString> unsavedAfter; // "Group/old" is unsaved before
        Attention attention;
        QString statusText;
    } cases[] = {
        {"2, visible", 2, 0, Shown::Visible, TrayAvailability::Available, false,
         {"Group/old", "Group/a", "Group/b"}, Attention::None, {}},
        {"2, never shown", 2, 0, Shown::NeverShown, TrayAvailability::Unavailable, false,
         {"Group/old", "Group/a", "Group/b"}, Attention::None, {}},
        {"2, hidden, tray", 2, 0, Shown::Hidden, TrayAvailability::Available, false,
         {"Group/old", "Group/a", "Group/b"}, Attention::Tray, {}},
        {"2, hidden, no tray", 2, 0, Shown::Hidden, TrayAvailability::Unavailable, false,
         {"Group/old", "Group/a", "Group/b"}, Attention::DialogAndRestore, {}},
        {"2, quiet notice mode", 2, 1, Shown::Hidden, TrayAvailability::Unavailable, false,
         {"Group/old", "Group/a", "Group/b"}, Attention::None, {}},
        {"3 counts as written", 3, 0, Shown::Hidden, TrayAvailability::Unavailable, false, {}, Attention::None, {}},
        {"0 written", 0, 0, Shown::Visible, TrayAvailability::Unavailable, false, {}, Attention::None, {}},
        {"1 staged", 1, 0, Shown::Hidden, TrayAvailability::Unavailable, false, {"Group/old"}, Attention::None, {}},
        {"4 dropped", 4, 0, Shown::Hidden, TrayAvailability::Unavailable, false, {"Group/old"}, Attention::None, {}},
        {"5 during an update shutdown", 5, 0, Shown::Hidden, TrayAvailability::Unavailable, true, {"Group/old"},
         Attention::None, updateText},
        {"5 otherwise", 5, 0, Shown::Visible, TrayAvailability::Unavailable, false, {"Group/old"}, Attention::None,
         QStringLiteral("Cannot save profile edits right now. Try again when editing resumes.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.tray);
        if (c.shown != Shown::NeverShown)
            window->show();
        // This earlier failure is reported before the window is hidden and before the spy exists,
        // so it raises no alert that could be mistaken for the one under test.
        Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/old")}, true);
        if (c.shown == Shown::Hidden)
            window->hide();
        Access::setUpdateShutdownApproved(*window, c.updateShutdown);
        // Rows without a status text expect an empty message, so anything shown during the setup
        // has to go first.
        window->statusBar()->clearMessage();
        std::unique_ptr<QSignalSpy> trayNotices;
        if (TrayPresenter* presenter = Access::trayPresenter(*window))
            trayNotices = std::make_unique<QSignalSpy>(presenter, &TrayPresenter::notificationRequested);
        // Results that count as written name Group/old, so the set must end up empty. The others
        // name two different keys, so Group/old must survive them. Both lists carry an empty key,
        // which must never appear in the set.
        const QStringList keys = c.result == 0 || c.result == 3
            ? QStringList{QStringLiteral("Group/old"), QString()}
            : QStringList{QStringLiteral("Group/a"), QString(), QStringLiteral("Group/b")};

        Access::onSettingsWriteResult(*window, keys, c.result, c.noticeMode);
        // A failure that names no keys must change nothing, so the expectations below are still
        // those of the first report alone.
        Access::onSettingsWriteResult(*window, {}, 2, 0);

        EXPECT_EQ(Access::unsavedSettingKeys(*window), c.unsavedAfter);
        EXPECT_EQ(trayNotices ? trayNotices->count() : 0, c.attention == Attention::Tray ? 1 : 0);
        const bool dialog = c.attention == Attention::DialogAndRestore;
        EXPECT_EQ(notice() != nullptr && notice()->isVisible(), dialog);
        // A hidden window becomes visible again only in the row that expects the dialog.
        EXPECT_EQ(window->isVisible(), c.shown == Shown::Visible || dialog);
        EXPECT_EQ(window->statusBar()->currentMessage(), c.statusText);
        window.reset();
    }
}

TEST_F(NoticesTest, OverlayAndSettingsFailuresShareTheNoticeAndClosingItForgetsOnlyTheOverlay)
{
    build();
    window->show();
    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, true);
    // The overlay key goes straight into its own set, and the dialog is then requested explicitly,
    // since a failure with the window visible opens no box by itself.
    Access::unsavedOverlayKeys(*window).insert(QStringLiteral("Overlay/ffbPosition"));
    Access::showSettingsWriteFailureDialog(*window);
    ASSERT_NE(notice(), nullptr);
    // With both kinds of failure waiting, the overlay decides the title and its sentence comes
    // first in the text.
    EXPECT_EQ(notice()->windowTitle(), QStringLiteral("Overlay position not saved"));
    EXPECT_EQ(notice()->text(), kOverlayNotSaved + QLatin1Char('\n') + kNotSaved);

    // The pointer is kept to show below that the same box is reused rather than replaced.
    QMessageBox* box = notice();
    box->button(QMessageBox::Ok)->click();
    // Closing the box drops the overlay failure, while the settings key stays unsaved until a
    // write of it succeeds.
    EXPECT_TRUE(Access::unsavedOverlayKeys(*window).isEmpty());
    EXPECT_EQ(label()->text(), kNotSaved) << "the label stays as it was";
    EXPECT_EQ(Access::unsavedSettingKeys(*window).size(), 1);

    // Open again; the last failure cleared hides it, and it stays for the next one.
    Access::showSettingsWriteFailureDialog(*window);
    EXPECT_EQ(notice(), box);
    EXPECT_TRUE(box->isVisible());
    // Only the settings failure is left, so the reused box must have its title set anew each time
    // it opens.
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Settings not saved"));
    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, false);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(notice(), box);
}

TEST_F(NoticesTest, AWithdrawnConsentThatCannotBeSavedIsToldApartFromOtherFailures)
{
    const QString pending = QStringLiteral("Your choice is in effect; Vantorel will keep trying to save it.");
    const QString pendingTip = QStringLiteral(
        "A withdrawn diagnostics choice could not be saved yet. It already applies and is saved automatically.");
    build();
    window->show();
    Access::initDiagnosticsConsent(*window); // over the fixture's store
    QCheckBox* crash = Access::form(*window).uploadCrashReportsCheckBox;
    ASSERT_NE(crash, nullptr);
    crash->setChecked(true);
    // The consent has to be stored as true first, so that the later "false" can only come from the
    // withdrawal.
    ASSERT_EQ(storedAfter(QStringLiteral("Diagnostics/crashReportsEnabled")).toString(), QStringLiteral("true"));

    failWrites = true;
    // Unchecking the box starts the write that fails. The label then shows the pending sentence in
    // place of the generic one, because this key is the only one unsaved.
    crash->setChecked(false);
    EXPECT_EQ(Access::unsavedSettingKeys(*window), QSet<QString>{QStringLiteral("Diagnostics/crashReportsEnabled")});
    EXPECT_TRUE(label()->isVisibleTo(window.get()));
    EXPECT_EQ(label()->text(), pending);
    EXPECT_EQ(label()->toolTip(), pendingTip);

    // Another failed key brings the generic sentence first.
    Access::noteSettingsWriteResult(*window, {QStringLiteral("Group/a")}, true);
    EXPECT_EQ(label()->text(), kNotSaved + QLatin1Char('\n') + pending);

    // Once the withdrawal is stored only the other failure is left.
    failWrites = false;
    // The retry is called directly, so the test need not wait for an automatic one. Group/a is
    // still unsaved, which is why the label keeps the generic sentence.
    Access::consent(*window)->persistPending();
    EXPECT_EQ(label()->text(), kNotSaved);
    EXPECT_EQ(storedAfter(QStringLiteral("Diagnostics/crashReportsEnabled")).toString(), QStringLiteral("false"));
}

TEST_F(NoticesTest, SingleValueWritesReportTheirKeyWhenTheStoreFails)
{
    struct Case
    {
        const char* key;
        // Both setters take the window and an int, where 1 is stored as "true" and 0 as "false",
        // so one loop can test them.
        void (*write)(VantorelMainWindow&, int);
    };
    const Case cases[] = {
        {"Updates/automaticChecks", &Access::setAutomaticUpdateChecks},
        {"Developer/enabled", &Access::setDeveloperMode},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        failWrites = true;
        c.write(*window, 1);
        EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains(key));
        // The failing write has to come first: the key has never been stored at this point, so an
        // invalid value shows that nothing got through.
        EXPECT_FALSE(storedAfter(key).isValid());
        failWrites = false;
        // The same value is sent again on purpose. The setter must write it although it was
        // already requested, or the failed key could never be cleared by a retry.
        c.write(*window, 1);
        EXPECT_FALSE(Access::unsavedSettingKeys(*window).contains(key));
        EXPECT_EQ(storedAfter(key).toString(), QStringLiteral("true"));
        c.write(*window, 0);
        EXPECT_EQ(storedAfter(key).toString(), QStringLiteral("false"));
    }
    window.reset();
    build(TrayAvailability::Unavailable, false);
    Access::setAutomaticUpdateChecks(*window, 1);
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains(QStringLiteral("Updates/automaticChecks")))
        << "no store is a failed write";
}

class SettledTest : public WindowShellFixture
{
protected:
    // The frozen time is 100 s in nanoseconds, later than the ages used here, so subtracting one
    // never gives 0, which stands for "never".
    static constexpr int64_t kNow = 100'000'000'000;

    void SetUp() override
    {
        build();
        Access::setClock(*window, [] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(kNow)); });
    }

    // Takes ages and turns them into times before kNow. Any negative age means "never" and is
    // published as 0, so this helper cannot express a time in the future; QuietInputTable does its
    // own conversion for that reason.
    void publish(uint8_t state, int64_t publishedAgoNs, int64_t forceAgoNs)
    {
        fp::UiInputStats stats;
        stats.workerState = state;
        stats.publishedNs = publishedAgoNs < 0 ? 0 : kNow - publishedAgoNs;
        stats.lastForceReceiptNs = forceAgoNs < 0 ? 0 : kNow - forceAgoNs;
        parts.buffers->inputStats.publish(stats);
    }
};

TEST_F(SettledTest, QuietInputTable)
{
    struct Case
    {
        const char* name;
        uint8_t state;
        int64_t publishedAgoNs; // -1: never
        int64_t forceAgoNs;     // -1: never
        bool settled;
        int timerMs; // -1: not running
    };
    // Force must be at least 5 s old: at 4.2 s the timer gets the remaining 800 ms, and at
    // 4,999,000,001 ns the remaining 999,999 ns round up to 1 ms. State 2 also needs statistics no
    // older than 1.25 s, with the limit itself still accepted. States 1, 3 and 4 never settle. The
    // timer runs only where waiting for the force to age is enough, so "starting with a recent
    // force" gets none.
    const Case cases[] = {
        {"stopped, no force ever", 0, -1, -1, true, -1},
        {"running, fresh statistics, no force", 2, 1'000'000'000, -1, true, -1},
        {"force 4.2 s ago waits the rest", 2, 100'000'000, 4'200'000'000, false, 800},
        {"a part of a millisecond rounds up", 0, -1, 4'999'000'001, false, 1},
        {"force exactly 5 s ago is quiet", 0, -1, 5'000'000'000, true, -1},
        {"stale statistics", 2, 1'250'000'001, -1, false, -1},
        {"statistics exactly 1.25 s old", 2, 1'250'000'000, -1, true, -1},
        {"running but never published", 2, -1, -1, false, -1},
        {"starting", 1, 0, -1, false, -1},
        {"stop requested", 3, 0, -1, false, -1},
        {"ended", 4, 0, -1, false, -1},
        {"starting with a recent force: no timer", 1, 0, 1'000'000'000, false, -1},
        {"published in the future", 0, -1'000, -1, false, -1},
        {"force in the future", 0, -1, -5, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fp::UiInputStats stats;
        stats.workerState = c.state;
        // Only exactly -1 means "never" here. Other negative ages land after kNow, so -5 gives a
        // force time 5 ns in the future.
        stats.publishedNs = c.publishedAgoNs == -1 ? 0 : kNow - c.publishedAgoNs;
        stats.lastForceReceiptNs = c.forceAgoNs == -1 ? 0 : kNow - c.forceAgoNs;
        parts.buffers->inputStats.publish(stats);
        Access::noticeTimer(*window).start(60000); // a stale timer is stopped by every test
        EXPECT_EQ(Access::isRuntimeSettled(*window), c.settled);
        QTimer& timer = Access::noticeTimer(*window);
        // The configured interval is compared rather than the remaining time, which would shrink
        // while the test runs.
        EXPECT_EQ(timer.isActive() ? timer.interval() : -1, c.timerMs);
    }
}

TEST_F(SettledTest, TheNoticeTimerTriesAgainOnlyWhileANoticeWaits)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTimer& timer = Access::noticeTimer(*window);
    QSignalSpy timeouts(&timer, &QTimer::timeout);
    // The flag is set before the first check because a timeout tries again only while a notice is
    // waiting.
    Access::setPendingNotice(*window, true);
    publish(0, -1, 4'999'990'000); // 10 us of quiet left: a 1 ms timer
    EXPECT_FALSE(Access::isRuntimeSettled(*window));
    ASSERT_TRUE(timer.isActive());

    // The clock stands still, so every try finds the input still busy and waits again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts.count() >= 2; }));
    EXPECT_TRUE(timer.isActive());

    // Once the input is quiet, the next try settles and waits no more.
    Access::setClock(*window,
                     [] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(kNow + 10'000'000)); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }));
    // The count is taken once the timer has stopped, and the short wait after it shows that no
    // further timeout follows.
    const qsizetype settledAt = timeouts.count();
    QTest::qWait(20);
    EXPECT_EQ(timeouts.count(), settledAt);

    // Without a waiting notice a timeout tries nothing.
    Access::setClock(*window, [] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(kNow)); });
    Access::setPendingNotice(*window, false);
    // The timer is started by hand, since with no notice waiting nothing else would make it fire.
    timer.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts.count() == settledAt + 1; }));
    QTest::qWait(20);
    EXPECT_FALSE(timer.isActive()) << "a try would have waited again for the recent force";
}

} // namespace
