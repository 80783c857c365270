/*
 * Builds real main windows from a bundle of controllers and checks the order of their construction
 * and teardown steps, as well as the signal wiring between the window and its controllers. The log
 * is the shared measuring instrument: probes write into the same logger as the window, so the
 * position of a line among the step markers shows when something happened. Tests therefore drain
 * the log just before the action they measure and read it just after. Controllers are moved into
 * the window, so a test that needs one later takes a raw pointer beforehand or looks it up in the
 * window. The display scale and application font outlive a window and are put back by a guard.
 */
#include "ui/vantorel_main_window.h"

#include "app/appearance/ui_scale.h"
#include "diagnostics/crash/crash_handlers.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "settings/store/settings_broker.h"
#include "support/log_lines.h"
#include "ui/diagnostics/device_health_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace {

using Access = VantorelMainWindowTestAccess;
using Lifecycle = VantorelMainWindow::Lifecycle;
using TrayAvailability = VantorelMainWindow::TrayAvailability;
using testsupport::LogLine;
using testsupport::takeLogLines;

// The "spy: " prefix marks lines that come from the tests; the expected tables and the teardown
// filter match on it, so it has to change together with them.
void logSpy(const std::string& text)
{
    Logger::instance().logFormatted(kLogDebug, QString(), "spy: {}", text);
}

// Whether a tooltip request on the calibration state label reaches the window's application
// event filter (which shows the label's text above its tooltip) or only the label.
bool windowFiltersToolTips(VantorelMainWindow& window)
{
    // The lookup result is used without a check, so the probe may run only once the form with this
    // label exists.
    auto* label = window.findChild<QLabel*>(QStringLiteral("calibrationStateLabel"));
    label->setToolTip(QStringLiteral("Why"));
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
    // sendEvent returns after the filters and the label have handled the request, so the tooltip
    // text can be read at once. Text starting with "<qt>" came from the window's filter; the label
    // alone would show the plain "Why".
    QCoreApplication::sendEvent(label, &help);
    const bool filtered = QToolTip::text().startsWith(QStringLiteral("<qt>"));
    QToolTip::hideText();
    return filtered;
}

// Process-wide state a window construction changes: the user scale and the application font.
class DisplayScaleGuard
{
public:
    // Declare the guard before any window: it then copies the font while it is still unscaled, and
    // its destructor runs after the window is gone.
    DisplayScaleGuard()
        : font_(QApplication::font())
    {
        Access::forgetDisplayScaleBaseFont();
    }
    ~DisplayScaleGuard()
    {
        // The scale returns to the fixed value 1.0, not to a saved one, while the font comes back
        // from the copy taken at the start.
        UiScale::setUserScale(1.0);
        QApplication::setFont(font_);
        Access::forgetDisplayScaleBaseFont();
    }

private:
    QFont font_;
};

std::vector<std::string> messages(const std::vector<LogLine>& lines)
{
    std::vector<std::string> out;
    for (const LogLine& line : lines)
        out.push_back(line.message);
    return out;
}

// The lines logged after "construction step" and before the next step's marker.
std::vector<std::string> linesOfStep(const std::vector<std::string>& log, const std::string& phase, int step)
{
    // The marker is compared as a whole line, so asking for step 4 does not stop at "construction
    // 44". A step that is absent gives an empty list, just as a silent step does; an emptiness
    // check therefore needs a separate proof that the step ran.
    const auto begin = std::find(log.begin(), log.end(), phase + " " + std::to_string(step));
    if (begin == log.end())
        return {};
    // The search is for any marker of the same phase, whatever its number. After the last step
    // there is none, and the range runs to the end of the log.
    const auto end = std::find_if(begin + 1, log.end(),
                                  [&](const std::string& line) { return line.rfind(phase + " ", 0) == 0; });
    return {begin + 1, end};
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MainWindowConstruction, StepsRunInTheirOrderAndEachOperationInItsStep)
{
    DisplayScaleGuard scaleGuard;
    UiScale::setUserScale(1.5); // so that applying the display scale changes the font

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString storePath = folder.filePath(QStringLiteral("store.ini"));
    {
        // The scope matters: the settings object writes its file when it is destroyed, so the
        // geometry is on disk before construction opens the same path again.
        QWidget sized;
        sized.resize(700, 500);
        QSettings store(storePath, QSettings::IniFormat);
        store.setValue(QStringLiteral("Runtime/MainWindowGeometry"), sized.saveGeometry());
    }

    MainWindowParts parts;
    UiControllerBundle bundle = parts.completeBundle();
    // Taken before the bundle is moved away; the controller itself lives on inside the window, so
    // the pointer stays usable.
    RuntimeController* runtime = bundle.runtime.get();
    // Popping the ring at the moment of the flush records what was queued and in which order. The
    // text "stages 381, params" proves that the stage bits went in ahead of the parameters, and a
    // second parameter command would make it end in "paramsparams" and fail the match.
    QObject::connect(runtime, &RuntimeController::runtimeParamsFlushed, [&parts](bool enqueued) {
        std::string ring;
        parts.buffers->mathCommands.popBatch(128, [&](fp::RuntimeCommand& command) {
            if (const fp::MsgSetStageBits* stages = command.asStageBits())
                ring += "stages " + std::to_string(stages->bits.bits) + ", ";
            else if (command.asSetParams() != nullptr)
                ring += "params";
        });
        logSpy("flushed " + std::to_string(enqueued) + " after " + ring);
    });
    const double basePointSize = QApplication::font().pointSizeF();
    ASSERT_GT(basePointSize, 0.0);

    // The callback runs at the start of a step, after its marker and before its work. A change
    // made by step N thus shows up in the probe of step N + 1, which is why the probes come in
    // pairs such as 19 and 20.
    StepRecorder recorder([&](VantorelMainWindow& window, Lifecycle phase, int step) {
        if (phase != Lifecycle::Construction)
            return;
        // With a user scale of 1.5 the ratio is 1.0 before step 44 has worked and 1.5 after it,
        // logged as 100% and 150%. Rounding to whole percent absorbs small floating-point
        // differences in the point size.
        if (step == 44 || step == 45) {
            const double factor = QApplication::font().pointSizeF() / basePointSize;
            logSpy("font x" + std::to_string(std::lround(factor * 100)) + "%");
        }
        if (step == 45) {
            // A store holding a geometry, for step 45 to restore.
            auto* store = new QSettings(storePath, QSettings::IniFormat, &window);
            // Both the store and the broker have the window as parent, so they are deleted with it
            // and need no cleanup here.
            Access::setSettingsBroker(window, new SettingsBroker(store, QStringLiteral("FFB Settings"), &window));
        }
        if (step == 46)
            logSpy("size " + std::to_string(window.width()) + "x" + std::to_string(window.height()));
        if (step == 19 || step == 20) {
            // The telemetry controller takes the window's device snapshot in step 19.
            const auto& providers = Access::telemetry(window)->snapshotProviders();
            const bool device = providers.ffbSnapshot && providers.ffbSnapshot().contains(QStringLiteral("backend"));
            logSpy(std::string("device snapshot ") + (device ? "yes" : "no"));
        }
        if (step == 58 || step == 59)
            logSpy(std::string("filtering ") + (windowFiltersToolTips(window) ? "yes" : "no"));
    });

    // Drops what the setup logged, so that the first lines taken afterwards belong to the
    // construction.
    takeLogLines();
    const auto window = parts.makeWindow(std::move(bundle), TrayAvailability::Available);
    const std::vector<std::string> log = messages(takeLogLines());

    std::vector<int> steps;
    for (const std::string& line : log) {
        // The prefix "construction " is 13 characters long, so the rest of the line is the step
        // number.
        if (line.rfind("construction ", 0) == 0)
            steps.push_back(std::stoi(line.substr(13)));
    }
    // Comparing with the full sequence 1 to 59 catches a missing, repeated or swapped step alike.
    // It also gives meaning to the later checks that steps 37 and 57 logged nothing, since those
    // would pass for a step that never ran.
    std::vector<int> expectedSteps(59);
    std::iota(expectedSteps.begin(), expectedSteps.end(), 1);
    EXPECT_EQ(steps, expectedSteps);

    struct Expected
    {
        int step;
        std::vector<std::string> lines; // in this order, other lines may lie between
    };
    const Expected table[] = {
        {19, {"spy: device snapshot no"}},
        {20, {"spy: device snapshot yes"}},
        {44, {"spy: font x100%"}},
        {45, {"spy: font x150%"}},
        {46, {"spy: size 700x500"}},
        {47, {"output: Suspended -> Suspending on RuntimeStarted"}},
        {49, {}},
        {53, {"Runtime params: 36 connected, 0 skipped"}},
        {56, {"spy: flushed 1 after stages 381, params"}},
        {58, {"spy: filtering no"}},
        {59, {"spy: filtering yes"}},
    };
    // The search for a line starts behind the previous hit, so the lines must appear in the listed
    // order but need not be adjacent. On a miss the loop stops, because the iterator is at the end
    // and may not be advanced.
    for (const Expected& expected : table) {
        const std::vector<std::string> lines = linesOfStep(log, "construction", expected.step);
        auto at = lines.begin();
        for (const std::string& line : expected.lines) {
            at = std::find(at, lines.end(), line);
            EXPECT_NE(at, lines.end()) << "step " << expected.step << " lacks, in its place: " << line;
            if (at == lines.end())
                break;
            ++at;
        }
    }
    // The reachability backend loads once the window is up, and answers either way; this
    // machine decides which.
    EXPECT_TRUE(linesOfStep(log, "construction", 37).empty());
    // Only the window's queued calls: its log drain would take the lines first.
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    const std::vector<std::string> later = messages(takeLogLines());
    const auto network = std::find_if(later.cbegin(), later.cend(), [](const std::string& line) {
        return line.rfind("Network reachability", 0) == 0;
    });
    ASSERT_NE(network, later.cend());
    EXPECT_TRUE(network->rfind("Network reachability backend '", 0) == 0 ||
                *network == "Network reachability is unknown: no backend that reports it could be loaded.")
        << *network;
    EXPECT_FALSE(contains(log, "Failed to save main-window geometry"));
    EXPECT_FALSE(contains(log, notAvailable("Installation reporting"))) << "reporting is attached for real";
    EXPECT_TRUE(linesOfStep(log, "construction", 57).empty()) << "no settings controller to watch the controls";
}

// The window counts its warnings and is gone again.
long crashFileWarningsOfAConstruction()
{
    MainWindowParts parts;
    takeLogLines();
    const auto window = parts.makeWindow(parts.completeBundle());
    // The log is taken while the window still exists; its destructor runs after the return value
    // is computed, so lines from the teardown are not counted.
    return testsupport::countLines(
        takeLogLines(), kLogWarning,
        "Local crash files are unavailable. Check access to the crashes folder and restart Vantorel.");
}

// Capture installed in a child, its crash folder usable or a regular file: the window warns once
// when no crash file can be written, else not at all.
void constructWithCrashCaptureInstalled(bool folderUsable)
{
    static QTemporaryDir parent;
    const QString folder = parent.filePath(QStringLiteral("crashes"));
    // A regular file under the folder's name makes it impossible to create or use a directory
    // there, whatever rights the user running the test has.
    if (!folderUsable) {
        QFile file(folder);
        // Code 2 keeps a failed setup apart from a wrong number of warnings, which ends with 1.
        // The caller accepts only 0.
        if (!file.open(QIODevice::WriteOnly))
            std::_Exit(2);
    }
    qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder));
    // Test mode moves the standard writable locations away from the user's real ones, and has to
    // be on before anything asks for a path.
    QStandardPaths::setTestModeEnabled(true);
    crash::installCrashHandlers();
    // A usable folder must give 0 warnings and an unusable one exactly 1, so a warning that is
    // repeated fails as well as one that is absent.
    const long warnings = crashFileWarningsOfAConstruction();
    // Without the exit handlers: the application object of main() still holds its font caches.
    std::_Exit(warnings == (folderUsable ? 0 : 1) ? 0 : 1);
}

TEST(MainWindowConstructionDeathTest, TheWindowWarnsOnceOnlyWhenNoCrashFileCanBeWritten)
{
    EXPECT_EQ(crash::captureMode(), 0); // this process: no warning (the cases above)
    // Each call runs in a child process. The environment variable, the test mode and the installed
    // handlers end with that child and do not reach the other tests.
    EXPECT_EXIT(constructWithCrashCaptureInstalled(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(constructWithCrashCaptureInstalled(true), ::testing::ExitedWithCode(0), "");
}

TEST(MainWindowConstruction, InitialStageWordFollowsTheFormsBoxes)
{
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    // The sum is 381, the same word the flush delivers in the construction test. Bits 2 and 128
    // are absent.
    EXPECT_EQ(Access::stageBits(*window).bits, 1u + 4 + 8 + 16 + 32 + 64 + 256);
    window->findChild<QCheckBox*>(QStringLiteral("enableSlewRateCheckBox"))->setChecked(true);
    window->findChild<QCheckBox*>(QStringLiteral("enableEqCheckBox"))->setChecked(false);
    // Checking the slew-rate box adds 128 and clearing the EQ box removes 1: 381 + 128 - 1 = 508.
    // The word is read right after the clicks, so it must follow the boxes without a pass of the
    // event loop.
    EXPECT_EQ(Access::stageBits(*window).bits, 4u + 8 + 16 + 32 + 64 + 128 + 256);
}

TEST(MainWindowConstruction, ToastsGoToTheLogSimplified)
{
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    CrashUploadController* crashUpload = Access::crashUpload(*window);
    // An empty optional means that the toast must leave no line in the log at all.
    struct Toast
    {
        const char* title;
        const char* body;
        std::optional<std::string> logged;
    };
    // The title decides: if it is blank after trimming, the toast is dropped even when it has a
    // body. Runs of whitespace, line breaks included, shrink to one space, and ": " joins the two
    // parts only if the body is not blank. So " Upload " with "  failed,\n  will   retry " becomes
    // "Upload: failed, will retry".
    const Toast toasts[] = {
        {" \t\n", "a body", std::nullopt},
        {"", "", std::nullopt},
        {"  Crash   report\nsent ", " \n ", "Crash report sent"},
        {"Crash report", "", "Crash report"},
        {" Upload ", "  failed,\n  will   retry ", "Upload: failed, will retry"},
    };
    for (const Toast& toast : toasts) {
        SCOPED_TRACE(toast.title);
        // Drained for each toast, so that lines from the construction or the previous toast cannot
        // count towards this one.
        takeLogLines();
        emit crashUpload->toastRequested(QString::fromUtf8(toast.title), QString::fromUtf8(toast.body));
        const std::vector<LogLine> lines = takeLogLines();
        if (!toast.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogInfo);
        EXPECT_EQ(lines[0].message, *toast.logged);
    }
}

TEST(MainWindowConstruction, WithoutACrashUploadControllerADefaultOneReachesTheStatusBar)
{
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    UiControllerBundle bundle = parts.completeBundle();
    // Leaves the slot empty, so the window has to create the controller, parent it to itself and
    // connect it to the telemetry controller from the bundle.
    bundle.crashUpload.reset();
    const auto window = parts.makeWindow(std::move(bundle));
    CrashUploadController* crashUpload = Access::crashUpload(*window);
    ASSERT_NE(crashUpload, nullptr);
    EXPECT_EQ(crashUpload->parent(), window.get());
    // No start-up credential check runs here: validation ends with construction.
    EXPECT_FALSE(crashUpload->startupValidationPending());
    EXPECT_EQ(crashUpload->telemetryController(), window->findChild<TelemetryController*>());

    emit crashUpload->statusMessageRequested(QStringLiteral("Crash report queued"), 40);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Crash report queued"));
    // The message was shown with a time-out of 40 ms. The wait runs the event loop until it has
    // cleared and gives up after 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage().isEmpty(); }, 5000));

    // The request to offer crash reports reaches the telemetry service: one processing pass.
    QSignalSpy passes(window->findChild<TelemetryController*>(), &TelemetryController::supportInfoChanged);
    // The spy must exist before this signal is emitted, because it counts only what arrives after
    // its creation.
    emit crashUpload->dispatchPendingCrashReportsRequested();
    EXPECT_TRUE(QTest::qWaitFor([&passes] { return passes.count() == 1; }, 30000));
}

TEST(MainWindowConstruction, WithoutATelemetryControllerTheWindowMakesOneForCrashReports)
{
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    UiControllerBundle bundle = parts.completeBundle();
    bundle.telemetry.reset();
    const auto window = parts.makeWindow(std::move(bundle));
    TelemetryController* made = Access::telemetry(*window);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), window.get());
    // The crash upload controller still comes from the bundle; it has to be pointed at the
    // telemetry controller the window made, not left without one.
    EXPECT_EQ(Access::crashUpload(*window)->telemetryController(), made);
    EXPECT_TRUE(made->snapshotProviders().ffbSnapshot);
    QSignalSpy passes(made, &TelemetryController::supportInfoChanged);
    emit Access::crashUpload(*window)->dispatchPendingCrashReportsRequested();
    // The first pass ends from the event loop once the crash folder is read.
    EXPECT_TRUE(QTest::qWaitFor([&passes] { return passes.count() == 1; }, 30000));
    EXPECT_NE(made->service()->crashReportStore(), nullptr);
}

TEST(MainWindowConstruction, TrayPresenterExistsOnlyWithATray)
{
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    const auto withTray = parts.makeWindow(parts.completeBundle(), TrayAvailability::Available);
    ASSERT_NE(Access::trayPresenter(*withTray), nullptr);
    EXPECT_EQ(Access::trayPresenter(*withTray)->parent(), withTray.get());

    // Separate parts give the second window its own buffers and controllers while the first one is
    // still alive.
    MainWindowParts otherParts;
    const auto withoutTray = otherParts.makeWindow(otherParts.completeBundle(), TrayAvailability::Unavailable);
    EXPECT_EQ(Access::trayPresenter(*withoutTray), nullptr);
    // Searching the children as well catches a presenter that was created but not stored in the
    // window's member.
    EXPECT_EQ(withoutTray->findChild<TrayPresenter*>(), nullptr);
}

// Tests derived from this fixture emit the runtime controller's signals by hand and look at what
// the window does with them.
class RuntimeDrainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        runtime = window->findChild<RuntimeController*>();
        health = window->findChild<DeviceHealthWidget*>(QStringLiteral("deviceHealthWidget"));
        // A fatal failure here keeps the test body from running, so the tests use both pointers
        // without checking them.
        ASSERT_TRUE(runtime && health);
        // The input worker's time-out of the start-up stale-data policy.
        parts.buffers->inputControl.popBatch(64, [](fp::InputControlCmd&) {});
    }

    // The order of the members matters: they are destroyed from last to first, so the window goes
    // before the buffers in its parts, and the scale guard goes last. The two raw pointers refer
    // to children of the window and are not owned here.
    DisplayScaleGuard scaleGuard;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    RuntimeController* runtime = nullptr;
    DeviceHealthWidget* health = nullptr;
};

TEST_F(RuntimeDrainTest, DrainedDataReachesTheWindowWithinTheEmit)
{
    RuntimeController::RuntimeDrainResult data;
    fp::UiInputStats stats;
    stats.publishedNs = 5;
    stats.workerState = 2;
    stats.playbackState = 2;
    stats.playbackActive = true;
    data.inputStats = stats;
    // The playback panel follows the screen's pace: at once after a quiet frame, which the window's
    // clock, an hour on, makes sure of (waiting instead would let the runtime's own drains in).
    Access::setClock(*window, [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
    emit runtime->runtimeDataReady(data);
    // Read without running the event loop, so a queued connection would fail this check.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("playbackStateLabel"))->text(), QStringLiteral("Playing"));

    RuntimeController::RuntimeUiSummary summary;
    emit runtime->runtimeUiReady(summary); // no wheel updates: ignored
    EXPECT_EQ(health->historySize(), 0u);

    // Two write records take the history from 0 to 2, and the single one further down takes it to
    // 3: records are added to the history, not put in its place. The inverted flag is set on the
    // window first, and the health view must show it after the emit.
    summary.writeRecords = {fp::FfbWriteRecord{}, fp::FfbWriteRecord{}};
    Access::setInverted(*window, true);
    emit runtime->runtimeUiReady(summary);
    EXPECT_EQ(health->historySize(), 2u);
    EXPECT_TRUE(health->inverted());
    Access::setInverted(*window, false);
    summary.writeRecords = {fp::FfbWriteRecord{}};
    emit runtime->runtimeUiReady(summary);
    EXPECT_EQ(health->historySize(), 3u);
    EXPECT_FALSE(health->inverted());
}

TEST_F(RuntimeDrainTest, AFailedParameterFlushIsCountedAndLogged)
{
    takeLogLines();
    emit runtime->runtimeParamsFlushed(true);
    EXPECT_EQ(Access::paramPushFailures(*window), 0u);
    EXPECT_TRUE(takeLogLines().empty());

    // Two failures must give a count of 2 and two log lines. The total of two lines also rules out
    // any further message, and the successful flush before leaves both untouched.
    emit runtime->runtimeParamsFlushed(false);
    emit runtime->runtimeParamsFlushed(false);
    EXPECT_EQ(Access::paramPushFailures(*window), 2u);
    const std::vector<LogLine> lines = takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogDebug, "Cannot push runtime params to math processor"), 2);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(RuntimeDrainTest, HealthViewCaptureRequestsBecomeEngineCommands)
{
    emit health->forceCaptureRequested(1);
    std::vector<uint8_t> forceActions;
    // Commands of other kinds in the ring are popped and ignored; just the force count requests
    // are kept.
    parts.buffers->deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) {
        if (const fp::MsgSetForceCount* count = command.asForceCount())
            forceActions.push_back(count->action);
    });
    EXPECT_EQ(forceActions, std::vector<uint8_t>{1});

    emit health->inputCaptureRequested(0);
    std::vector<fp::InputControlCmd> inputs;
    parts.buffers->inputControl.popBatch(64, [&](fp::InputControlCmd& command) { inputs.push_back(command); });
    // Exactly one command is expected because the fixture's setup has emptied this ring of what
    // start-up had queued.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, fp::InputControlKind::CaptureReport);
    EXPECT_EQ(inputs[0].reportAction, fp::InputReportAction::StartCounting);

    // A full input ring refuses the request; it is logged and dropped.
    fp::InputControlCmd filler;
    // Pushing until a push is refused fills the ring whatever its capacity. Nothing in the test
    // pops meanwhile, so the loop comes to an end.
    while (runtime->pushInputControl(filler)) {
    }
    takeLogLines();
    emit health->inputCaptureRequested(1);
    EXPECT_EQ(testsupport::countLines(takeLogLines(), kLogWarning, "Could not queue the input count command"), 1);
}

class TeardownTest : public ::testing::Test
{
protected:
    // Destroys the window and returns the log of its teardown with each controller's end.
    std::vector<std::string> tearDownWindow(bool updateShutdownApproved)
    {
        MainWindowParts parts;
        UiControllerBundle bundle = parts.completeBundle();
        // The pointers are collected while the bundle still owns the controllers; after the move
        // it no longer gives access to them.
        const std::pair<QObject*, const char*> controllers[] = {
            {bundle.telemetry.get(), "telemetry"},       {bundle.runtime.get(), "runtime"},
            {bundle.crashUpload.get(), "crash upload"}, {bundle.update.get(), "update"},
            {bundle.installationReport.get(), "installation report"},
        };
        auto window = parts.makeWindow(std::move(bundle));
        // A window once shown has a geometry to save, and a store that refuses it says so.
        window->show();
        QTemporaryDir folder;
        auto* store = new QSettings(folder.filePath(QStringLiteral("s.ini")), QSettings::IniFormat, window.get());
        auto* broker = new SettingsBroker(store, QStringLiteral("FFB Settings"), window.get());
        // Making each sync fail turns the saving of the geometry into a visible event: the
        // resulting failure line shows whether and when the teardown tried to save.
        broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
        Access::setSettingsBroker(*window, broker);
        auto rate = std::make_unique<LmuInputRateController>(
            Access::lmuFileReadQueue(*window), *Access::form(*window).lmuFfbRateComboBox, nullptr, nullptr);
        rate->setParent(window.get());
        // Copied into a vector because two more objects join the list: the rate controller made
        // here and the updater held by the parts.
        std::vector<std::pair<QObject*, const char*>> watched(std::begin(controllers), std::end(controllers));
        watched.emplace_back(rate.get(), "rate controller");
        watched.emplace_back(parts.updater.data(), "installer updater");
        Access::setLmuRateController(*window, std::move(rate));
        Access::setUpdateShutdownApproved(*window, updateShutdownApproved);
        for (const auto& [object, name] : watched) {
            // The name is copied into the handler, which runs later, during the teardown, when
            // this loop is long over.
            QObject::connect(object, &QObject::destroyed, [name = std::string(name)] { logSpy(name + " destroyed"); });
        }

        // Created after the window, so it sees the teardown but not the construction. The probe in
        // step 3 reports the state that steps 1 and 2 left behind.
        StepRecorder recorder([](VantorelMainWindow& w, Lifecycle phase, int step) {
            if (phase == Lifecycle::Teardown && step == 3)
                logSpy(std::string("filtering ") + (windowFiltersToolTips(w) ? "yes" : "no"));
        });
        // Shows that the filter is active before the teardown; without this, the "filtering no" of
        // step 3 would prove nothing.
        EXPECT_TRUE(windowFiltersToolTips(*window));
        takeLogLines();
        // Destroyed explicitly so that the teardown lines are in the log before it is read, and
        // while the temporary folder of the settings file still exists.
        window.reset();
        return messages(takeLogLines());
    }

    DisplayScaleGuard scaleGuard;
};

TEST_F(TeardownTest, ReleasesInItsOrderAndEachControllerOnce)
{
    std::vector<std::string> log = tearDownWindow(false);
    std::vector<std::string> interesting;
    // Keeps the step markers, the probes and the failed save. Other lines of the teardown may come
    // and go without breaking the comparison.
    std::copy_if(log.begin(), log.end(), std::back_inserter(interesting), [](const std::string& line) {
        return line.rfind("teardown ", 0) == 0 || line.rfind("spy: ", 0) == 0 ||
               line == "Failed to save main-window geometry";
    });
    // The comparison is exact, so an object destroyed twice, too early or not at all fails. The
    // rate controller ends within step 1 and the save attempt falls in step 4. The telemetry
    // controller goes last, after the crash upload controller that holds a pointer to it.
    const std::vector<std::string> expected = {
        "teardown 1",
        "spy: rate controller destroyed",
        "teardown 2",
        "teardown 3",
        "spy: filtering no",
        "teardown 4",
        "Failed to save main-window geometry",
        "teardown 5",
        "spy: installer updater destroyed", // with the update controller; its shutdown only resets it
        "spy: update destroyed",
        "spy: installation report destroyed",
        "spy: crash upload destroyed",
        "spy: runtime destroyed",
        "spy: telemetry destroyed",
    };
    EXPECT_EQ(interesting, expected);
}

TEST_F(TeardownTest, AnApprovedUpdateShutdownDoesNotSaveTheGeometryAgain)
{
    const std::vector<std::string> log = tearDownWindow(true);
    // The absence counts as evidence because the same setup without the approval does log this
    // failure. The check that follows makes sure that the teardown really ran.
    EXPECT_FALSE(contains(log, "Failed to save main-window geometry"));
    EXPECT_TRUE(contains(log, "spy: update destroyed"));
}

} // namespace
