// The CPU the whole program uses (the start-up probe, which is the real runApplication offscreen,
// with the virtual wheel), idle without a game and at 100, 200 and 400 Hz with the stand-in game,
// beside its floor: bare threads in this process doing only the wake-ups the program must make.
// - Both have the runtime controller's 1 ms drain timer on the GUI thread: here a Qt event loop
//   thread whose 1 ms precise timer does nothing.
// - Idle, the floor adds the zero-force heartbeat: every 10 ms one thread wakes and rings a
//   second, which rings a third, as the game-input worker feeds the math processor and it the
//   device. The three are pinned and scheduled as those workers are: the math and device threads
//   time-critical, the input thread in "Pro Audio" while a game runs.
// - With a game the first thread wakes on an event that a game thread sets at the game's rate
//   (the game thread's own CPU is left out, as the stand-in's is), and rings on the same way.
// Both are measured over the same seconds, side by side, so each meets the same machine; the
// figure to read is program_to_floor. Thread CPU times come from /proc/<pid>/task/*/schedstat
// (nanoseconds on the CPU), summed over the threads that exist at the end of the window. Beside
// them, per game frame, the GUI thread's read and write system calls (/proc/.../io: syscr and
// syscw, which count the event loop's wake-up reads and writes) and its voluntary context switches
// (each wait that blocked), against the floor's drain loop.
// The program runs with its three overlay plots hidden (their boxes unticked in the settings it
// starts with), and idle and at 400 Hz with them shown, to give what they add (idle, nothing).
// Idle and at 400 Hz it runs once more with the main window hidden as closing it to the tray
// leaves it (window_hidden), where it should cost no more than the floor, and at 400 Hz hidden with
// the overlays shown, as a driver keeps them over the game.
// Offscreen by default; VANTOREL_BENCH_QPA=xcb (with DISPLAY set, e.g. under Xvfb) runs the
// program on that platform instead. VANTOREL_BENCH_PROGRAM names another build of the start-up
// probe to measure (an earlier one, to compare on the same machine).

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/core/application_identity.h"
#include "platform/event.h"
#include "platform/multi_wait.h"
#include "platform/named_mutex.h"
#include "platform/mmcss.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"
#include "runtime/core/doorbell.h"
#include "runtime/threads/cpu_plan.h"
#include "support/thread_counter.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(4);
constexpr auto kWindow = std::chrono::seconds(10);

// The settings of a first start whose default profile has the three overlay boxes unticked
// (the FFB, slip angle and pedal plots, by their control ids), or ticked as they come.
void writeOverlaySettings(const QDir& configHome, bool shown)
{
    configHome.mkpath(QLatin1String(kSettingsOrganization));
    QFile file(configHome.filePath(QStringLiteral("%1/%2.conf").arg(QLatin1String(kSettingsOrganization),
                                                                     QLatin1String(kSettingsApplication))));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray text = "[Runtime]\nLastProfile=Default\n\n[" + QByteArray(kSettingsApplication) + "]\n";
    for (const char* control : {"C0015", "C0016", "C0017"})
        text += "Profiles\\Default\\FFB%20Settings\\" + QByteArray(control) + "\\props\\checked="
                + (shown ? "true" : "false") + "\n";
    file.write(text);
}

// Nanoseconds each thread of the process has been on a CPU, by thread id.
std::map<long, uint64_t> threadCpuNs(pid_t process)
{
    std::map<long, uint64_t> times;
    benchsupport::forEachThread(std::to_string(process), [&](long thread, const std::string& folder) {
        std::ifstream stat(folder + "/schedstat");
        uint64_t ns = 0;
        if (stat >> ns)
            times[thread] = ns;
    });
    return times;
}

// What one thread did in system calls: read and write calls, and waits that blocked.
struct ThreadCalls
{
    uint64_t readWrites = 0;
    uint64_t blockingWaits = 0;
};

ThreadCalls threadCalls(pid_t process, long thread)
{
    ThreadCalls calls;
    const std::string folder = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread);
    std::ifstream io(folder + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:" || key == "syscw:")
            calls.readWrites += value;
    }
    std::ifstream status(folder + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            calls.blockingWaits = std::stoull(line.substr(24));
    }
    return calls;
}

// The CPU time between the two readings: of the one thread `only`, or of all (only 0).
uint64_t cpuNsSince(const std::map<long, uint64_t>& before, const std::map<long, uint64_t>& after, long only = 0)
{
    uint64_t total = 0;
    for (const auto& [thread, ns] : after) {
        if (only != 0 && thread != only)
            continue;
        const auto earlier = before.find(thread);
        total += ns - (earlier != before.end() ? std::min(earlier->second, ns) : 0);
    }
    return total;
}

// The floor's three threads. With a game, `game` sets the first one's event 400 times a second.
class FloorThreads
{
public:
    explicit FloorThreads(int gameHz)
    {
        const bool withGame = gameHz > 0;
        loop_.start();
        drainTimer_ = new QTimer;
        drainTimer_->setTimerType(Qt::PreciseTimer);
        drainTimer_->setInterval(1);
        drainTimer_->moveToThread(&loop_);
        QMetaObject::invokeMethod(
            drainTimer_,
            [this] {
                tids_[3].store(::syscall(SYS_gettid));
                drainTimer_->start();
            },
            Qt::BlockingQueuedConnection);
        gameEvent_.createUnnamed(false, false);
        if (withGame) {
            game_ = std::thread([this, gameHz] {
                timespec next{};
                ::clock_gettime(CLOCK_MONOTONIC, &next);
                while (!stop_.load()) {
                    advance(next, 1'000'000'000L / gameHz);
                    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                    gameEvent_.set();
                }
            });
        }
        device_ = std::thread([this] {
            placeLike(fp::WorkerSlot::DeviceDriver);
            hop(toDevice_, deviceCount_, nullptr, nullptr, 2);
        });
        math_ = std::thread([this] {
            placeLike(fp::WorkerSlot::MathProcessor);
            hop(toMath_, mathCount_, &toDevice_, &deviceCount_, 1);
        });
        input_ = std::thread([this, withGame] {
            tids_[0].store(::syscall(SYS_gettid));
            placeLike(fp::WorkerSlot::GameInput);
            uint32_t taskIndex = 0;
            uint32_t error = 0;
            platform::MmcssHandle task = withGame ? platform::avSetMmThreadCharacteristics("Pro Audio", &taskIndex, &error) : nullptr;
            if (task != nullptr)
                platform::avSetMmThreadPriority(task, platform::kAvrtPriorityCritical, &error);
            timespec next{};
            ::clock_gettime(CLOCK_MONOTONIC, &next);
            const platform::WaitObject objects[] = {platform::WaitObject::event(gameEvent_.handle())};
            while (!stop_.load()) {
                if (withGame) {
                    if (platform::waitForAny(objects, 10).index != 0)
                        continue;
                } else {
                    advance(next, 10'000'000);
                    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                }
                mathCount_.fetch_add(1);
                toMath_.ring();
            }
            if (task != nullptr)
                platform::avRevertMmThreadCharacteristics(task, &error);
        });
    }

    ~FloorThreads()
    {
        stop_.store(1);
        gameEvent_.set();
        toMath_.ring();
        toDevice_.ring();
        for (std::thread* thread : {&input_, &math_, &device_, &game_}) {
            if (thread->joinable())
                thread->join();
        }
        QMetaObject::invokeMethod(drainTimer_, [this] { delete drainTimer_; }, Qt::BlockingQueuedConnection);
        loop_.quit();
        loop_.wait();
    }

    FloorThreads(const FloorThreads&) = delete;
    FloorThreads& operator=(const FloorThreads&) = delete;

    long drainLoopThread() const { return tids_[3].load(); }

    // The floor's threads' CPU so far, by thread id.
    std::map<long, uint64_t> cpuNs() const
    {
        std::map<long, uint64_t> all = threadCpuNs(::getpid());
        std::map<long, uint64_t> ours;
        for (const std::atomic<long>& tid : tids_) {
            if (const auto found = all.find(tid.load()); found != all.end())
                ours.insert(*found);
        }
        return ours;
    }

private:
    // Pinned where the worker of the slot is; the math and device threads raised as those
    // workers raise themselves (time-critical, where the system allows it).
    static void placeLike(fp::WorkerSlot slot)
    {
        if (const fp::CpuChoice cpu = fp::chooseWorkerCpu(-1, slot); !cpu.empty())
            platform::setCurrentThreadGroupAffinity({cpu.mask, cpu.group}, nullptr);
        if (slot != fp::WorkerSlot::GameInput)
            platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
    }

    static void advance(timespec& time, long ns)
    {
        time.tv_nsec += ns;
        while (time.tv_nsec >= 1'000'000'000L) {
            time.tv_nsec -= 1'000'000'000L;
            ++time.tv_sec;
        }
    }

    // Sleeps on its doorbell (re-checking every 50 ms, as the workers do) and rings the next.
    void hop(fp::Doorbell& in, std::atomic<uint64_t>& inCount, fp::Doorbell* out, std::atomic<uint64_t>* outCount,
             int slot)
    {
        tids_[slot].store(::syscall(SYS_gettid));
        uint64_t seen = 0;
        while (!in.wait(0, &stop_, [&] { return inCount.load() != seen; }, 50)) {
            seen = inCount.load();
            if (out != nullptr) {
                outCount->fetch_add(1);
                out->ring();
            }
        }
    }

    std::atomic<uint8_t> stop_{0};
    std::atomic<long> tids_[4]{}; // input, math, device, drain loop
    QThread loop_;
    QTimer* drainTimer_ = nullptr; // lives on loop_
    platform::Event gameEvent_;
    fp::Doorbell toMath_;
    fp::Doorbell toDevice_;
    std::atomic<uint64_t> mathCount_{0};
    std::atomic<uint64_t> deviceCount_{0};
    std::thread game_;
    std::thread device_;
    std::thread math_;
    std::thread input_;
};

// Reads the child's stdout until a line holds text; false after patience.
bool waitForOutput(QProcess& process, const QByteArray& text, QByteArray& seen, int patienceMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (!seen.contains(text)) {
        if (std::chrono::steady_clock::now() > end || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return true;
}

void BM_ProgramCpu(benchmark::State& state)
{
#if !defined(VANTOREL_STARTUP_PROBE) || !defined(VANTOREL_LMU_STANDIN)
    state.SkipWithError("built without the tests: the start-up probe is missing");
    return;
#else
    const int gameHz = static_cast<int>(state.range(0));
    const bool withGame = gameHz > 0;
    const bool overlaysShown = state.range(1) != 0;
    const bool windowHidden = state.range(2) != 0;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vbXXXXXX"));
    const QDir folders(root.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "data", "config", "cache", "run"}) {
        folders.mkpath(QLatin1String(folder));
        environment.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()),
                           folders.filePath(QLatin1String(folder)));
    }
    QFile::setPermissions(folders.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeOverlaySettings(QDir(folders.filePath(QStringLiteral("config"))), overlaysShown);
    environment.insert(QStringLiteral("HOME"), folders.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.filePath(QStringLiteral("run")));
    const QString platformName = qEnvironmentVariable("VANTOREL_BENCH_QPA", QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platformName);
    if (windowHidden)
        environment.insert(QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("hide"));
    else
        environment.remove(QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"));
    environment.insert(QStringLiteral("VANTOREL_VIRTUAL_WHEEL"), QStringLiteral("1"));
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const QString mutexName = QStringLiteral("Global\\vantorel-bench-installation-") + id;
    environment.insert(QStringLiteral("VANTOREL_PROBE_MUTEX_NAME"), mutexName);
    // A game of the benchmark's own names; idle, nothing publishes under them.
    const QString stem = QStringLiteral("vantorel-bench-game-") + id;
    const QString image = QStringLiteral("vantorel-bench-") + id.left(12) + QStringLiteral(".exe");
    environment.insert(QStringLiteral("VANTOREL_PROBE_GAME"), stem + QLatin1Char('|') + image);

    QProcess game;
    if (withGame) {
        game.start(QStringLiteral(VANTOREL_LMU_STANDIN),
                   {QStringLiteral("--image-name"), image, QStringLiteral("--rate"), QString::number(gameHz),
                    QStringLiteral("--data-map"), stem + QStringLiteral("_Data"), QStringLiteral("--hold-event"),
                    stem + QStringLiteral("_Hold"), QStringLiteral("--data-event"), stem + QStringLiteral("_DataEvent"),
                    QStringLiteral("--lock-map"), stem + QStringLiteral("_Lock"), QStringLiteral("--lock-event"),
                    stem + QStringLiteral("_LockEvent")});
        QByteArray said;
        if (!waitForOutput(game, "ready", said)) {
            state.SkipWithError("the stand-in game did not start");
            return;
        }
    }

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(qEnvironmentVariable("VANTOREL_BENCH_PROGRAM", QStringLiteral(VANTOREL_STARTUP_PROBE)), {});
    QByteArray said;
    if (!waitForOutput(program, "step SetupCloseListening", said)) {
        state.SkipWithError("the program did not start");
        return;
    }
    std::this_thread::sleep_for(kSettle);

    double programPercent = 0;
    double floorPercent = 0;
    double programGuiPercent = 0;
    double floorLoopPercent = 0;
    double programGuiCallsPerFrame = 0;
    double programGuiWaitsPerFrame = 0;
    double floorLoopCallsPerFrame = 0;
    double floorLoopWaitsPerFrame = 0;
    const auto guiThread = static_cast<long>(program.processId());
    for (auto _ : state) {
        FloorThreads floor(gameHz);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto programBefore = threadCpuNs(static_cast<pid_t>(program.processId()));
        const auto floorBefore = floor.cpuNs();
        const ThreadCalls guiBefore = threadCalls(static_cast<pid_t>(program.processId()), guiThread);
        const ThreadCalls loopBefore = threadCalls(::getpid(), floor.drainLoopThread());
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto programAfter = threadCpuNs(static_cast<pid_t>(program.processId()));
        const auto floorAfter = floor.cpuNs();
        const ThreadCalls guiAfter = threadCalls(static_cast<pid_t>(program.processId()), guiThread);
        const ThreadCalls loopAfter = threadCalls(::getpid(), floor.drainLoopThread());
        const double wallNs
            = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallBefore).count());
        programPercent = 100.0 * static_cast<double>(cpuNsSince(programBefore, programAfter)) / wallNs;
        floorPercent = 100.0 * static_cast<double>(cpuNsSince(floorBefore, floorAfter)) / wallNs;
        // The GUI thread (the process's first) beside the floor's drain loop.
        programGuiPercent
            = 100.0 * static_cast<double>(cpuNsSince(programBefore, programAfter, static_cast<long>(program.processId()))) / wallNs;
        floorLoopPercent = 100.0 * static_cast<double>(cpuNsSince(floorBefore, floorAfter, floor.drainLoopThread())) / wallNs;
        // Idle, per 10 ms heartbeat instead of per game frame.
        const double frames = wallNs / 1e9 * (withGame ? gameHz : 100.0);
        programGuiCallsPerFrame = static_cast<double>(guiAfter.readWrites - guiBefore.readWrites) / frames;
        programGuiWaitsPerFrame = static_cast<double>(guiAfter.blockingWaits - guiBefore.blockingWaits) / frames;
        floorLoopCallsPerFrame = static_cast<double>(loopAfter.readWrites - loopBefore.readWrites) / frames;
        floorLoopWaitsPerFrame = static_cast<double>(loopAfter.blockingWaits - loopBefore.blockingWaits) / frames;
        state.SetIterationTime(wallNs / 1e9);
    }
    state.counters["program_percent_of_core"] = programPercent;
    state.counters["floor_percent_of_core"] = floorPercent;
    state.counters["program_to_floor"] = floorPercent > 0 ? programPercent / floorPercent : 0;
    state.counters["program_gui_percent"] = programGuiPercent;
    state.counters["floor_drain_loop_percent"] = floorLoopPercent;
    state.counters["gui_to_floor_loop"] = floorLoopPercent > 0 ? programGuiPercent / floorLoopPercent : 0;
    state.counters["gui_rw_calls_per_frame"] = programGuiCallsPerFrame;
    state.counters["gui_blocking_waits_per_frame"] = programGuiWaitsPerFrame;
    state.counters["floor_loop_rw_calls_per_frame"] = floorLoopCallsPerFrame;
    state.counters["floor_loop_blocking_waits_per_frame"] = floorLoopWaitsPerFrame;

    program.closeWriteChannel();
    if (!program.waitForFinished(30000))
        program.kill();
    program.waitForFinished(5000);
    if (withGame) {
        game.terminate();
        if (!game.waitForFinished(10000))
            game.kill();
    }
    for (const std::string& path : platform::namedMutexFiles(mutexName.toStdString()))
        ::unlink(path.c_str());
#endif
}
BENCHMARK(BM_ProgramCpu)
    ->ArgNames({"game_Hz", "overlays", "window_hidden"})
    ->Args({0, 0, 0})
    ->Args({100, 0, 0})
    ->Args({200, 0, 0})
    ->Args({400, 0, 0})
    ->Args({400, 1, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({400, 0, 1})
    ->Args({400, 1, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
