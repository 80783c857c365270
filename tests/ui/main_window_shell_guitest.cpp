/*
 * Drives a main window through closing, quitting, showing, re-creation of its native window and a
 * few of its controls, and checks what reaches the settings store, the status bar, the log and the
 * command queues. Each test first calls build(), which decides whether there is a tray and a
 * store, and then acts through widgets, sent events or the test access class. Tests that need a
 * restart reset the window and build again over the same store. The failWrites switch makes saving
 * fail until it is cleared, and the quitting probe and the quit-on-last-window setting are
 * process-wide, so they are put back after use.
 */
#include "app/core/application_quitting.h"
#include "support/log_lines.h"
#include "ui/diagnostics/tray_presenter.h"
#include "window_shell_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace {

using testsupport::countLines;
using testsupport::takeLogLines;

// Ends the application's event loop from inside a close, as a real quit would be in progress.
class QuittingScope
{
public:
    // With false no probe is installed, so a test can create the scope in every case and let the
    // flag decide.
    explicit QuittingScope(bool quitting)
    {
        if (quitting)
            vantorel::utils::setApplicationQuittingProbe([] { return true; });
    }
    // The probe is removed however the scope ends, so a later test does not run as if the
    // application were quitting.
    ~QuittingScope() { vantorel::utils::setApplicationQuittingProbe(nullptr); }
};

class ShellTest : public WindowShellFixture
{
protected:
    // Needs a built window. The result is null when the window has no tray, which sendClose()
    // checks for.
    TrayPresenter* tray() const { return Access::trayPresenter(*window); }

    // Sends one close event as the window system or the program would, and reports what it did.
    struct CloseOutcome
    {
        bool accepted;
        bool visibleAfter;
        int notices;
        std::vector<std::string> flushes; // in order
    };
    // Plants one owed EQ save and one stale preset save, sends the close, and works out from what
    // is left which of the two were flushed. Anything still owed afterwards is a flush that did
    // not happen.
    CloseOutcome sendClose(bool spontaneous)
    {
        // The spy lives for this call only, so it counts the notices of this one close. Without a
        // tray there is nothing to spy on and the count is 0.
        std::unique_ptr<QSignalSpy> notices;
        if (tray() != nullptr)
            notices = std::make_unique<QSignalSpy>(tray(), &TrayPresenter::notificationRequested);
        takeLogLines();
        // An owed EQ save tells whether the close flushed the EQ, a stale deferred preset save
        // (dropped by any flush) whether it flushed the presets.
        Access::noteEqEdited(*window, 2, nullptr);
        Access::plantStalePresetSave(*window, 2);
        QCloseEvent event;
        if (spontaneous) {
            // sendEvent would clear the flag, so the event goes to the window's handler directly,
            // as from the window system.
            QSpontaneKeyEvent::setSpontaneous(&event);
            // event() is public in QObject but protected in QWidget, hence the cast. The call is
            // virtual and still reaches the window's own handler.
            static_cast<QObject*>(window.get())->event(&event);
        } else {
            QCoreApplication::sendEvent(window.get(), &event);
        }
        // An event starts out accepted, so false here means that a handler ignored it.
        CloseOutcome outcome{event.isAccepted(), window->isVisible(), notices ? static_cast<int>(notices->count()) : 0,
                             {}};
        if (!Access::pendingEqSubmit(*window).has_value())
            outcome.flushes.push_back("eq");
        // An EQ save still owed must not be sent by its timer later, in the middle of the next
        // step.
        Access::eqFlushTimer(*window).stop();
        // The checks run in a fixed sequence, so "eq" always stands before "presets" and expected
        // lists have to be written that way.
        if (!Access::hasPendingPresetSave(*window, 2))
            outcome.flushes.push_back("presets");
        return outcome;
    }
};

TEST_F(ShellTest, CloseRules)
{
    struct Case
    {
        const char* name;
        bool spontaneous;
        bool visible;
        TrayAvailability tray;
        bool quitting;
        bool approved;
        bool accepted;
        int notices;
        std::vector<std::string> flushes;
    };
    const std::vector<std::string> both{"eq", "presets"};
    // The first row is the only one that hides: a close from the window system, on a visible
    // window, with a tray, not quitting and not approved. Each of the next four rows changes
    // exactly one of these conditions, and the close becomes real and flushes both. The two
    // approved rows are accepted without a flush.
    const Case cases[] = {
        {"title-bar close with a tray hides", true, true, TrayAvailability::Available, false, false, false, 1, {}},
        {"programmatic close is real", false, true, TrayAvailability::Available, false, false, true, 0, both},
        {"a hidden window closes for real", true, false, TrayAvailability::Available, false, false, true, 0, both},
        {"while quitting the close is real", true, true, TrayAvailability::Available, true, false, true, 0, both},
        {"without a tray the close is real", true, true, TrayAvailability::Unavailable, false, false, true, 0, both},
        {"after an approval nothing is flushed", true, true, TrayAvailability::Unavailable, false, true, true, 0, {}},
        {"an approved quit from the tray", false, true, TrayAvailability::Available, false, true, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(storePath()); // every case is the first close ever
        build(c.tray);
        if (c.visible)
            window->show();
        Access::setUpdateShutdownApproved(*window, c.approved);
        // Declared inside the loop, the scope ends after window.reset(), so the window is also
        // destroyed while the probe still answers.
        const QuittingScope quitting(c.quitting);
        const CloseOutcome outcome = sendClose(c.spontaneous);
        EXPECT_EQ(outcome.accepted, c.accepted);
        EXPECT_EQ(outcome.notices, c.notices);
        EXPECT_EQ(outcome.flushes, c.flushes);
        // Hiding after an accepted close is done by QWidget::close(), which a directly sent event
        // bypasses. Visibility is therefore checked for a refused close only.
        if (!c.accepted) {
            EXPECT_FALSE(outcome.visibleAfter) << "hidden to the tray";
        }
        // The window goes before the next case removes the store file, so nothing it writes on
        // destruction can end up in the next case's store.
        window.reset();
    }
}

TEST_F(ShellTest, TheTrayNoticeComesOnlyTheFirstTimeEver)
{
    build(TrayAvailability::Available);
    window->show();
    // This spy spans both closes of the first window, while sendClose() has its own for each call.
    // A total that stays at 1 shows the second close was silent.
    QSignalSpy notices(tray(), &TrayPresenter::notificationRequested);
    EXPECT_FALSE(sendClose(true).accepted);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Vantorel"));
    EXPECT_EQ(notices.at(0).at(1).toString(),
              QStringLiteral("Vantorel is still running in the tray, so your force feedback keeps working. Click the "
                             "icon to open it, or right-click it to quit."));
    EXPECT_EQ(storedAfter(QStringLiteral("Runtime/TrayCloseNoticeShown")).toString(), QStringLiteral("true"));

    // The first close hid the window, and a hidden window closes for real, so it must be shown
    // again for the second close to take the tray path.
    window->show();
    EXPECT_FALSE(sendClose(true).accepted);
    EXPECT_EQ(notices.count(), 1);

    // A later run remembers it too.
    window.reset();
    // The store file is kept between the two windows, so the new one can know of the notice only
    // from the stored flag.
    build(TrayAvailability::Available);
    window->show();
    EXPECT_EQ(sendClose(true).notices, 0);
}

TEST_F(ShellTest, TheTraysQuitClosesForRealAndQuitsOnlyWhenTheCloseWasAccepted)
{
    QApplication::setQuitOnLastWindowClosed(false); // as start-up does with a tray
    build(TrayAvailability::Available);
    window->show();
    // The watchdog ends a loop that keeps running: briefly where that is the expected outcome,
    // generously where a quit is.
    const auto runLoop = [](int watchdogMs) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        watchdog.start(watchdogMs);
        return QCoreApplication::exec();
    };

    // Something refuses the close: the application keeps running.
    struct Refuse : QObject
    {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::Close)
                return false;
            // Ignoring the event tells the sender that the close was refused, and returning true
            // keeps it from the window's own handler, which could accept it again.
            event->ignore();
            return true;
        }
    } refuse;
    window->installEventFilter(&refuse);
    // The request is posted so that it arrives once the loop is running. A quit before exec()
    // would have no effect.
    QTimer::singleShot(0, tray(), [this] { emit tray()->quitRequested(); });
    EXPECT_EQ(runLoop(300), 7);
    EXPECT_TRUE(window->isVisible());

    window->removeEventFilter(&refuse);
    takeLogLines();
    // The owed EQ save shows whether this close took the real path, since hiding to the tray would
    // leave it pending.
    Access::noteEqEdited(*window, 2, nullptr);
    QTimer::singleShot(0, tray(), [this] { emit tray()->quitRequested(); });
    EXPECT_EQ(runLoop(30000), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value()) << "a real close flushes though a tray exists";
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(ShellTest, GeometryIsSavedOnlyForAShownWindowAndFailuresAreReported)
{
    build();
    // True means that nothing failed, not that something was written, as the next check on the
    // store shows.
    EXPECT_TRUE(Access::saveMainWindowGeometry(*window)) << "never shown: nothing worth keeping";
    EXPECT_FALSE(storedAfter(QStringLiteral("Runtime/MainWindowGeometry")).isValid());

    window->show();
    EXPECT_TRUE(Access::saveMainWindowGeometry(*window));
    EXPECT_EQ(storedAfter(QStringLiteral("Runtime/MainWindowGeometry")).toByteArray(), window->saveGeometry());

    failWrites = true;
    takeLogLines();
    EXPECT_FALSE(Access::saveMainWindowGeometry(*window));
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning, "Failed to save main-window geometry"), 1);

    // Without a broker there is nowhere to save to, and that counts as a failure even though the
    // window has been shown.
    Access::setSettingsBroker(*window, nullptr);
    EXPECT_FALSE(Access::saveMainWindowGeometry(*window));
}

TEST_F(ShellTest, AnApprovedShutdownSavesNoGeometryOnDestruction)
{
    build();
    window->show();
    Access::setUpdateShutdownApproved(*window, true);
    window.reset();
    EXPECT_FALSE(storedAfter(QStringLiteral("Runtime/MainWindowGeometry")).isValid());

    // The same steps without the approval do store the geometry, which shows that the approval
    // made the difference above. This half has to come second, because it leaves the key in the
    // store.
    build();
    window->show();
    window.reset();
    EXPECT_TRUE(storedAfter(QStringLiteral("Runtime/MainWindowGeometry")).isValid());
}

TEST_F(ShellTest, PanelLayoutIsSavedOnClickAndAFailureRevertsTheButtonUntilTheMessageGoes)
{
    const QString message = QStringLiteral("Could not save panel layout. Click again to retry.");
    // Stored before the window is built, with odd case and spaces, so that the later revert has to
    // read the text leniently.
    storeBefore(QStringLiteral("Runtime/AdvancedPanels/slew"), QStringLiteral(" TRUE "));
    build();
    auto* eq = named<QPushButton>("advancedEqControlsPushButton");
    auto* slew = named<QPushButton>("advancedSlewParametersPushButton");
    ASSERT_TRUE(eq && slew);
    QStatusBar* bar = window->statusBar();

    eq->click();
    EXPECT_TRUE(eq->isChecked());
    EXPECT_EQ(storedAfter(QStringLiteral("Runtime/AdvancedPanels/eq")).toString(), QStringLiteral("true"));
    EXPECT_TRUE(bar->currentMessage().isEmpty());

    // A failure reverts to what is stored (" TRUE " reads as on), and the key waits for a retry.
    failWrites = true;
    // setChecked() fixes the starting state without a click, so nothing is saved yet. The click
    // then turns the button off, the save fails, and it goes back to on.
    slew->setChecked(true);
    slew->click();
    EXPECT_TRUE(slew->isChecked());
    EXPECT_EQ(bar->currentMessage(), message);
    EXPECT_EQ(Access::unsavedPanelKeys(*window), QSet<QString>{QStringLiteral("slew")});
    // The first click stored true for this button. This one turns it off, fails to save and is
    // reverted, which leaves two keys waiting.
    eq->click();
    EXPECT_TRUE(eq->isChecked()) << "reverted to the stored true";

    // A retry that works clears the message while it is up.
    failWrites = false;
    slew->click();
    EXPECT_FALSE(slew->isChecked());
    EXPECT_EQ(bar->currentMessage(), message) << "eq still unsaved";
    // This was the last waiting key, so its save empties the set, and only then may the message
    // go.
    eq->click();
    EXPECT_TRUE(Access::unsavedPanelKeys(*window).isEmpty());
    EXPECT_TRUE(bar->currentMessage().isEmpty());
    EXPECT_EQ(storedAfter(QStringLiteral("Runtime/AdvancedPanels/slew")).toString(), QStringLiteral("false"));

    // The failed key is forgotten when its message times out or another replaces it.
    for (const bool replace : {false, true}) {
        failWrites = true;
        // The first round starts with eq stored as false: this click fails and reverts to off, and
        // the click after the writes work again stores true. The second round runs the same way
        // from true.
        eq->click();
        ASSERT_FALSE(Access::unsavedPanelKeys(*window).isEmpty());
        if (replace)
            bar->showMessage(QStringLiteral("Something else"));
        else
            bar->clearMessage(); // what the 5 s time-out does
        EXPECT_TRUE(Access::unsavedPanelKeys(*window).isEmpty());
        failWrites = false;
        eq->click();
        // In the replaced case the bar shows a text that is not the panel's, and a successful save
        // must leave it alone.
        EXPECT_EQ(bar->currentMessage(), replace ? QStringLiteral("Something else") : QString())
            << "a later success finds nothing to clear";
    }
}

TEST_F(ShellTest, PanelLayoutWithoutAStoreIsAFailure)
{
    // The second argument builds the window without a settings store.
    build(TrayAvailability::Unavailable, false);
    auto* underOver = named<QPushButton>("underOverAdvancedPushButton");
    underOver->click();
    // There is no stored value to go back to, so the button ends up off.
    EXPECT_FALSE(underOver->isChecked());
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Could not save panel layout. Click again to retry."));
    Access::clearPanelLayoutSaveNotice(*window);
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
}

TEST_F(ShellTest, AlwaysOnTopChangesTheWindowOnlyWhenTheStateChanges)
{
    build(TrayAvailability::Available);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    struct Count : QObject
    {
        int shows = 0;
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Each comparison adds 0 or 1. Returning false lets the event go on to the window, so
            // counting changes nothing.
            shows += event->type() == QEvent::Show;
            hides += event->type() == QEvent::Hide;
            return false;
        }
    } count;
    window->installEventFilter(&count);
    auto* box = named<QCheckBox>("alwaysOnTopCheckBox");
    ASSERT_NE(box, nullptr);
    // The form's box starts checked, and the tray applied it before the first show.
    ASSERT_EQ(box->checkState(), Qt::Checked);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    Access::setAlwaysOnTop(*window, Qt::Checked);
    EXPECT_EQ(count.shows + count.hides, 0) << "the same state re-creates nothing";

    // Changing a window flag through QWidget hides the window, so a visible one has to be shown
    // again. That is the single show counted below.
    Access::setAlwaysOnTop(*window, Qt::Unchecked);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(count.shows, 1);
    count.shows = 0;
    count.hides = 0;
    // The box takes the third state, but off to off is no change for the window, so there are no
    // show or hide events.
    Access::setAlwaysOnTop(*window, Qt::PartiallyChecked); // counts as off
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(count.shows + count.hides, 0);

    Access::setAlwaysOnTop(*window, Qt::Checked);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    // The call also checks the box, whose signal leads back to the same switch. One show proves
    // that the second pass finds nothing left to change.
    EXPECT_EQ(count.shows, 1);
    EXPECT_EQ(box->checkState(), Qt::Checked);
    Access::setAlwaysOnTop(*window, Qt::Checked);
    EXPECT_EQ(count.shows, 1);

    // The box itself goes through the tray presenter to the same switch.
    box->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());

    window->hide();
    count.shows = 0;
    // The flag was switched off through the box above, so this is a real change of state and not
    // the no-change path. The counter is reset after hide(), so it covers this step alone.
    Access::setAlwaysOnTop(*window, Qt::Checked);
    EXPECT_FALSE(window->isVisible()) << "a hidden window stays hidden";
    EXPECT_EQ(count.shows, 0);
}

// A start without the game: no profile re-applies the settings, and with no tray nothing stands
// between the box and the window.
TEST_F(ShellTest, WithoutATrayAlwaysOnTopHoldsFromTheFirstShowAndFollowsTheBox)
{
    build(TrayAvailability::Unavailable);
    auto* box = named<QCheckBox>("alwaysOnTopCheckBox");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->checkState(), Qt::Checked);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window->testAttribute(Qt::WA_WState_Created)) << "set before the native window exists";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The QWindow exists only after the show, and its flags are what the window system is given,
    // while windowFlags() tells only what the widget holds.
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    box->click();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    box->click();
    // The handle is asked for anew, because changing the flag can replace the native window.
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ShellTest, EventTable)
{
    build();
    EXPECT_FALSE(Access::shownOnce(*window));
    takeLogLines();
    window->show();
    window->hide();
    window->show();
    EXPECT_TRUE(Access::shownOnce(*window));
    // Work that the first show posts for later gets its turn here, before the updater's calls are
    // counted.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    ASSERT_NE(parts.updater, nullptr);
    // The window was shown twice, yet the updater may have been started only once.
    EXPECT_EQ(parts.updater->enableCalls, 1) << "the installer updates start once, on the first show";

    // A new native window re-binds the wheel only when there was one before.
    Access::setLastNativeWindowId(*window, 0);
    QEvent change(QEvent::WinIdChange);
    QCoreApplication::sendEvent(window.get(), &change);
    EXPECT_EQ(Access::lastNativeWindowId(*window), window->internalWinId());
    // Drops everything queued so far, so the next read holds only what the second event adds.
    parts.buffers->deviceCommands.popBatch(128, [](fp::RuntimeCommand&) {});
    std::vector<fp::RuntimeCommand> commands;
    QCoreApplication::sendEvent(window.get(), &change); // same handle: nothing
    parts.buffers->deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) { commands.push_back(command); });
    EXPECT_TRUE(commands.empty());
    // Any remembered id that differs from the current handle makes the event look like a replaced
    // native window.
    Access::setLastNativeWindowId(*window, 12345);
    QCoreApplication::sendEvent(window.get(), &change);
    EXPECT_EQ(Access::lastNativeWindowId(*window), window->internalWinId());
    parts.buffers->deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) { commands.push_back(command); });
    EXPECT_EQ(commands.size(), 1u) << "the wheel device is bound to the new window";

    // The cut-off box flushes at once outside a restore scope and afterwards inside one.
    Access::onCutMaxFreqToggled(*window);
    EXPECT_FALSE(Access::paramsPendingAfterRestore(*window));
    // A depth above zero puts the window inside a restore scope without running a restore.
    Access::setRestoreDepth(*window, 1);
    Access::onCutMaxFreqToggled(*window);
    EXPECT_TRUE(Access::paramsPendingAfterRestore(*window));
    // Back to zero, so the window is not destroyed in the middle of a scope that nothing would
    // end.
    Access::setRestoreDepth(*window, 0);
}

TEST_F(ShellTest, TheWindowShortcutBringsBackAWindowInTheTrayOrBehindTheGame)
{
    build(TrayAvailability::Available);
    QTest::qWait(0); // the overlays come up first
    window->show();
    window->hide(); // in the tray
    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindow);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isMaximized());
    // The window has to be active first, so that the next part really takes the focus away from
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Visible but another window (the game) has the focus: to the front, not minimised.
    QWidget game;
    game.show();
    game.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&game));
    // The shortcut is a toggle, so being visible is not enough to decide: a window that is visible
    // but not active must come forward.
    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindow);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST_F(ShellTest, TheCalibrationToolTipEscapesBothTexts)
{
    build();
    auto* label = named<QLabel>("calibrationStateLabel");
    label->setText(QStringLiteral("<b>Wheel</b> & co"));
    label->setToolTip(QStringLiteral("Use <i>Calibrate</i>"));
    window->show();
    // The event carries the position in the label and on the screen, as a hovering mouse would
    // give it. Sending it directly avoids waiting for the tool-tip delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(label, &help);
    // The outer rich-text tag and the two line breaks are the only real markup. The label's own
    // tags and its ampersand must come out as entities, so that the user sees them as typed.
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("<qt>&lt;b&gt;Wheel&lt;/b&gt; &amp; co<br><br>Use &lt;i&gt;Calibrate&lt;/i&gt;</qt>"));
    // The tool tip belongs to the application and not to the window, so it is hidden here and
    // cannot show up in a later test.
    QToolTip::hideText();
}

} // namespace
