#pragma once

// The whole life of the program on the main thread: start-up in a fixed order, the event loop,
// and the tear-down in a fixed order. main() passes the result to vantorel::fileio::exitProcess.
//
// Exit codes: 0 after a hand-over to the running copy (or the help text), 1 for a command-line
// error, a refused hand-over, an unprotectable installation or an engine that does not start,
// else the event loop's result.

#include "app/message_box_presenter.h"

#include <QString>

#include <functional>
#include <memory>

namespace fp {
class Runtime;
}
namespace lmu {
class LmuCaptureSession;
}

// The points of start-up and shut-down that an observer is told about, in the order in which a
// full run reaches them.
enum class StartupStep
{
    LoggerInstalled,
    InstanceDecided,
    CrashCaptureInstalled,
    RuntimeBuilt,
    ControllersBuilt,
    MainWindowBuilt,
    RuntimeStarted,
    MainWindowShown,
    HotKeysRegistered,
    SetupCloseListening,
    EventLoopEnded,
    CrashWorkerEnded,
    WorkersStopped,
    SetupCloseListenerDestroyed,
    HotKeysDestroyed,
    MainWindowDestroyed,
    BundleDestroyed,
    LutSubmitterReleased,
    RuntimeDestroyed,
    BuffersDestroyed,
    SingleInstanceDestroyed,
    ApplicationDestroyed,
    TimerResolutionRestored,
};

// What a test may put in place of the real thing. The program leaves every member empty.
struct StartupSeams
{
    // In place of fp::startRuntime.
    std::function<bool(fp::Runtime&)> startRuntime;
    // Shows every message box of start-up; empty: modally.
    MessageBoxPresenter presentMessageBox;
    // Told each step as it is reached.
    std::function<void(StartupStep)> stepReached;
    // In place of the installation's own mutex name.
    QString installationMutexName;
    // In place of the game-input worker's own capture session (the game's names).
    std::function<std::unique_ptr<lmu::LmuCaptureSession>()> makeCaptureSession;
};

int runApplication(int argc, char** argv);
int runApplication(int argc, char** argv, const StartupSeams& seams);
