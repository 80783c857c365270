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
// the three overlays shown, which is how a driver races with them.
// With a game a driver steers (steering 1): the virtual wheel, calibrated to 900 degrees in those
// settings, turns through its control pipe every 20 ms, a swing of 90 degrees each way in 4 s, so
// the Vehicle page's steering readout has an angle to show; the Vehicle page runs once more with
// the wheel held still (steering 0), as on a straight.
// At 400 Hz with the window shown it runs on each of the nine pages (page, the tab's index: 0 is
// Force Feedback, 3 Vehicle, 7 FFB Device), opened as a driver who left it there finds it: the
// selected tab stored in the settings it starts with, which every build of the program reads; a
// row whose program says at start that it shows another page fails.
// Rows measured earlier in the same run are the references of later ones: each page reports its
// program's CPU and its GUI thread's against those on the Force Feedback page (to_ffb_page,
// gui_to_ffb_page), and the hidden window with the overlays against the hidden window without
// them (to_hidden_without_overlays); a row whose reference was filtered out reports none.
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
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/core/application_identity.h"
#include "platform/event.h"
#include "platform/guid.h"
#include "platform/multi_wait.h"
#include "platform/named_mutex.h"
#include "platform/mmcss.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/core/doorbell.h"
#include "runtime/threads/cpu_plan.h"
#include "support/thread_counter.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(4);
constexpr auto kWindow = std::chrono::seconds(10);

// The settings of a first start whose default profile has the three overlay boxes unticked
// (the FFB, slip angle and pedal plots, by their control ids), or ticked as they come, the page
// of the main window's tabs selected, and the virtual wheel's steering range calibrated.
void writeStartSettings(const QDir& configHome, bool shown, int page)
{
    const std::u16string wheel = platform::stringFromClsid(platform::kEnvironmentWheelInstanceGuid);
    const QByteArray wheelKey = QUrl::toPercentEncoding(QString::fromStdU16String(wheel));
    configHome.mkpath(QLatin1String(kSettingsOrganization));
    QFile file(configHome.filePath(QStringLiteral("%1/%2.conf").arg(QLatin1String(kSettingsOrganization),
                                                                     QLatin1String(kSettingsApplication))));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray text = "[Runtime]\nLastProfile=Default\n\n[" + QByteArray(kSettingsApplication) + "]\n";
    for (const char* control : {"C0015", "C0016", "C0017"})
        text += "Profiles\\Default\\FFB%20Settings\\" + QByteArray(control) + "\\props\\checked="
                + (shown ? "true" : "false") + "\n";
    text += "Profiles\\Default\\FFB%20Settings\\C0018\\props\\currentIndex=" + QByteArray::number(page) + "\n";
    text += "\n[DeviceCalibrations]\n" + wheelKey + "\\version=1\n" + wheelKey + "\\rangeDeg=900\n";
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

// What the rows of this run measured, by their arguments, for the rows that compare with them.
struct RowFigures
{
    double programPercent = 0;
    double guiPercent = 0;
};
std::map<std::vector<int64_t>, RowFigures>& figuresOfThisRun()
{
    static std::map<std::vector<int64_t>, RowFigures> figures;
    return figures;
}

// Turns the virtual wheel through its control pipe every 20 ms until destroyed, as a driver
// steers: 0.2 of full lock (90 degrees of 900) each way, once every 4 s.
class SteeringDriver
{
public:
    // Opens the pipe that the program reads; nothing is steered when it has no reader.
    explicit SteeringDriver(const QString& pipe)
    {
        pipe_ = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe_ < 0)
            return;
        thread_ = std::thread([this] {
            timespec next{};
            ::clock_gettime(CLOCK_MONOTONIC, &next);
            for (int tick = 0; !stop_.load(); ++tick) {
                const double position = 0.2 * std::sin(2.0 * 3.141592653589793 * tick / 200.0);
                const std::string line = "turn " + std::to_string(position) + "\n";
                [[maybe_unused]] const ssize_t written = ::write(pipe_, line.data(), line.size());
                next.tv_nsec += 20'000'000;
                if (next.tv_nsec >= 1'000'000'000L) {
                    next.tv_nsec -= 1'000'000'000L;
                    ++next.tv_sec;
                }
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
    }
    ~SteeringDriver()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (pipe_ >= 0)
            ::close(pipe_);
    }
    SteeringDriver(const SteeringDriver&) = delete;
    SteeringDriver& operator=(const SteeringDriver&) = delete;

    bool steering() const { return pipe_ >= 0; }

private:
    int pipe_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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

// The tab the program said it shows at start ("page <index> <title>"), if it said one.
std::optional<int> shownPage(const QByteArray& said)
{
    for (const QByteArray& line : said.split('\n')) {
        if (!line.startsWith("page "))
            continue;
        bool ok = false;
        const int index = line.mid(5).split(' ').value(0).toInt(&ok);
        return ok ? std::optional<int>(index) : std::nullopt;
    }
    return std::nullopt;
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
    const int page = static_cast<int>(state.range(3));
    const bool steered = withGame && state.range(4) != 0;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vbXXXXXX"));
    const QDir folders(root.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "data", "config", "cache", "run"}) {
        folders.mkpath(QLatin1String(folder));
        environment.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()),
                           folders.filePath(QLatin1String(folder)));
    }
    QFile::setPermissions(folders.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeStartSettings(QDir(folders.filePath(QStringLiteral("config"))), overlaysShown, page);
    environment.insert(QStringLiteral("HOME"), folders.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.filePath(QStringLiteral("run")));
    const QString platformName = qEnvironmentVariable("VANTOREL_BENCH_QPA", QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platformName);
    if (windowHidden)
        environment.insert(QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"), QStringLiteral("hide"));
    else
        environment.remove(QStringLiteral("VANTOREL_PROBE_WHEN_SHOWN"));
    environment.insert(QStringLiteral("VANTOREL_VIRTUAL_WHEEL"), QStringLiteral("1"));
    const QString steeringPipe = folders.filePath(QStringLiteral("run/steering"));
    if (steered && ::mkfifo(QFile::encodeName(steeringPipe).constData(), 0600) == 0)
        environment.insert(QStringLiteral("VANTOREL_VIRTUAL_WHEEL_CONTROL"), steeringPipe);
    else
        environment.remove(QStringLiteral("VANTOREL_VIRTUAL_WHEEL_CONTROL"));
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
    // The page is chosen only through the tab's key in the settings: should the program read it
    // elsewhere, the row would measure another page under this one's name.
    if (const std::optional<int> shown = shownPage(said); shown != page) {
        const std::string error = "the program shows page " + (shown ? std::to_string(*shown) : std::string("(none said)"))
                                  + ", not page " + std::to_string(page);
        state.SkipWithError(error.c_str());
        return;
    }
    std::optional<SteeringDriver> driver;
    if (steered) {
        driver.emplace(steeringPipe);
        if (!driver->steering()) {
            state.SkipWithError("the virtual wheel's control pipe has no reader");
            return;
        }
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
    figuresOfThisRun()[{gameHz, overlaysShown ? 1 : 0, windowHidden ? 1 : 0, page, steered ? 1 : 0}]
        = {programPercent, programGuiPercent};
    const auto compare = [&state, programPercent, programGuiPercent](const std::vector<int64_t>& reference,
                                                                      const char* program, const char* gui) {
        const auto found = figuresOfThisRun().find(reference);
        if (found == figuresOfThisRun().end() || found->second.programPercent <= 0 || found->second.guiPercent <= 0)
            return;
        state.counters[program] = programPercent / found->second.programPercent;
        state.counters[gui] = programGuiPercent / found->second.guiPercent;
    };
    if (withGame && !windowHidden && !overlaysShown && page != 0)
        compare({gameHz, 0, 0, 0, 1}, "to_ffb_page", "gui_to_ffb_page");
    if (windowHidden && overlaysShown)
        compare({gameHz, 0, 1, page, steered ? 1 : 0}, "to_hidden_without_overlays", "gui_to_hidden_without_overlays");

    driver.reset();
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
    ->ArgNames({"game_Hz", "overlays", "window_hidden", "page", "steering"})
    ->Args({0, 0, 0, 0, 0})
    ->Args({100, 0, 0, 0, 1})
    ->Args({200, 0, 0, 0, 1})
    ->Args({400, 0, 0, 0, 1})
    ->Args({400, 0, 0, 1, 1})
    ->Args({400, 0, 0, 2, 1})
    ->Args({400, 0, 0, 3, 1})
    ->Args({400, 0, 0, 3, 0})
    ->Args({400, 0, 0, 4, 1})
    ->Args({400, 0, 0, 5, 1})
    ->Args({400, 0, 0, 6, 1})
    ->Args({400, 0, 0, 7, 1})
    ->Args({400, 0, 0, 8, 1})
    ->Args({400, 1, 0, 0, 1})
    ->Args({0, 1, 0, 0, 0})
    ->Args({0, 0, 1, 0, 0})
    ->Args({400, 0, 1, 0, 1})
    ->Args({400, 1, 1, 0, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
