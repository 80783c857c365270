// Process start to main window shown, offscreen: each iteration starts this executable again as
// the program (the real runApplication and process exit), which quits as soon as its window is
// shown. The counters split the time by the start-up steps reached, measured on the monotonic
// clock both processes share:
//   load      process start to main() (exec, dynamic linking, static initialisers)
//   app       main() to the Logger installed (application object, command line, palette)
//   instance  the single-instance decision (lock file, channel)
//   engine    crash capture, runtime buffers, wheel device and runtime
//   bundle    the controllers (update, installation report, crash upload, telemetry, runtime)
//   window    the main window
//   start     kernel tables and the three real-time workers
//   show      the first show of the window

#include "app/exit_process.h"
#include "app/run_application.h"
#include "support/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kChildVariable = "VANTOREL_STARTUP_BENCH_CHILD";

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void mark(const char* name)
{
    std::printf("at %s %lld\n", name, static_cast<long long>(nowNs()));
    std::fflush(stdout);
}

// The program, reporting when it reached each measured step.
[[noreturn]] void runAsProgram(int argc, char** argv)
{
    mark("main");
    StartupSeams seams;
    seams.presentMessageBox = [](QMessageBox&) {};
    seams.stepReached = [](StartupStep step) {
        switch (step) {
        case StartupStep::LoggerInstalled: mark("logger"); break;
        case StartupStep::InstanceDecided: mark("instance"); break;
        case StartupStep::RuntimeBuilt: mark("engine"); break;
        case StartupStep::ControllersBuilt: mark("bundle"); break;
        case StartupStep::MainWindowBuilt: mark("window"); break;
        case StartupStep::RuntimeStarted: mark("started"); break;
        case StartupStep::MainWindowShown:
            mark("shown");
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            break;
        default: break;
        }
    };
    vantorel::fileio::exitProcess(runApplication(argc, argv, seams));
}

QProcessEnvironment childEnvironment(const QTemporaryDir& root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir folder(root.path());
    for (const char* name : {"data", "config", "cache", "run"})
        folder.mkpath(QLatin1String(name));
    QFile::setPermissions(folder.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Apart from a Vantorel the user runs, which would take the hand-off.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("run")));
    return environment;
}

void BM_ProcessStartToWindowShown(benchmark::State& state)
{
    const QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vbXXXXXX"));
    const QProcessEnvironment environment = childEnvironment(root);
    QMap<QString, double> phaseNs;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(environment);
        const int64_t startNs = nowNs();
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the program did not start and quit cleanly");
            return;
        }
        QMap<QString, int64_t> at;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "at")
                at.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong());
        }
        if (!at.contains(QStringLiteral("shown"))) {
            state.SkipWithError("the window was never shown");
            return;
        }
        state.SetIterationTime(static_cast<double>(at.value(QStringLiteral("shown")) - startNs) * 1e-9);
        int64_t previous = startNs;
        const std::pair<const char*, const char*> phases[] = {{"main", "load"},       {"logger", "app"},
                                                              {"instance", "instance"}, {"engine", "engine"},
                                                              {"bundle", "bundle"},   {"window", "window"},   {"started", "start"},
                                                              {"shown", "show"}};
        for (const auto& [step, phase] : phases) {
            const int64_t reached = at.value(QLatin1String(step), previous);
            phaseNs[QLatin1String(phase)] += static_cast<double>(reached - previous);
            previous = reached;
        }
    }
    for (auto it = phaseNs.cbegin(); it != phaseNs.cend(); ++it) {
        state.counters[(it.key() + QStringLiteral("_ms")).toStdString()] =
            benchmark::Counter(it.value() * 1e-6, benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_ProcessStartToWindowShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        runAsProgram(argc, argv);

    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
