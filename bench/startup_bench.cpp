// Process start to main window shown, offscreen: each iteration starts this executable again as
// the program (the real runApplication and process exit), which quits as soon as its window is
// shown. The counters split the time by the start-up steps reached, measured on the monotonic
// clock both processes share:
//   load      process start to main() (exec, dynamic linking, static initialisers)
//   app       main() to the Logger installed (application object, command line, palette)
//   instance  the single-instance decision (lock file, channel)
//   crash     crash capture installed
//   engine    the tray check, runtime buffers, wheel device and runtime
//   bundle    the controllers (update, installation report, crash upload, telemetry, runtime)
//   window    the main window
//   start     kernel tables and the three real-time workers
//   show      the first show of the window
// A first start makes its settings afresh; later starts find those of an earlier one. The floor
// is a bare Qt window (an application object and one widget) shown by the same executable; the
// form floor is the main window's form alone (every page and control, no controllers, settings or
// engine) shown by bare Qt, the least a start that builds all of that form can take.
// fastest_ms is the quickest start of the run, steadier than the mean on a busy machine.
// Each child quits once its window receives its first paint event; painted_ms is the time from
// the show to that paint (what the event loop does before it), first_paint_ms from the process
// start to it.
// gui_cpu_ms and process_cpu_ms are the CPU the GUI thread and the whole process had used when
// the window was shown. Offscreen by default; VANTOREL_BENCH_QPA=xcb (with DISPLAY set, e.g.
// under Xvfb) runs both on that platform instead.

#include "app/exit_process.h"
#include "app/run_application.h"
#include "support/run_benchmarks.h"
#include "ui/main_window_form.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include <time.h>

namespace {

constexpr const char* kChildVariable = "VANTOREL_STARTUP_BENCH_CHILD";
constexpr const char* kBareWindow = "bare";
constexpr const char* kFormWindow = "form";

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t cpuClockNs(clockid_t clock)
{
    timespec at{};
    ::clock_gettime(clock, &at);
    return static_cast<int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The time, then the CPU the GUI thread and the whole process have used so far.
void mark(const char* name)
{
    std::printf("at %s %lld %lld %lld\n", name, static_cast<long long>(nowNs()),
                static_cast<long long>(cpuClockNs(CLOCK_THREAD_CPUTIME_ID)),
                static_cast<long long>(cpuClockNs(CLOCK_PROCESS_CPUTIME_ID)));
    std::fflush(stdout);
}

// Marks the first paint event of any widget, then quits; or quits after a while without one.
class FirstPaintMark : public QObject
{
public:
    explicit FirstPaintMark(QWidget& window)
        : QObject(&window)
    {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(5000, this, [] { QCoreApplication::quit(); });
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !marked_) {
            marked_ = true;
            mark("painted");
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool marked_ = false;
};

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
        case StartupStep::CrashCaptureInstalled: mark("crash"); break;
        case StartupStep::RuntimeBuilt: mark("engine"); break;
        case StartupStep::ControllersBuilt: mark("bundle"); break;
        case StartupStep::MainWindowBuilt: mark("window"); break;
        case StartupStep::RuntimeStarted:
            mark("started");
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->inherits("QMainWindow"))
                    new FirstPaintMark(*window);
            }
            break;
        case StartupStep::MainWindowShown: mark("shown"); break;
        default: break;
        }
    };
    vantorel::fileio::exitProcess(runApplication(argc, argv, seams));
}

// A bare Qt window, shown and closed as the program's is.
[[noreturn]] void runAsBareWindow(int argc, char** argv)
{
    mark("main");
    int code = 0;
    {
        QApplication app(argc, argv);
        QWidget window;
        new FirstPaintMark(window);
        window.show();
        mark("shown");
        code = app.exec();
    }
    vantorel::fileio::exitProcess(code);
}

// The main window's form alone, shown as the program's window is, with Qt's font list filled on
// a helper thread as the program fills it.
[[noreturn]] void runAsFormWindow(int argc, char** argv)
{
    mark("main");
    int code = 0;
    {
        QApplication app(argc, argv);
        const std::future<void> fontList = std::async(std::launch::async, [] { (void)QFontDatabase::families(); });
        QMainWindow window;
        MainWindowForm form;
        form.setupUi(&window);
        new FirstPaintMark(window);
        window.show();
        mark("shown");
        code = app.exec();
    }
    vantorel::fileio::exitProcess(code);
}

QProcessEnvironment childEnvironment(const QTemporaryDir& root, const QString& child)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir folder(root.path());
    for (const char* name : {"data", "config", "cache", "run"})
        folder.mkpath(QLatin1String(name));
    QFile::setPermissions(folder.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QLatin1String(kChildVariable), child);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       qEnvironmentVariable("VANTOREL_BENCH_QPA", QStringLiteral("offscreen")));
    // Apart from a Vantorel the user runs, which would take the hand-off.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("run")));
    return environment;
}

// What one start of the child reached: the nanoseconds from the start to each step it marked,
// and the CPU its GUI thread and the whole process had used when the window was shown. Empty
// when it did not start and quit cleanly with its window shown.
struct ChildRun
{
    QMap<QString, int64_t> at;
    int64_t guiCpuNs = 0;
    int64_t processCpuNs = 0;

    bool isEmpty() const { return at.isEmpty(); }
};

ChildRun startChild(const QProcessEnvironment& environment, int64_t& startNs)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    startNs = nowNs();
    child.start(QCoreApplication::applicationFilePath(), {});
    ChildRun run;
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return run;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 5 || parts[0] != "at")
            continue;
        run.at.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong());
        if (parts[1] == "shown") {
            run.guiCpuNs = parts[3].toLongLong();
            run.processCpuNs = parts[4].toLongLong();
        }
    }
    if (!run.at.contains(QStringLiteral("shown")))
        run.at.clear();
    return run;
}

// The CPU to the window shown, averaged over the iterations: less at the mercy of a busy
// machine than the time.
void addCpuCounters(benchmark::State& state, double guiCpuNs, double processCpuNs)
{
    state.counters["gui_cpu_ms"] = benchmark::Counter(guiCpuNs * 1e-6, benchmark::Counter::kAvgIterations);
    state.counters["process_cpu_ms"] = benchmark::Counter(processCpuNs * 1e-6, benchmark::Counter::kAvgIterations);
}

// The show to the first paint and the start to it, summed over the iterations that painted.
struct FirstPaintTotals
{
    double paintedNs = 0;
    double firstPaintNs = 0;
    int runs = 0;

    void addCounters(benchmark::State& state) const
    {
        if (runs == 0)
            return;
        state.counters["painted_ms"] = paintedNs * 1e-6 / runs;
        state.counters["first_paint_ms"] = firstPaintNs * 1e-6 / runs;
    }
};

void addFirstPaint(const ChildRun& run, int64_t startNs, FirstPaintTotals& totals)
{
    const auto painted = run.at.constFind(QStringLiteral("painted"));
    if (painted == run.at.cend())
        return;
    totals.paintedNs += static_cast<double>(*painted - run.at.value(QStringLiteral("shown")));
    totals.firstPaintNs += static_cast<double>(*painted - startNs);
    ++totals.runs;
}

void BM_ProcessStartToWindowShown(benchmark::State& state)
{
    const bool firstStart = state.range(0) != 0;
    std::optional<QTemporaryDir> root;
    QProcessEnvironment environment;
    const auto freshSettings = [&] {
        root.emplace(QDir::tempPath() + QStringLiteral("/vbXXXXXX"));
        environment = childEnvironment(*root, QStringLiteral("1"));
    };
    freshSettings();
    int64_t startNs = 0;
    if (!firstStart && startChild(environment, startNs).isEmpty()) {
        state.SkipWithError("the program did not start and quit cleanly");
        return;
    }
    QMap<QString, double> phaseNs;
    FirstPaintTotals firstPaint;
    double guiCpuNs = 0;
    double processCpuNs = 0;
    double fastestNs = 0;
    for (auto _ : state) {
        if (firstStart)
            freshSettings();
        const ChildRun run = startChild(environment, startNs);
        if (run.isEmpty()) {
            state.SkipWithError("the program did not start and quit cleanly with its window shown");
            return;
        }
        const QMap<QString, int64_t>& at = run.at;
        guiCpuNs += static_cast<double>(run.guiCpuNs);
        processCpuNs += static_cast<double>(run.processCpuNs);
        const double shownNs = static_cast<double>(at.value(QStringLiteral("shown")) - startNs);
        state.SetIterationTime(shownNs * 1e-9);
        fastestNs = fastestNs == 0 ? shownNs : std::min(fastestNs, shownNs);
        int64_t previous = startNs;
        const std::pair<const char*, const char*> phases[] = {
            {"main", "load"},     {"logger", "app"},    {"instance", "instance"}, {"crash", "crash"},
            {"engine", "engine"}, {"bundle", "bundle"}, {"window", "window"},     {"started", "start"},
            {"shown", "show"}};
        for (const auto& [step, phase] : phases) {
            const int64_t reached = at.value(QLatin1String(step), previous);
            phaseNs[QLatin1String(phase)] += static_cast<double>(reached - previous);
            previous = reached;
        }
        addFirstPaint(run, startNs, firstPaint);
    }
    for (auto it = phaseNs.cbegin(); it != phaseNs.cend(); ++it) {
        state.counters[(it.key() + QStringLiteral("_ms")).toStdString()] =
            benchmark::Counter(it.value() * 1e-6, benchmark::Counter::kAvgIterations);
    }
    addCpuCounters(state, guiCpuNs, processCpuNs);
    firstPaint.addCounters(state);
    state.counters["fastest_ms"] = fastestNs * 1e-6;
}
BENCHMARK(BM_ProcessStartToWindowShown)
    ->ArgName("first_start")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// A floor: the same executable showing a window built by bare Qt.
void startToShownOf(benchmark::State& state, const char* child)
{
    const QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vbXXXXXX"));
    const QProcessEnvironment environment = childEnvironment(root, QLatin1String(child));
    double guiCpuNs = 0;
    double processCpuNs = 0;
    FirstPaintTotals firstPaint;
    double fastestNs = 0;
    for (auto _ : state) {
        int64_t startNs = 0;
        const ChildRun run = startChild(environment, startNs);
        if (run.isEmpty()) {
            state.SkipWithError("the window did not show and quit cleanly");
            return;
        }
        const double shownNs = static_cast<double>(run.at.value(QStringLiteral("shown")) - startNs);
        state.SetIterationTime(shownNs * 1e-9);
        fastestNs = fastestNs == 0 ? shownNs : std::min(fastestNs, shownNs);
        guiCpuNs += static_cast<double>(run.guiCpuNs);
        processCpuNs += static_cast<double>(run.processCpuNs);
        addFirstPaint(run, startNs, firstPaint);
    }
    addCpuCounters(state, guiCpuNs, processCpuNs);
    firstPaint.addCounters(state);
    state.counters["fastest_ms"] = fastestNs * 1e-6;
}

void BM_BareQtWindowStartToShown(benchmark::State& state)
{
    startToShownOf(state, kBareWindow);
}
BENCHMARK(BM_BareQtWindowStartToShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FormOnlyStartToShown(benchmark::State& state)
{
    startToShownOf(state, kFormWindow);
}
BENCHMARK(BM_FormOnlyStartToShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariable(kChildVariable) == QLatin1String(kBareWindow))
        runAsBareWindow(argc, argv);
    if (qEnvironmentVariable(kChildVariable) == QLatin1String(kFormWindow))
        runAsFormWindow(argc, argv);
    if (qEnvironmentVariableIsSet(kChildVariable))
        runAsProgram(argc, argv);

    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
