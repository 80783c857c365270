#include "app/run_application.h"

#include "app/appearance/color_scheme.h"
#include "app/bootstrap_aware_application.h"
#include "app/bring_application_to_front.h"
#include "app/build_controller_bundle.h"
#include "app/core/after_first_paint.h"
#include "app/core/application_paths.h"
#include "app/core/default_service_url.h"
#include "app/core/descriptor_watch.h"
#include "app/core/logger.h"
#include "app/early_qt_messages.h"
#include "app/first_paint_release.h"
#include "app/global_shortcut_registrar.h"
#include "app/init_math_params.h"
#include "app/installation_lifetime_mutex.h"
#include "app/installation_names.h"
#include "app/instance_startup_refusal.h"
#include "app/qt_plugin_environment.h"
#include "app/single_instance.h"
#include "app/termination_request_quit.h"
#include "app/timer_resolution_guard.h"
#include "diagnostics/crash/crash_handlers.h"
#include "lmu/lmu_capture_session.h"
#include "platform/guid.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/eq_spectrum_for_frame.h"
#include "runtime/engine/lut_submitter.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_stop_guard.h"
#include "runtime/pipeline/lut_file_loader.h"
#include "ui/vantorel_main_window.h"
#include "updates/setup_close_request.h"

#include <QCommandLineParser>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using vantorel::utils::BootstrapAwareApplication;
using vantorel::utils::SingleInstance;

namespace {

constexpr uint32_t kTimerPeriodMs = 1;

// The seams with their empty members filled by the program's own behaviour.
class Startup
{
public:
    explicit Startup(const StartupSeams& seams)
        : seams_(seams)
    {
    }

    void reached(StartupStep step) const
    {
        if (seams_.stepReached)
            seams_.stepReached(step);
    }

    void present(QMessageBox& box) const
    {
        if (seams_.presentMessageBox)
            seams_.presentMessageBox(box);
        else
            execMessageBox(box);
    }

    bool startRuntime(fp::Runtime& runtime) const
    {
        return seams_.startRuntime ? seams_.startRuntime(runtime) : fp::startRuntime(runtime);
    }

    QString installationMutexName() const
    {
        return seams_.installationMutexName.isEmpty() ? ::installationMutexName() : seams_.installationMutexName;
    }

    // Null: the worker's own session, of the game's names.
    std::unique_ptr<lmu::LmuCaptureSession> captureSession() const
    {
        return seams_.makeCaptureSession ? seams_.makeCaptureSession() : nullptr;
    }

private:
    const StartupSeams& seams_;
};

struct EarlyState
{
    EarlyQtMessages* qtMessages = nullptr; // until the Logger takes them
    QList<RemovedEnvironmentVariable> removedVariables;
    platform::NamedMutexHandle installationMutex;
    bool timerRaised = false;
};

// From the workers' start to their explicit stop: the window shown, hot keys, setup's close
// request and the event loop.
int runEventLoop(const Startup& startup, BootstrapAwareApplication& app, SingleInstance& instance,
                 QMetaObject::Connection& frontConnection, VantorelMainWindow& window, fp::Runtime& runtime)
{
    runtime.stopWorkers(); // nothing runs yet: a no-op that leaves every worker in its stopped state
    if (!startup.startRuntime(runtime)) {
        QMessageBox box(QMessageBox::Critical, QObject::tr("Critical Error"),
                        QObject::tr("There seems to be a runtime problem. Please contact support"), QMessageBox::Ok,
                        &window);
        startup.present(box);
        return 1;
    }
    fp::RuntimeStopGuard stopGuard(runtime); // leaving by an exception still stops the workers
    // From the moment the workers run, the system's request to end waits for the event loop and
    // then stops them in order, as it does later; until now it ends the process at once.
    const std::unique_ptr<DescriptorWatch> systemQuit = quitOnTerminationRequest(&window);
    startup.reached(StartupStep::RuntimeStarted);

    window.show();
    releaseWorkAfterFirstPaintOf(window);
    startup.reached(StartupStep::MainWindowShown);
    QObject::disconnect(frontConnection);
    instance.setBusyPredicate([target = QPointer<VantorelMainWindow>(&window)] {
        return target != nullptr && target->isUpdateShutdownApproved();
    });
    QObject::connect(&instance, &SingleInstance::showRequested, &window, &VantorelMainWindow::bringToFront);

    auto shortcuts = std::make_unique<GlobalShortcutRegistrar>(kGlobalShortcutTable);
    QObject::connect(shortcuts.get(), &GlobalShortcutRegistrar::triggered, &window,
                     &VantorelMainWindow::runGlobalShortcutAction);
    window.showShortcutConflicts(shortcuts->unavailableKeys());
    startup.reached(StartupStep::HotKeysRegistered);

    auto setupClose = std::make_unique<vantorel::updates::SetupCloseRequest>(setupCloseEventName());
    if (!setupClose->isArmed())
        logWarning("Setup cannot ask this Vantorel to close; it will show manual quit instructions instead.");
    QObject::connect(setupClose.get(), &vantorel::updates::SetupCloseRequest::closeRequested, &window,
                     &VantorelMainWindow::handleSetupCloseRequest);
    startup.reached(StartupStep::SetupCloseListening);

    const int exitCode = app.exec();
    startup.reached(StartupStep::EventLoopEnded);

    crash::shutdownCrashWorker();
    startup.reached(StartupStep::CrashWorkerEnded);
    runtime.stopWorkers(); // input, math, device: nothing is freed while a worker still runs
    stopGuard.disarm();
    startup.reached(StartupStep::WorkersStopped);
    setupClose.reset();
    startup.reached(StartupStep::SetupCloseListenerDestroyed);
    shortcuts.reset();
    startup.reached(StartupStep::HotKeysDestroyed);
    return exitCode;
}

// The primary instance: crash capture, the engine, the controllers and the main window around
// the event loop.
int runPrimary(const Startup& startup, BootstrapAwareApplication& app, SingleInstance& instance,
               QMetaObject::Connection& frontConnection)
{
    app.readAhead(); // while the engine and the controllers are made
    crash::installCrashHandlers();
    startup.reached(StartupStep::CrashCaptureInstalled);

    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable)
        qWarning("System tray not available; application will exit when the main window closes.");
    app.setQuitOnLastWindowClosed(!trayAvailable);
    const auto tray = trayAvailable ? VantorelMainWindow::TrayAvailability::Available
                                    : VantorelMainWindow::TrayAvailability::Unavailable;

    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    // The window adopts the wheel from the device list and drives it like any other.
    const std::optional<platform::VirtualWheelSystem::WheelId> virtualWheel =
        platform::attachVirtualWheelFromEnvironment();
    platform::VirtualWheelControlStart wheelControl;
    if (virtualWheel) {
        logInfo("Attached a virtual wheel ({} is set)", platform::kVirtualWheelEnvironmentVariable);
        wheelControl = platform::startVirtualWheelControlFromEnvironment(*virtualWheel);
        if (wheelControl.control) {
            logInfo("The virtual wheel follows the commands written to {}",
                    std::getenv(platform::kVirtualWheelControlVariable));
        } else if (!wheelControl.error.empty()) {
            logWarning("The virtual wheel takes no commands: {}", wheelControl.error);
        }
    }
    // No capture session or player given: the game-input worker makes its own.
    auto runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(),
                                                 fp::makeGameInputWorker(*buffers, startup.captureSession()));
    runtime->buildKernelTablesAhead(); // while the controllers and the window are built
    startup.reached(StartupStep::RuntimeBuilt);

    fp::MathProcessor& math = runtime->math();
    auto lutSubmitter = std::make_shared<vantorel::calibration::LutSubmitter>(
        [](const std::string& path, vantorel::calibration::FfbLut& out, std::string& error) {
            return vantorel::calibration::loadLutFile(path, out, error);
        },
        [&math](const vantorel::calibration::FfbLut& lut, fp::StageBits bits) { return math.submitLut(lut, bits); });

    // What the controllers and the window leave for the event loop waits for the window's first
    // paint; what is still held when the program ends without one is dropped.
    vantorel::holdWorkUntilFirstPaint();
    const auto dropHeld = qScopeGuard([] { vantorel::dropWorkHeldForFirstPaint(); });
    std::optional<UiControllerBundle> bundle(
        vantorel::buildControllerBundle(*buffers, *runtime, defaultServiceBaseUrl()));
    startup.reached(StartupStep::ControllersBuilt);
    auto window = std::make_unique<VantorelMainWindow>(
        std::move(*bundle), [&math](double hz) { return math.eqEngine().responseDb(hz); },
        [&math](std::vector<double>& levels, uint64_t frameToken) { readEqSpectrumForFrame(math, levels, frameToken); },
        [lutSubmitter](const std::string& path, fp::StageBits bits, fp::LutIntent intent) {
            return lutSubmitter->submitFile(path, bits, intent);
        },
        tray, nullptr, QStringList(), QString());
    startup.reached(StartupStep::MainWindowBuilt);
    initMathParams(*window, *runtime);

    const int exitCode =
        runEventLoop(startup, app, instance, frontConnection, *window, *runtime);

    window.reset(); // the controllers it adopted go with it
    startup.reached(StartupStep::MainWindowDestroyed);
    bundle.reset();
    startup.reached(StartupStep::BundleDestroyed);
    lutSubmitter.reset();
    startup.reached(StartupStep::LutSubmitterReleased);
    runtime.reset(); // stops the workers once more, harmlessly, then frees them and the device
    startup.reached(StartupStep::RuntimeDestroyed);
    buffers.reset();
    startup.reached(StartupStep::BuffersDestroyed);
    return exitCode;
}

// From the parsed command line to the single-instance decision and what follows it.
int runWithApplication(const Startup& startup, BootstrapAwareApplication& app, QCommandLineParser& parser,
                       const EarlyState& early)
{
    parser.setApplicationDescription(QStringLiteral("Kavro FFB runtime"));
    parser.addHelpOption();
    if (!parser.parse(app.arguments())) {
        std::fputs(qPrintable(parser.errorText() + QLatin1Char('\n')), stderr);
        return 1;
    }
    parser.process(app); // shows the help and ends the process when asked for

    forceColorScheme(ColorScheme::Dark);
    ApplicationPaths::applyApplicationName();
    early.qtMessages->handOver(&loggerMessageHandler);
    startup.reached(StartupStep::LoggerInstalled);
    for (const RemovedEnvironmentVariable& variable : early.removedVariables) {
        logWarning("Ignored {}={} from the environment: Vantorel loads Qt plugins only from its installation",
                   variable.name, variable.value);
    }
    if (!early.timerRaised)
        logWarning("Failed to raise timer resolution to {} ms", kTimerPeriodMs);

    if (!early.installationMutex.isValid()) {
        logCritical("Could not create the installation lifetime mutex: {}", early.installationMutex.errorCode);
        QMessageBox box(QMessageBox::Critical, QObject::tr("Vantorel startup"),
                        QObject::tr("Could not protect this running installation. Restart Windows and try again."),
                        QMessageBox::Ok);
        startup.present(box);
        return 1;
    }

    const ApplicationPaths::PathResult lockFolder =
        ApplicationPaths::folderPath(ApplicationPaths::FolderKind::State, true, QString());
    auto instance = std::make_unique<SingleInstance>(lockFolder.error.isEmpty() ? lockFolder.path : QString());
    QMetaObject::Connection frontConnection =
        QObject::connect(instance.get(), &SingleInstance::showRequested, &app, &bringApplicationToFront);
    auto acquired = std::make_unique<SingleInstance::AcquireResult>(instance->acquire());
    startup.reached(StartupStep::InstanceDecided);

    int exitCode = 0;
    switch (acquired->outcome) {
    case SingleInstance::Outcome::HandedOff:
        exitCode = 0;
        break;
    case SingleInstance::Outcome::Refused:
        showInstanceStartupRefusal(*acquired, [&startup](QMessageBox& box) { startup.present(box); });
        exitCode = 1;
        break;
    case SingleInstance::Outcome::Primary:
        exitCode = runPrimary(startup, app, *instance, frontConnection);
        break;
    }

    acquired.reset();
    QObject::disconnect(frontConnection);
    instance.reset(); // the lock file stays held until the process ends
    startup.reached(StartupStep::SingleInstanceDestroyed);
    return exitCode;
}

int runWithTimer(const Startup& startup, int& argc, char** argv, const EarlyState& early)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    auto app = std::make_unique<BootstrapAwareApplication>(argc, argv);
    auto parser = std::make_unique<QCommandLineParser>();
    const int exitCode = runWithApplication(startup, *app, *parser, early);
    parser.reset();
    app.reset();
    startup.reached(StartupStep::ApplicationDestroyed);
    return exitCode;
}

} // namespace

int runApplication(int argc, char** argv)
{
    return runApplication(argc, argv, StartupSeams{});
}

int runApplication(int argc, char** argv, const StartupSeams& seams)
{
    const Startup startup(seams);
    EarlyQtMessages qtMessages;
    EarlyState early;
    early.qtMessages = &qtMessages;
    early.removedVariables = stripQtPluginEnvironment();
    // Never closed: the system drops it when the process ends, which is what setup watches for.
    early.installationMutex = createInstallationLifetimeMutex(startup.installationMutexName());

    std::optional<TimerResolutionGuard> timer(std::in_place, kTimerPeriodMs);
    early.timerRaised = timer->raised();
    const int exitCode = runWithTimer(startup, argc, argv, early);
    timer.reset();
    startup.reached(StartupStep::TimerResolutionRestored);
    return exitCode;
}
