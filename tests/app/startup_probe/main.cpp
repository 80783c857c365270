// The program as the start-up tests run it: the real runApplication and exit, with every step,
// every Logger line and every message box reported on stdout, one line each:
//   step <name>                      a start-up or shut-down step was reached
//   log <level> <message>            Logger lines, drained at every step
//   box <title>|<text>               a message box, answered at once instead of waiting
//   status <text>                    the main window's status bar once the hot keys are registered
//   page <index> <title>             the main window's selected tab, then too
// Set in the environment (the command line belongs to the program):
//   VANTOREL_PROBE_WHEN_SHOWN=quit   quit the event loop as soon as the window was shown
//   VANTOREL_PROBE_WHEN_SHOWN=close  close the main window as a user would
//   VANTOREL_PROBE_WHEN_SHOWN=wheel  quit once the virtual wheel puts out a force, reporting
//                                    "wheel <effect writes> <magnitude>" ("wheel none" after 30 s)
//   VANTOREL_PROBE_WHEN_SHOWN=force  report the wheel's force as "wheel" does, then run on until
//                                    the system asks the program to end
//   VANTOREL_PROBE_WHEN_SHOWN=hide   hide the main window as closing it to the tray does, then run
//                                    until stdin closes
//   (neither)                        run until stdin closes, then quit
//   VANTOREL_PROBE_FAIL_RUNTIME      the engine does not start
//   VANTOREL_PROBE_MUTEX_NAME=NAME   the installation mutex goes by this name
//   VANTOREL_PROBE_GAME=STEM|IMAGE   read the stand-in game published under the object names of
//                                    STEM (standin::namesWithStem) by a process of the image name
//                                    IMAGE, in place of the game's own
//   VANTOREL_PROBE_END_REQUEST_AT=STEP  the system asks the program to end (SIGTERM) the
//                                    moment the step is reached
// With VANTOREL_VIRTUAL_WHEEL set, once the runtime is gone the probe reports the last force
// written to the wheel as "wheel-last <magnitude> playing|stopped".

#include "../probe_output.h"
#include "../../support/refused_port.h"
#include "app/core/default_service_url.h"
#include "app/core/descriptor_watch.h"
#include "app/core/logger.h"
#include "app/exit_process.h"
#include "app/log/log_model.h"
#include "app/run_application.h"
#include "lmu/lmu_capture_session.h"
#include "platform/virtual_wheel.h"
#include "standin_game.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {

using testsupport::say;
using testsupport::sayLogs;

const char* stepName(StartupStep step)
{
    switch (step) {
    case StartupStep::LoggerInstalled: return "LoggerInstalled";
    case StartupStep::InstanceDecided: return "InstanceDecided";
    case StartupStep::CrashCaptureInstalled: return "CrashCaptureInstalled";
    case StartupStep::RuntimeBuilt: return "RuntimeBuilt";
    case StartupStep::ControllersBuilt: return "ControllersBuilt";
    case StartupStep::MainWindowBuilt: return "MainWindowBuilt";
    case StartupStep::RuntimeStarted: return "RuntimeStarted";
    case StartupStep::MainWindowShown: return "MainWindowShown";
    case StartupStep::HotKeysRegistered: return "HotKeysRegistered";
    case StartupStep::SetupCloseListening: return "SetupCloseListening";
    case StartupStep::EventLoopEnded: return "EventLoopEnded";
    case StartupStep::CrashWorkerEnded: return "CrashWorkerEnded";
    case StartupStep::WorkersStopped: return "WorkersStopped";
    case StartupStep::SetupCloseListenerDestroyed: return "SetupCloseListenerDestroyed";
    case StartupStep::HotKeysDestroyed: return "HotKeysDestroyed";
    case StartupStep::MainWindowDestroyed: return "MainWindowDestroyed";
    case StartupStep::BundleDestroyed: return "BundleDestroyed";
    case StartupStep::LutSubmitterReleased: return "LutSubmitterReleased";
    case StartupStep::RuntimeDestroyed: return "RuntimeDestroyed";
    case StartupStep::BuffersDestroyed: return "BuffersDestroyed";
    case StartupStep::SingleInstanceDestroyed: return "SingleInstanceDestroyed";
    case StartupStep::ApplicationDestroyed: return "ApplicationDestroyed";
    case StartupStep::TimerResolutionRestored: return "TimerResolutionRestored";
    }
    return "?";
}


// Quits once the test closes our stdin. Watched from a thread, so that the program's event loop
// polls no descriptor of the probe's own (the CPU benchmark measures that loop).
void quitWhenStdinCloses()
{
    auto* watch = new DescriptorWatch(0, QCoreApplication::instance());
    QObject::connect(watch, &DescriptorWatch::activated, watch, [watch] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
            watch->deleteLater();
        }
    });
}

// The wheel that VANTOREL_VIRTUAL_WHEEL attached, the first wheel of this process.
constexpr platform::VirtualWheelSystem::WheelId kEnvironmentWheel = 1;

void reportLastWheelForce()
{
    const std::vector<platform::VirtualEffectWrite> writes =
        platform::VirtualWheelSystem::instance().effectWrites(kEnvironmentWheel);
    int32_t last = 0;
    for (const platform::VirtualEffectWrite& write : writes) {
        if (write.applied)
            last = write.magnitude;
    }
    const bool playing = platform::VirtualWheelSystem::instance().state(kEnvironmentWheel).effectPlaying;
    say(QStringLiteral("wheel-last %1 %2").arg(last).arg(playing ? QLatin1String("playing") : QLatin1String("stopped")));
}

// A game of the test's own names, from VANTOREL_PROBE_GAME.
std::unique_ptr<lmu::LmuCaptureSession> captureSessionFromEnvironment()
{
    const QStringList parts = qEnvironmentVariable("VANTOREL_PROBE_GAME").split(QLatin1Char('|'));
    if (parts.size() != 2)
        return nullptr;
    return std::make_unique<lmu::LmuCaptureSession>(
        standin::captureConfigurationFor(standin::namesWithStem(parts[0].toStdString()), parts[1].toStdWString()));
}

// Reports once the wheel puts out a force, then quits or runs on until the system asks the
// program to end.
void watchWheelForce(bool quitAfter)
{
    constexpr int kPatienceMs = 30000;
    auto* poll = new QTimer(QCoreApplication::instance());
    // Owned by the connection, so a quit before the wheel moves leaves nothing behind.
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, quitAfter] {
        const platform::VirtualWheelState wheel = platform::VirtualWheelSystem::instance().state(kEnvironmentWheel);
        const bool force = wheel.effectPlaying && wheel.magnitude != 0;
        if (!force && waited->elapsed() < kPatienceMs)
            return;
        say(force ? QStringLiteral("wheel %1 %2").arg(wheel.effectWriteCount).arg(wheel.magnitude)
                  : QStringLiteral("wheel none"));
        poll->stop();
        if (quitAfter)
            QCoreApplication::quit();
    });
    poll->start(20);
}

// The log view drains the same Logger as the probe: a line it takes first is reported from its
// model, so no line is lost to whichever drain runs first.
void reportLinesTheLogViewTakes()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* model = widget->findChild<LogModel*>();
        if (model == nullptr)
            continue;
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [model](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QString levelName = model->data(model->index(row, LogModel::LevelColumn)).toString();
                int level = 0;
                while (level < 5 && LogModel::levelName(level) != levelName)
                    ++level;
                say(QStringLiteral("log %1 %2").arg(level).arg(
                    model->data(model->index(row, LogModel::MessageColumn), LogModel::kMessageRole).toString()));
            }
        });
    }
}

void hideMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) != nullptr)
            widget->hide();
    }
}

void closeMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) != nullptr)
            widget->close();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const QString whenShown = qEnvironmentVariable("VANTOREL_PROBE_WHEN_SHOWN");
    // Update checks meet a refused loopback port, never the maker's service.
    setDefaultServiceBaseUrlForTesting(
        QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(testsupport::refusedLoopbackPort())));

    StartupSeams seams;
    if (qEnvironmentVariableIsSet("VANTOREL_PROBE_FAIL_RUNTIME"))
        seams.startRuntime = [](fp::Runtime&) { return false; };
    seams.installationMutexName = qEnvironmentVariable("VANTOREL_PROBE_MUTEX_NAME");
    seams.presentMessageBox = [](QMessageBox& box) {
        say(QStringLiteral("box %1|%2").arg(box.windowTitle(), box.text()));
    };
    if (qEnvironmentVariableIsSet("VANTOREL_PROBE_GAME"))
        seams.makeCaptureSession = &captureSessionFromEnvironment;
    const bool virtualWheel = qEnvironmentVariableIsSet("VANTOREL_VIRTUAL_WHEEL");
    const QString endRequestAt = qEnvironmentVariable("VANTOREL_PROBE_END_REQUEST_AT");
    seams.stepReached = [&](StartupStep step) {
        sayLogs();
        say(QStringLiteral("step %1").arg(QLatin1String(stepName(step))));
        if (endRequestAt == QLatin1String(stepName(step)))
            ::raise(SIGTERM);
        if (step == StartupStep::HotKeysRegistered) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<QMainWindow*>(widget);
                if (window == nullptr)
                    continue;
                say(QStringLiteral("status %1").arg(window->statusBar()->currentMessage()));
                if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget")))
                    say(QStringLiteral("page %1 %2").arg(tabs->currentIndex()).arg(tabs->tabText(tabs->currentIndex())));
            }
        }
        if (step == StartupStep::RuntimeDestroyed && virtualWheel)
            reportLastWheelForce();
        if (step != StartupStep::MainWindowShown)
            return;
        reportLinesTheLogViewTakes();
        if (whenShown == QLatin1String("quit"))
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        else if (whenShown == QLatin1String("wheel") || whenShown == QLatin1String("force"))
            watchWheelForce(whenShown == QLatin1String("wheel"));
        else if (whenShown == QLatin1String("close"))
            QTimer::singleShot(0, QCoreApplication::instance(), &closeMainWindow);
        else {
            if (whenShown == QLatin1String("hide"))
                QTimer::singleShot(0, QCoreApplication::instance(), &hideMainWindow);
            quitWhenStdinCloses();
        }
    };
    vantorel::fileio::exitProcess(runApplication(argc, argv, seams));
}
