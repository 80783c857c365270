/*
 * Drives the real main window, built from a bundle of controllers that MainWindowParts prepares,
 * and checks what it does at its edges. A test completes the bundle, may remove or seed something,
 * and moves it into makeWindow(), after which the controllers belong to the window. Effects are
 * then observed through child widgets found by object name, through the shared buffers, or through
 * counters on the updater. Work the window puts off, such as showing itself, frame updates and
 * posted lists, needs the event loop to run before it can be checked.
 */
#include "ui/vantorel_main_window.h"

#include "app/log/log_widget.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "platform/steady_time.h"
#include "ui/playback/recording_playback_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using TrayAvailability = VantorelMainWindow::TrayAvailability;

struct MissingController
{
    const char* name;
    // Takes one controller out of an otherwise complete bundle, so the message can only be about
    // that one.
    std::function<void(UiControllerBundle&)> drop;
    // Matched as a regular expression against what the dying process writes to its error output.
    const char* message;
};

TEST(VantorelMainWindowDeathTest, RequiredControllerMissingEndsTheProcess)
{
    const MissingController cases[] = {
        {"runtime", [](UiControllerBundle& b) { b.runtime.reset(); },
         "RuntimeController must be supplied via UiControllerBundle"},
        {"update", [](UiControllerBundle& b) { b.update.reset(); },
         "ClientUpdateController must be supplied via UiControllerBundle"},
        {"installation report", [](UiControllerBundle& b) { b.installationReport.reset(); },
         "InstallationReportingController must be supplied via UiControllerBundle"},
    };
    for (const MissingController& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the parts, the bundle and the window are built
        // inside it and leave the test process untouched.
        EXPECT_DEATH(
            {
                MainWindowParts parts;
                UiControllerBundle bundle = parts.completeBundle();
                c.drop(bundle);
                parts.makeWindow(std::move(bundle));
            },
            c.message);
    }
}

// Telemetry and crash upload are the counterpart to the required controllers above: a null pointer
// for either must still give a working window.
TEST(VantorelMainWindow, OptionalControllersMayBeMissing)
{
    MainWindowParts parts;
    UiControllerBundle bundle = parts.completeBundle();
    bundle.telemetry.reset();
    bundle.crashUpload.reset();
    const auto window = parts.makeWindow(std::move(bundle));
    EXPECT_NE(window->findChild<RuntimeController*>(), nullptr);
}

TEST(VantorelMainWindow, AdoptsEveryControllerAndDeletesThemWithItself)
{
    MainWindowParts parts;
    UiControllerBundle bundle = parts.completeBundle();
    // The pointers are taken before the bundle is moved away, since its owning pointers are empty
    // afterwards. QPointer turns null when its object is destroyed, which the end of the test
    // relies on.
    const QList<QPointer<QObject>> controllers{bundle.telemetry.get(), bundle.runtime.get(), bundle.crashUpload.get(),
                                               bundle.update.get(), bundle.installationReport.get()};
    auto window = parts.makeWindow(std::move(bundle));
    for (const QPointer<QObject>& controller : controllers) {
        ASSERT_TRUE(controller);
        // Being a child of the window is what ties the controller's lifetime to it.
        EXPECT_EQ(controller->parent(), window.get()) << controller->metaObject()->className();
    }
    EXPECT_FALSE(window->isUpdateShutdownApproved());

    window.reset();
    for (const QPointer<QObject>& controller : controllers)
        EXPECT_FALSE(controller);
}

// These widgets are looked up by object name, so renaming one in the form compiles and fails only
// at run time.
TEST(VantorelMainWindow, ControlsStartUpReadsExistByName)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    for (const char* name :
         {"noiseSmoothnessDoubleSpinBox", "underOverThresholdDoubleSpinBox", "understeerGainDoubleSpinBox",
          "understeerConstDoubleSpinBox", "understeerEffectWeightDoubleSpinBox", "oversteerGainDoubleSpinBox",
          "oversteerConstDoubleSpinBox", "oversteerEffectWeightDoubleSpinBox", "underOverSpeedRefDoubleSpinBox"}) {
        const auto* box = window->findChild<QDoubleSpinBox*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_GT(box->value(), box->minimum()) << name; // a default inside the range, not an edge
        EXPECT_LT(box->value(), box->maximum()) << name;
    }
    for (const char* name : {"understeerDecreaseCheckBox", "understeerTextureCheckBox", "understeerSmoothOnsetCheckBox",
                             "oversteerCountersteerAssistCheckBox", "oversteerTextureCheckBox",
                             "oversteerSmoothOnsetCheckBox"})
        EXPECT_NE(window->findChild<QCheckBox*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(window->findChild<QDoubleSpinBox*>(QStringLiteral("underOverSpeedRefDoubleSpinBox"))->value(), 80.0);

    const QList<LogWidget*> logs = window->findChildren<LogWidget*>();
    // A second log widget would make a lookup by type ambiguous.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.front()->objectName(), QStringLiteral("logWidget"));
}

TEST(VantorelMainWindow, PlaybackPanelOnTheDebugPageTalksToTheInputWorker)
{
    MainWindowParts parts;
    {
        // Playback is a developer tool: shown and forwarded only in developer mode.
        QSettings seed(parts.userSettings.windowStorePath(), QSettings::IniFormat);
        // The inner scope matters: destroying the QSettings object writes the file, so the window
        // built next finds developer mode switched on.
        seed.setValue(QStringLiteral("Developer/enabled"), true);
    }
    const auto window = parts.makeWindow(parts.completeBundle());
    // Starting a minute ahead puts the test's clock later than any real time the window may have
    // noted while it was built.
    int64_t now = platform::steadyNowNs() + 60'000'000'000;
    // The clock reads the local variable by reference, so adding to it moves the window's time
    // forward without waiting.
    VantorelMainWindowTestAccess::setClock(
        *window, [&now] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)); });
    auto* panel = window->findChild<RecordingPlaybackPanel*>(QStringLiteral("recordingPlaybackPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), window->findChild<QWidget*>(QStringLiteral("developerPlaybackGroupBox")));
    // The window is not shown in this test, so visibility is asked relative to the page rather
    // than on screen.
    EXPECT_TRUE(panel->parentWidget()->isVisibleTo(window->findChild<QWidget*>(QStringLiteral("debugTab"))));
    auto* state = panel->findChild<QLabel*>(QStringLiteral("playbackStateLabel"));
    auto* runtime = window->findChild<RuntimeController*>();
    ASSERT_NE(runtime, nullptr);

    // The statistics records the window drains reach the panel at the next screen frame: at once
    // when a frame has passed since the last, else the last record of the frame.
    fp::UiInputStats stats;
    stats.publishedNs = 1;
    stats.workerState = 2;
    stats.playbackState = 2;
    stats.playbackActive = true;
    parts.buffers->inputStats.publish(stats);
    // The drain is triggered by hand, which makes the moment a record is picked up exact.
    runtime->onDrainTick();
    EXPECT_EQ(state->text(), QStringLiteral("Playing"));
    // Moves the clock and the record's own time stamp by the same amount, publishes the record and
    // drains it. State 2 reads as Playing and 0 as Waiting.
    const auto drainAfter = [&](int64_t elapsedNs, uint8_t playbackState, int64_t positionNs) {
        now += elapsedNs;
        stats.publishedNs += elapsedNs;
        stats.playbackState = playbackState;
        stats.playbackActive = playbackState == 2;
        stats.playbackPositionNs = positionNs;
        parts.buffers->inputStats.publish(stats);
        runtime->onDrainTick();
    };
    // 20 ms is longer than a screen frame, so this record is shown at once.
    drainAfter(20'000'000, 0, 0);
    EXPECT_EQ(state->text(), QStringLiteral("Waiting"));
    auto* position = panel->findChild<QLabel*>(QStringLiteral("playbackPositionLabel"));
    // Two records 1 ms apart fall into the frame just shown. Both are held back, so the panel
    // keeps the old state and position.
    drainAfter(1'000'000, 2, 1'000'000'000);
    drainAfter(1'000'000, 2, 2'000'000'000);
    EXPECT_EQ(state->text(), QStringLiteral("Waiting")) << "within the frame";
    EXPECT_EQ(position->text(), QStringLiteral("00:00 / 00:00"));
    now += 20'000'000;
    // The timer runs on real time while the frame check uses the test's clock, so both have to
    // advance.
    QTest::qWait(40); // the frame timer
    EXPECT_EQ(state->text(), QStringLiteral("Playing"));
    // The position is 2 s, from the later record; the one at 1 s was replaced before it could be
    // shown. The length stays 00:00 because no record sets it.
    EXPECT_EQ(position->text(), QStringLiteral("00:02 / 00:00"));
    drainAfter(20'000'000, 0, 0);
    EXPECT_EQ(state->text(), QStringLiteral("Waiting"));

    // Play becomes a playback command for the input worker (after the start-up stale-data time-out).
    parts.buffers->inputControl.popBatch(64, [](fp::InputControlCmd&) {});
    panel->findChild<QLineEdit*>(QStringLiteral("playbackRecordingPath"))->setText(QStringLiteral("/r/lap.csv"));
    panel->findChild<QPushButton*>(QStringLiteral("playbackPlayButton"))->click();
    std::vector<fp::InputControlCmd> commands;
    parts.buffers->inputControl.popBatch(64, [&](fp::InputControlCmd& command) { commands.push_back(command); });
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, fp::InputControlKind::Playback);
    EXPECT_EQ(commands[0].playback,
              (vantorel::recording::PlaybackControl{vantorel::recording::PlaybackCommand::Play,
                                                    QStringLiteral("/r/lap.csv"), false}));
    EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("disableDeveloperModeButton"))->isVisibleTo(panel))
        << "developer mode can be left from the panel";
}

// For tests that depend on focus and window state: the window is shown and active before the body
// starts.
class ShownWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        QTest::qWait(0); // the overlays come up first (offscreen, a shown window takes the focus)
        window->show();
        window->activateWindow();
        // Activation arrives through the event loop. If it fails, the test body does not run,
        // since the shortcuts behave differently on an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Returns null for an unknown name, so callers assert the result before using it.
    QCheckBox* box(const char* name) const { return window->findChild<QCheckBox*>(QString::fromLatin1(name)); }

    // Declared before the window and so destroyed after it, which keeps the shared buffers alive
    // while the window shuts down.
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
};

TEST_F(ShownWindowTest, WindowShortcutsMinimiseAnActiveWindowAndRestoreOtherwise)
{
    // The window is active after SetUp, so the toggle minimises it.
    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindow);
    EXPECT_TRUE(window->isMinimized());

    // On a minimised window the same kind of toggle restores, here straight to the maximised
    // state.
    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindowMaximized);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isMaximized());
    // The next toggle minimises only an active window, so the activation has to arrive first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindowMaximized);
    EXPECT_TRUE(window->isMinimized());
    window->runGlobalShortcutAction(GlobalShortcut::ToggleWindow);
    EXPECT_FALSE(window->isMinimized());
    // The plain toggle restores to normal size even though the window was maximised before it was
    // minimised.
    EXPECT_FALSE(window->isMaximized());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ShownWindowTest, OverlayShortcutsChangeOnlyEnabledBoxes)
{
    QCheckBox* ffb = box("showFFBWidgetCheckBox");
    QCheckBox* slip = box("showSlipAnglesWidgetCheckBox");
    QCheckBox* pedals = box("showThrottleBrakeCheckBox");
    ASSERT_TRUE(ffb && slip && pedals);
    // A disabled box stands for an overlay the user can't switch at present; shortcuts must
    // respect that as a click would.
    pedals->setEnabled(false);

    window->runGlobalShortcutAction(GlobalShortcut::HideAllOverlays);
    EXPECT_FALSE(ffb->isChecked());
    EXPECT_FALSE(slip->isChecked());
    // The pedal box keeps its tick through hiding everything, and below also through its own
    // toggle, until it is enabled.
    EXPECT_TRUE(pedals->isChecked());

    window->runGlobalShortcutAction(GlobalShortcut::ToggleFfbOverlay);
    EXPECT_TRUE(ffb->isChecked());
    window->runGlobalShortcutAction(GlobalShortcut::ToggleSlipOverlay);
    EXPECT_TRUE(slip->isChecked());
    window->runGlobalShortcutAction(GlobalShortcut::TogglePedalOverlay);
    EXPECT_TRUE(pedals->isChecked());

    pedals->setEnabled(true);
    // The same shortcut works once the box is enabled, so it was the disabled state that blocked
    // it before.
    window->runGlobalShortcutAction(GlobalShortcut::TogglePedalOverlay);
    EXPECT_FALSE(pedals->isChecked());
    window->runGlobalShortcutAction(GlobalShortcut::ShowAllOverlays);
    EXPECT_TRUE(ffb->isChecked() && slip->isChecked() && pedals->isChecked());

    // Actions past the table change nothing.
    for (int action = 7; action <= 255; ++action)
        window->runGlobalShortcutAction(static_cast<GlobalShortcut>(action));
    EXPECT_TRUE(ffb->isChecked() && slip->isChecked() && pedals->isChecked());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// Bringing the window to the front must both undo the minimising and give it the focus.
TEST_F(ShownWindowTest, BringToFrontRestoresAMinimisedWindow)
{
    window->showMinimized();
    window->bringToFront();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST(VantorelMainWindow, ShortcutConflictsNameEveryKeyOnTheStatusBar)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    // No conflict means no message, not a sentence with an empty list.
    window->showShortcutConflicts({});
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());

    // The numbers are those of the function keys: 2 becomes Ctrl+Alt+F2.
    window->showShortcutConflicts({2, 7, 9});
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Another program already uses Ctrl+Alt+F2, Ctrl+Alt+F7, Ctrl+Alt+F9, so those Vantorel "
                             "shortcuts do not work."));
    // Lets the event loop run so that a short time-out on the message would have cleared it.
    QTest::qWait(50); // no time-out
    EXPECT_FALSE(window->statusBar()->currentMessage().isEmpty());
}

TEST(VantorelMainWindow, SetupCloseRequestReachesTheUpdateController)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    ASSERT_TRUE(parts.updater);
    // Before the first show there are no hooks and so no installer updates to close for.
    window->handleSetupCloseRequest();
    EXPECT_EQ(parts.updater->setupCloseCalls, 0);
    window->show();
    // Showing the window starts the update hooks later through the event loop, so the test waits
    // for the call instead of expecting it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return parts.updater->enableCalls == 1; }, 10000));
    window->handleSetupCloseRequest();
    // One call and not two: the request made before the first show was dropped, not kept for
    // later.
    EXPECT_EQ(parts.updater->setupCloseCalls, 1);
}

// The list is posted from a worker thread but may only be changed on the GUI thread, which owns
// the window.
TEST(VantorelMainWindow, DeviceListPostedFromAnotherThreadIsAppliedOnTheGuiThread)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    fp::FfbDeviceList list;
    list.devices.push_back({"Wheel", "{GUID}", "{PRODUCT}"});
    list.incomplete = false;
    // Joining at once proves that posting does not wait for the GUI thread, which is blocked here
    // and would otherwise deadlock. It also keeps the captured list alive while the thread uses
    // it.
    std::thread([&] { window->postFfbDeviceList(list); }).join();
    EXPECT_TRUE(window->ffbDeviceList().devices.empty()); // not before the GUI thread runs it

    // Waiting runs the event loop, and that delivers the posted list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->ffbDeviceList().devices.empty(); }, 10000));
    EXPECT_EQ(window->ffbDeviceList().devices.front().name, "Wheel");
    EXPECT_FALSE(window->ffbDeviceList().incomplete);
}

} // namespace
