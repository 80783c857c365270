// Start-up and shut-down end to end: every launch is the probe, which runs the real
// runApplication offscreen and reports its steps, Logger lines and message boxes on stdout.

#include "app/installation_names.h"
#include "platform/named_mutex.h"
#include "platform/object_name.h"
#include "platform/private_named_event.h"
#include "support/other_user.h"

#include "launched_program.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>

namespace {

// The probe gives up on a wheel force after 30 s and prints "wheel none". That is half of this
// limit, so a wheel that never moves still ends in a reported line instead of a bare timeout.
constexpr int kStartupPatienceMs = 60000; // generous: CI machines are loaded

// One run of the probe program, whose path the build supplies as VANTOREL_STARTUP_PROBE. The
// output lines come from LaunchedProgram; this class only adds the view of them as a list of
// steps.
class StartupLaunch : public testsupport::LaunchedProgram
{
public:
    StartupLaunch(const QProcessEnvironment& environment, const QStringList& arguments)
        : LaunchedProgram(QStringLiteral(VANTOREL_STARTUP_PROBE), environment, arguments, kStartupPatienceMs)
    {
    }

    QStringList steps()
    {
        QStringList found;
        for (const QString& line : lines()) {
            // The prefix "step " is five characters with its blank, so mid(5) turns "step
            // RuntimeBuilt" into "RuntimeBuilt". Log, box, status, page and wheel lines are left
            // out, while the order of the steps is kept. That order is what the tests compare.
            if (line.startsWith(QLatin1String("step ")))
                found.append(line.mid(5));
        }
        return found;
    }
};

// Gives each test its own home, XDG folders and mutex name. googletest makes a new fixture object
// for every test, so none of this carries over to the next one. Launches within one test share it
// all, which is what lets a second copy or a setup request find the first.
class StartupProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no program is started with
        // half-made folders.
        ASSERT_TRUE(root_.isValid());
        const QDir root(root_.path());
        for (const char* folder : {"home", "data", "config", "cache", "run"})
            ASSERT_TRUE(root.mkpath(QLatin1String(folder)));
        // The XDG rules want the runtime folder open to its owner alone (0700), and Qt warns about
        // other permissions. Such a warning would end up among the log lines that the tests read.
        ASSERT_TRUE(QFile::setPermissions(root.filePath(QStringLiteral("run")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The machine's environment is the base, so that paths and library settings still work;
        // the lines below then replace whatever could reach the user's own files.
        environment_ = QProcessEnvironment::systemEnvironment();
        // Cleared so that a developer's own Qt settings add no "Ignored ..." lines. The test of
        // removed variables puts two of them back through launch() and expects exactly two such
        // lines.
        for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_OPENGL_DLL", "QT_LOAD_TESTABILITY"})
            environment_.remove(QLatin1String(name));
        // Needs no display. Tests below also rely on what this platform lacks: X11 for the hot
        // keys and a system tray.
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
        environment_.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("7"));
        // Names of the test's own, so that a copy of the program running on this machine (or
        // another test) meets none of them.
        environment_.insert(QStringLiteral("VANTOREL_PROBE_MUTEX_NAME"), mutexName_);
    }

    // Runs after the test body, whose launches are local variables and so are already gone. The
    // result of unlink is ignored, since a test may have left no file under a name.
    void TearDown() override
    {
        for (const std::string& path : platform::namedMutexFiles(mutexName_.toStdString()))
            ::unlink(path.c_str());
    }

    std::unique_ptr<StartupLaunch> launch(const QStringList& arguments = {},
                                   const QList<QPair<QString, QString>>& extra = {})
    {
        // Works on a copy, so the extra variables hold for this launch only. A test that changes
        // environment_ itself changes every later launch of that test. An extra of the same name
        // replaces the fixture's value.
        QProcessEnvironment environment = environment_;
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        return std::make_unique<StartupLaunch>(environment, arguments);
    }

    // A primary that runs until its stdin closes.
    std::unique_ptr<StartupLaunch> runningPrimary()
    {
        auto primary = launch();
        // SetupCloseListening is the last step before the event loop, so the returned program has
        // decided its instance, shown its window and can be asked to close. The check is an EXPECT
        // because googletest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(primary->waitForLine(QStringLiteral("step SetupCloseListening"))) << primary->transcript().toStdString();
        return primary;
    }

    static QString uniqueStem(const char* what)
    {
        // Id128 writes the UUID as 32 hex digits without braces or dashes, so the result holds
        // nothing but letters, digits and dashes besides what the caller passes in.
        return QStringLiteral("vantorel-test-%1-%2").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128));
    }

    // With /tmp as the temporary folder, the runtime folder is /tmp/vsXXXXXX/run, 17 characters of
    // the 108 bytes Linux allows for a socket path. The folder and its contents are removed with
    // the fixture.
    QTemporaryDir root_{QDir::tempPath() + QStringLiteral("/vsXXXXXX")}; // short: socket paths are short
    QProcessEnvironment environment_;
    // The probe gets this exact string and the test passes the same one to the platform functions,
    // so both sides arrive at the same mutex files.
    const QString mutexName_ = QStringLiteral("Global\\") + uniqueStem("installation");
};

// The probe queues this quit with a zero timer while the window is being shown. It takes effect
// only in the event loop, so the hot-key and setup-close steps are still reached before
// EventLoopEnded.
const QPair<QString, QString> kQuitWhenShown{QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("quit")};

TEST_F(StartupProcessTest, RemovedVariablesAreLoggedInOrderOnceTheLoggerIsInstalled)
{
    auto run = launch({}, {kQuitWhenShown,
                           {QStringLiteral("QT_OPENGL_DLL"), QStringLiteral("opengl32sw.dll")},
                           {QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("/opt/elsewhere/plugins")}});
    ASSERT_EQ(run->finish(), 0) << run->transcript().toStdString();

    const QStringList lines = run->lines();
    const qsizetype loggerInstalled = lines.indexOf(QStringLiteral("step LoggerInstalled"));
    const qsizetype pluginPath = lines.indexOf(QStringLiteral(
        "log 1 Ignored QT_PLUGIN_PATH=/opt/elsewhere/plugins from the environment: Vantorel loads Qt plugins only "
        "from its installation"));
    const qsizetype openGl = lines.indexOf(QStringLiteral(
        "log 1 Ignored QT_OPENGL_DLL=opengl32sw.dll from the environment: Vantorel loads Qt plugins only from its "
        "installation"));
    const qsizetype instanceDecided = lines.indexOf(QStringLiteral("step InstanceDecided"));
    // indexOf gives -1 for a missing line, and this chain catches each such case. Once
    // loggerInstalled is at least 0, a missing plugin-path line is not above it, the OpenGL line
    // has to follow directly, and a missing InstanceDecided would lie below openGl.
    ASSERT_GE(loggerInstalled, 0);
    EXPECT_LT(loggerInstalled, pluginPath) << run->transcript().toStdString();
    EXPECT_EQ(openGl, pluginPath + 1) << "in the order of the checked names, not of the environment";
    EXPECT_LT(openGl, instanceDecided);
    // Counts matching lines in the whole run, so a variable reported twice, or a third one
    // reported, fails here.
    EXPECT_EQ(lines.filter(QStringLiteral("from the environment")).size(), 2);
}

TEST_F(StartupProcessTest, QtsWarningsFromBeforeTheLoggerReachTheLogNotTheTerminal)
{
    environment_.remove(QStringLiteral("XDG_RUNTIME_DIR")); // Qt warns while the application object is made
    auto run = launch({}, {kQuitWhenShown});
    ASSERT_EQ(run->finish(), 0) << run->transcript().toStdString();
    EXPECT_FALSE(run->standardError().contains(QLatin1String("XDG_RUNTIME_DIR")));
    const QStringList lines = run->lines();
    // Only the start of the message is compared, because Qt goes on to name the fallback folder,
    // which differs between users and machines.
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("log 1 QStandardPaths: XDG_RUNTIME_DIR not set"));
    });
    EXPECT_NE(warning, lines.end()) << run->transcript().toStdString();
}

TEST_F(StartupProcessTest, AnUnknownOptionExitsWithOneBeforeTheSingleInstanceCheck)
{
    auto primary = runningPrimary();

    auto wrong = launch({QStringLiteral("--bogus")});
    EXPECT_EQ(wrong->finish(), 1);
    EXPECT_EQ(wrong->standardError(), QStringLiteral("Unknown option 'bogus'.\n"));
    // Both steps are reported even on this early way out: the application object exists by the
    // time the options are read, and the timer resolution is restored on every path.
    EXPECT_EQ(wrong->steps(), (QStringList{QStringLiteral("ApplicationDestroyed"), QStringLiteral("TimerResolutionRestored")}))
        << "no Logger, no single-instance check";

    EXPECT_EQ(primary->finish(), 0) << "a hand-off would have ended the second launch with 0";
}

TEST_F(StartupProcessTest, ASecondLaunchHandsOverAndExitsWithZeroWithoutBuildingTheEngine)
{
    auto primary = runningPrimary();

    // Launched with the same environment as the primary, hence the same runtime folder, session
    // and mutex name.
    auto second = launch();
    EXPECT_EQ(second->finish(), 0) << second->transcript().toStdString();
    const QStringList steps = second->steps();
    EXPECT_TRUE(steps.contains(QStringLiteral("InstanceDecided")));
    for (const char* never : {"CrashCaptureInstalled", "RuntimeBuilt", "ControllersBuilt", "MainWindowBuilt"})
        EXPECT_FALSE(steps.contains(QLatin1String(never))) << never;
    EXPECT_EQ(steps.last(), QStringLiteral("TimerResolutionRestored"));

    EXPECT_EQ(primary->finish(), 0);
    EXPECT_EQ(primary->steps().last(), QStringLiteral("TimerResolutionRestored"));
}

TEST_F(StartupProcessTest, AnEngineThatDoesNotStartShowsCriticalErrorAndExitsWithOne)
{
    auto run = launch({}, {{QStringLiteral("VANTOREL_PROBE_FAIL_RUNTIME"), QStringLiteral("1")}});
    ASSERT_EQ(run->finish(), 1) << run->transcript().toStdString();
    // The probe answers the box at once, so the failure path runs on to its exit code without
    // anybody to click it away.
    EXPECT_TRUE(run->lines().contains(
        QStringLiteral("box Critical Error|There seems to be a runtime problem. Please contact support")));

    // Shut-down joins at the window: no crash-worker end, no hot keys, no setup-close listener.
    const QStringList expected{
        QStringLiteral("LoggerInstalled"),        QStringLiteral("InstanceDecided"),
        QStringLiteral("CrashCaptureInstalled"),  QStringLiteral("RuntimeBuilt"),
        QStringLiteral("ControllersBuilt"),       QStringLiteral("MainWindowBuilt"),
        QStringLiteral("MainWindowDestroyed"),    QStringLiteral("BundleDestroyed"),
        QStringLiteral("LutSubmitterReleased"),   QStringLiteral("RuntimeDestroyed"),
        QStringLiteral("BuffersDestroyed"),       QStringLiteral("SingleInstanceDestroyed"),
        QStringLiteral("ApplicationDestroyed"),   QStringLiteral("TimerResolutionRestored"),
    };
    // Compares the full list, so a RuntimeStarted or MainWindowShown after the failed start would
    // fail the test as surely as a missing clean-up step. The engine was built though never
    // started, so it still has to be destroyed.
    EXPECT_EQ(run->steps(), expected);
}

TEST_F(StartupProcessTest, AFullRunStartsAndShutsDownInItsOrder)
{
    auto run = launch({}, {kQuitWhenShown});
    ASSERT_EQ(run->finish(), 0) << run->transcript().toStdString();
    const QStringList expected{
        QStringLiteral("LoggerInstalled"),
        QStringLiteral("InstanceDecided"),
        QStringLiteral("CrashCaptureInstalled"),
        QStringLiteral("RuntimeBuilt"),
        QStringLiteral("ControllersBuilt"),
        QStringLiteral("MainWindowBuilt"),
        QStringLiteral("RuntimeStarted"),
        QStringLiteral("MainWindowShown"),
        QStringLiteral("HotKeysRegistered"),
        QStringLiteral("SetupCloseListening"),
        QStringLiteral("EventLoopEnded"),
        QStringLiteral("CrashWorkerEnded"),
        QStringLiteral("WorkersStopped"),
        QStringLiteral("SetupCloseListenerDestroyed"),
        QStringLiteral("HotKeysDestroyed"),
        QStringLiteral("MainWindowDestroyed"),
        QStringLiteral("BundleDestroyed"),
        QStringLiteral("LutSubmitterReleased"),
        QStringLiteral("RuntimeDestroyed"),
        QStringLiteral("BuffersDestroyed"),
        QStringLiteral("SingleInstanceDestroyed"),
        QStringLiteral("ApplicationDestroyed"),
        QStringLiteral("TimerResolutionRestored"),
    };
    // Tear-down mirrors start-up: the setup-close listener comes up last and goes first, then the
    // hot keys, the window, the engine and the single-instance guard. WorkersStopped stands before
    // all of these destructions. A new StartupStep needs its place in this list and a name in the
    // probe's stepName.
    EXPECT_EQ(run->steps(), expected);
    EXPECT_FALSE(run->transcript().contains(QLatin1String("Failed to raise timer resolution")));
    // Offscreen there is no X11 display to take hot keys from: one warning says so, and the
    // notice names every key.
    EXPECT_TRUE(run->lines().contains(QStringLiteral(
        "log 1 Global shortcuts are unavailable: the Qt platform \"offscreen\" has no X11 display to take the keys "
        "from.")));
    EXPECT_TRUE(run->lines().contains(QStringLiteral(
        "status Another program already uses Ctrl+Alt+F2, Ctrl+Alt+F3, Ctrl+Alt+F5, Ctrl+Alt+F6, Ctrl+Alt+F7, "
        "Ctrl+Alt+F8, Ctrl+Alt+F9, so those Vantorel shortcuts do not work.")))
        << run->transcript().toStdString();
}

TEST_F(StartupProcessTest, SetupAsksTheProgramToCloseAndItCloses)
{
    auto primary = runningPrimary();
    // Setup, a process of the same user in the same session, asks for the close.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    // The event is looked up through the runtime folder, so this process borrows the launched
    // program's folder for the one call. Without it the request would go to the folder of the user
    // running the tests.
    qputenv("XDG_RUNTIME_DIR", environment_.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
    const int set = platform::PrivateNamedEvent::set(setupCloseEventName().toStdString());
    qputenv("XDG_RUNTIME_DIR", previous);
    EXPECT_EQ(set, 0);

    // Has to come before finish(), which ends a primary by closing its stdin. Seeing the loop end
    // while stdin is still open proves that the event caused it.
    EXPECT_TRUE(primary->waitForLine(QStringLiteral("step EventLoopEnded"))) << primary->transcript().toStdString();
    EXPECT_EQ(primary->finish(), 0);
    EXPECT_TRUE(primary->lines().contains(QStringLiteral("log 4 Setup asked Vantorel to close.")))
        << primary->transcript().toStdString();
    EXPECT_FALSE(primary->lines().contains(QStringLiteral(
        "log 1 Setup cannot ask this Vantorel to close; it will show manual quit instructions instead.")));
}

TEST_F(StartupProcessTest, WithoutATrayClosingTheMainWindowEndsTheProgram)
{
    // The offscreen platform has no system tray.
    auto run = launch({}, {{QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("close")}});
    ASSERT_EQ(run->finish(), 0) << run->transcript().toStdString();
    EXPECT_TRUE(run->lines().contains(
        QStringLiteral("log 1 System tray not available; application will exit when the main window closes.")));
    EXPECT_EQ(run->steps().last(), QStringLiteral("TimerResolutionRestored"));
}

// The stand-in game under object and image names of the test's own.
class OwnGame
{
public:
    OwnGame()
    {
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        stem_ = QStringLiteral("vantorel-test-game-") + id;
        image_ = QStringLiteral("vantorel-test-game-") + id.left(12) + QStringLiteral(".exe");
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(VANTOREL_LMU_STANDIN),
                       {QStringLiteral("--quiet"), QStringLiteral("--image-name"), image_,
                        QStringLiteral("--data-map"), stem_ + QStringLiteral("_Data"),
                        QStringLiteral("--hold-event"), stem_ + QStringLiteral("_Hold"),
                        QStringLiteral("--data-event"), stem_ + QStringLiteral("_DataEvent"),
                        QStringLiteral("--lock-map"), stem_ + QStringLiteral("_Lock"),
                        QStringLiteral("--lock-event"), stem_ + QStringLiteral("_LockEvent")});
    }

    ~OwnGame()
    {
        // Asks with SIGTERM and waits. In the tests the game is declared before the run, so the
        // program reading it is destroyed first.
        process_.terminate();
        process_.waitForFinished(kStartupPatienceMs);
    }

    bool waitUntilPublishing()
    {
        // The output is collected in output_ because one read may end in the middle of the word:
        // "re" and then "ady" match only when joined. qWaitFor keeps processing events between the
        // tries.
        return QTest::qWaitFor([&] { return (output_ += process_.readAllStandardOutput()).contains("ready"); },
                               kStartupPatienceMs);
    }

    // How the probe is told to read this game.
    QPair<QString, QString> probeSetting() const
    {
        // The probe splits this at the bar and uses it only if it gets exactly two parts. Neither
        // name can hold a bar, as both are fixed text and hex digits.
        return {QStringLiteral("VANTOREL_PROBE_GAME"), stem_ + QLatin1Char('|') + image_};
    }

private:
    QString stem_;
    QString image_;
    QProcess process_;
    QByteArray output_;
};

TEST_F(StartupProcessTest, WithTheVirtualWheelTheGamesForceReachesTheWheel)
{
    OwnGame game;
    ASSERT_TRUE(game.waitUntilPublishing());
    auto run = launch({}, {{QStringLiteral("VANTOREL_VIRTUAL_WHEEL"), QStringLiteral("1")},
                           {QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("wheel")},
                           game.probeSetting()});
    // In "wheel" mode the probe does not watch stdin, so finish() cannot cut the run short: it
    // ends when a force, or the lack of one, has been reported.
    EXPECT_EQ(run->finish(), 0) << run->transcript().toStdString();

    // The blank after "wheel" matters: the probe also prints a "wheel-last" line once the engine
    // is gone, and that one must not be counted.
    const QStringList wheel = run->lines().filter(QRegularExpression(QStringLiteral("^wheel ")));
    ASSERT_EQ(wheel.size(), 1) << run->transcript().toStdString();
    EXPECT_NE(wheel[0], QStringLiteral("wheel none")) << run->transcript().toStdString();
    EXPECT_TRUE(run->lines().contains(QStringLiteral("log 4 Attached a virtual wheel (VANTOREL_VIRTUAL_WHEEL is set)")));
    // Nobody chooses it for the window: it adopts the first wheel of the list itself.
    EXPECT_TRUE(run->lines().contains(QStringLiteral(
        "log 4 No wheel was chosen; selecting the first force-feedback device 'Vantorel Virtual Wheel'.")))
        << run->transcript().toStdString();
}

TEST_F(StartupProcessTest, NoOtherUserCanKeepTheProgramFromStartingAndSetupStillSeesIt)
{
    // Another user takes the mutex's predictable file first, readable by nobody else, and keeps
    // it locked exclusively.
    const std::string name = mutexName_.toStdString();
    const std::string fixed = platform::objectFilePath(name, ".mutex");
    // O_EXCL makes the plant fail if the file is already there, and exit code 4 reports that. The
    // descriptor is left open on purpose, because an flock lasts only as long as its open file.
    testsupport::OtherUser squatter([&] {
        const int fd = ::open(fixed.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(4);
    });
    ASSERT_TRUE(squatter.planted());

    auto primary = runningPrimary();
    EXPECT_TRUE(platform::isNamedMutexHeld(name)) << "setup sees the running copy";
    EXPECT_EQ(primary->finish(), 0) << primary->transcript().toStdString();
    EXPECT_FALSE(primary->transcript().contains(QLatin1String("installation lifetime mutex")));
    // The other user still holds the lock on the predictable file at this point, so the answer
    // also shows that a stranger's lock does not pass for a running copy.
    EXPECT_FALSE(platform::isNamedMutexHeld(name)) << "and sees it gone";
    squatter.end();
    ::unlink(fixed.c_str());
}

TEST_F(StartupProcessTest, TheSystemAskingToEndRunsTheOrderlyQuitAndZeroesTheWheel)
{
    // Each signal gets a new game and a new run, since the signal ends the program.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        OwnGame game;
        ASSERT_TRUE(game.waitUntilPublishing());
        auto run = launch({}, {{QStringLiteral("VANTOREL_VIRTUAL_WHEEL"), QStringLiteral("1")},
                               {QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("force")},
                               game.probeSetting()});
        // Asks for a force other than zero: "wheel 12 -340" matches, while "wheel none" and "wheel
        // 3 0" do not.
        const QRegularExpression forceOnWheel(QStringLiteral("^wheel \\d+ -?[1-9]"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !run->lines().filter(forceOnWheel).isEmpty(); }, kStartupPatienceMs))
            << run->transcript().toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(run->processId()), signal), 0);
        // In "force" mode neither the probe nor a closed stdin ends the run, so the signal is what
        // does. Exit code 0 shows it was handled, as its default action would have killed the
        // process.
        EXPECT_EQ(run->waitForExit(), 0) << run->transcript().toStdString();
        EXPECT_TRUE(run->lines().contains(
            QStringLiteral("log 4 Closing: the system asked Vantorel to end (signal %1)").arg(signal)))
            << run->transcript().toStdString();
        EXPECT_TRUE(run->lines().contains(QStringLiteral("step WorkersStopped")));
        // Printed after the engine is destroyed, from the last write the wheel applied. The force
        // was seen to be non-zero above, so 0 here means that shut-down took it off.
        EXPECT_TRUE(run->lines().contains(QStringLiteral("wheel-last 0 stopped"))) << run->transcript().toStdString();
        EXPECT_EQ(run->steps().last(), QStringLiteral("TimerResolutionRestored"));
    }
}

TEST_F(StartupProcessTest, ARequestToEndOnceTheWorkersRunWaitsForTheOrderlyQuit)
{
    // The request comes before the event loop runs: it must still stop the workers in order
    // rather than end the process where it stands. (Its log line is not looked for: the log view
    // may take it from the Logger before the probe does.)
    auto run = launch({}, {{QStringLiteral("VANTOREL_VIRTUAL_WHEEL"), QStringLiteral("1")},
                           {QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("force")},
                           {QStringLiteral("VANTOREL_PROBE_END_REQUEST_AT"), QStringLiteral("RuntimeStarted")}});
    // The probe raises SIGTERM on itself inside the RuntimeStarted step, and "force" mode never
    // quits by itself. The run can therefore end only if the early request is kept until the loop
    // can act on it.
    EXPECT_EQ(run->waitForExit(), 0) << run->transcript().toStdString();
    const QStringList steps = run->steps();
    EXPECT_TRUE(steps.contains(QStringLiteral("EventLoopEnded"))) << run->transcript().toStdString();
    EXPECT_TRUE(steps.contains(QStringLiteral("WorkersStopped")));
    EXPECT_TRUE(run->lines().contains(QStringLiteral("wheel-last 0 stopped")));
    EXPECT_EQ(steps.last(), QStringLiteral("TimerResolutionRestored"));
}

} // namespace
