// The main window offscreen: its whole construction from a complete controller bundle (with the
// time of each construction step, to show what dominates), the runtime-UI slot with an empty
// list, a drain of two force frames, a drain as while driving, the cost of an idle 1 kHz drain, and
// how long the window takes to drive a wheel from the device worker's first list on.

#include "app/core/logger.h"
#include "platform/steady_time.h"
#include "platform/virtual_wheel.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/lut_submitter.h"
#include "runtime/engine/runtime.h"
#include "runtime/pipeline/lut_file_loader.h"
#include "support/main_window_parts.h"
#include "ui/device_list_relay.h"
#include "support/drop_log.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using benchsupport::dropLog;

using Clock = std::chrono::steady_clock;

struct WindowParts
{
    WindowParts() { benchsupport::isolateUserSettings(); }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender mathSender{*buffers};

    std::unique_ptr<RuntimeController> controller()
    {
        return std::make_unique<RuntimeController>(*buffers, mathSender, nullptr, nullptr);
    }
    UiControllerBundle bundle() { return benchsupport::windowBundle(controller()); }
    std::unique_ptr<VantorelMainWindow> window() { return benchsupport::windowOn(controller()); }
};

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dropLog();
}

// The game's summary on a lap of Le Mans.
fp::ToUiTelemetry leMansLapTelemetry()
{
    fp::ToUiTelemetry telemetry;
    telemetry.valid = true;
    telemetry.lapNumber = 4;
    telemetry.elapsedTime = 312.25;
    telemetry.lapStartTime = 250.0;
    std::snprintf(telemetry.trackName, sizeof(telemetry.trackName), "%s", "Circuit de la Sarthe");
    std::snprintf(telemetry.vehicleName, sizeof(telemetry.vehicleName), "%s", "Hypercar #7");
    std::snprintf(telemetry.vehicleModel, sizeof(telemetry.vehicleModel), "%s", "Hypercar");
    return telemetry;
}

// Each step's share: the time from its start to the next step's start.
void BM_MainWindowConstruction(benchmark::State& state)
{
    constexpr int kSteps = 59;
    std::array<double, kSteps + 1> stepSeconds{};
    Clock::time_point stepStart;
    int currentStep = 0;
    VantorelMainWindow::setStepObserverForTesting(
        [&](VantorelMainWindow&, VantorelMainWindow::Lifecycle phase, int step) {
            if (phase != VantorelMainWindow::Lifecycle::Construction)
                return;
            const Clock::time_point now = Clock::now();
            if (currentStep > 0)
                stepSeconds[static_cast<std::size_t>(currentStep)] += std::chrono::duration<double>(now - stepStart).count();
            currentStep = step;
            stepStart = now;
        });

    for (auto _ : state) {
        state.PauseTiming();
        WindowParts parts;
        UiControllerBundle bundle = parts.bundle();
        currentStep = 0;
        state.ResumeTiming();
        auto window = std::make_unique<VantorelMainWindow>(std::move(bundle), nullptr, nullptr, nullptr,
                                                           VantorelMainWindow::TrayAvailability::Unavailable);
        state.PauseTiming();
        stepSeconds[static_cast<std::size_t>(currentStep)] +=
            std::chrono::duration<double>(Clock::now() - stepStart).count();
        window.reset();
        settle();
        state.ResumeTiming();
    }
    VantorelMainWindow::setStepObserverForTesting({});

    // The three steps that took longest, in ms per construction.
    std::array<int, kSteps> order{};
    for (int i = 0; i < kSteps; ++i)
        order[static_cast<std::size_t>(i)] = i + 1;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return stepSeconds[static_cast<std::size_t>(a)] > stepSeconds[static_cast<std::size_t>(b)];
    });
    const double runs = static_cast<double>(state.iterations());
    for (int rank = 0; rank < 3; ++rank) {
        const int step = order[static_cast<std::size_t>(rank)];
        state.counters["step" + std::to_string(step) + "_ms"] =
            stepSeconds[static_cast<std::size_t>(step)] * 1000.0 / runs;
    }
}
BENCHMARK(BM_MainWindowConstruction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HandleRuntimeUiSummaryEmpty(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    dropLog();
    const RuntimeController::RuntimeUiSummary summary;
    for (auto _ : state) {
        window->handleRuntimeUiSummary(summary);
        benchmark::ClobberMemory();
    }
    window.reset();
    settle();
}
BENCHMARK(BM_HandleRuntimeUiSummaryEmpty);

// A drain that carries the game's telemetry summary, the same car and circuit each time: the lap
// text and the pedal overlay follow it (the figure to keep under 5 us, up to 1000 drains a second).
void BM_DrainWithUnchangedTelemetry(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    dropLog();
    RuntimeController::RuntimeDrainResult data;
    data.telemetry = leMansLapTelemetry();
    int64_t frame = 0;
    for (auto _ : state) {
        data.telemetry->receiptNs = ++frame;
        data.telemetry->elapsedTime += 0.001;
        window->handleRuntimeData(data);
        benchmark::ClobberMemory();
    }
    window.reset();
    settle();
}
BENCHMARK(BM_DrainWithUnchangedTelemetry);

// A drain with two force frames and nothing else that changes what the window shows: the overlay
// takes the samples, the data state stays where it is (the figure to keep under 150 us).
void BM_HandleRuntimeDataTwoFrames(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    dropLog();
    RuntimeController::RuntimeDrainResult data;
    data.forceFrames = {fp::ForceFrame{}, fp::ForceFrame{}};
    uint64_t time = 1;
    for (auto _ : state) {
        for (fp::ForceFrame& frame : data.forceFrames) {
            frame.time = time += 2'500'000;
            frame.rawForce = 0.25;
            frame.force = 0.2;
        }
        data.latestForceFrame = data.forceFrames.back();
        window->handleRuntimeData(data);
        benchmark::ClobberMemory();
    }
    window.reset();
    settle();
}
BENCHMARK(BM_HandleRuntimeDataTwoFrames);

// A drain as one at 400 Hz meets it while driving, the window shown: fresh input statistics, a force
// frame, the telemetry summary with the lap time running, an under/oversteer record and the
// wheel's status. Each drain that a screen frame follows also shows that frame (about one in 16).
void BM_HandleRuntimeDataDriving(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    window->show();
    QCoreApplication::processEvents();
    dropLog();
    RuntimeController::RuntimeDrainResult data;
    fp::UiInputStats stats;
    stats.workerState = 2;
    stats.captureState = 2;
    stats.hasPlayerTelemetry = true;
    stats.inputEpoch = 1;
    stats.timing = {2'500'000, 2'500'000, 48.0, true};
    fp::ToUiTelemetry telemetry = leMansLapTelemetry();
    fp::UnderOversteerRecord record;
    record.speed = 52.0;
    record.frontSignedSlip = 2.5;
    record.rearSignedSlip = -1.0;
    data.forceFrames = {fp::ForceFrame{}};
    for (auto _ : state) {
        const int64_t now = platform::steadyNowNs();
        stats.publishedNs = now;
        stats.lastForceReceiptNs = now;
        stats.forceFrames += 1;
        data.inputStats = stats;
        fp::ForceFrame& frame = data.forceFrames.front();
        frame.time = static_cast<uint64_t>(now);
        frame.rawForce = 0.25;
        frame.force = 0.2;
        data.latestForceFrame = frame;
        telemetry.receiptNs = now;
        telemetry.elapsedTime += 0.0025;
        data.telemetry = telemetry;
        record.time = now;
        record.speed += 0.01;
        data.underOversteer = {record};
        data.latestUnderOversteer = record;
        window->handleRuntimeData(data);
        benchmark::ClobberMemory();
    }
    window.reset();
    settle();
}
BENCHMARK(BM_HandleRuntimeDataDriving);

// One drain tick with nothing in the rings, through the window's slots; the counter is the share
// of one core that 1000 such ticks a second take.
void BM_IdleDrainTick(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    auto* runtime = window->findChild<RuntimeController*>();
    dropLog();
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        runtime->onDrainTick();
    const double secondsPerTick =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["core_percent_at_1kHz"] = secondsPerTick * 1000.0 * 100.0;
    window.reset();
    settle();
}
BENCHMARK(BM_IdleDrainTick);

// The real engine over the environment's virtual wheel and a window that has never chosen a wheel,
// the game sending a steady force at 400 Hz: the time from the device worker's first list to the
// first non-zero force the wheel takes. In between the window adopts the wheel, suspends the
// output, activates the (empty) LUT, sends the device settings and resumes the output.
void BM_VirtualWheelFirstListToFirstForce(benchmark::State& state)
{
    qputenv(platform::kVirtualWheelEnvironmentVariable, "1");
    for (auto _ : state) {
        platform::VirtualWheelSystem::instance().reset();
        const std::optional<platform::VirtualWheelSystem::WheelId> wheel =
            platform::attachVirtualWheelFromEnvironment();
        auto buffers = std::make_unique<fp::RunTimeBuffers>();
        auto runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        fp::MathProcessor& math = runtime->math();
        auto submitter = std::make_shared<vantorel::calibration::LutSubmitter>(
            [](const std::string& path, vantorel::calibration::FfbLut& out, std::string& error) {
                return vantorel::calibration::loadLutFile(path, out, error);
            },
            [&math](const vantorel::calibration::FfbLut& lut, fp::StageBits bits) { return math.submitLut(lut, bits); });
        benchsupport::isolateUserSettings();
        QSettings().clear(); // no wheel chosen yet
        auto window = std::make_unique<VantorelMainWindow>(
            benchsupport::windowBundle(std::make_unique<RuntimeController>(
                *buffers, runtime->mathCommandSender(), nullptr, &runtime->device().writeRecordRing())),
            nullptr, nullptr,
            [submitter](const std::string& path, fp::StageBits bits, fp::LutIntent intent) {
                return submitter->submitFile(path, bits, intent);
            },
            VantorelMainWindow::TrayAvailability::Unavailable);
        runtime->device().setCooperativeWindow(
            reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window->winId())));
        std::atomic<int64_t> firstListNs{0};
        runtime->device().setDeviceListCallback(
            [relay = window->deviceListRelay(), &firstListNs](fp::FfbDeviceList list) {
                int64_t none = 0;
                firstListNs.compare_exchange_strong(none, platform::steadyNowNs());
                relay->post(std::move(list));
            });
        dropLog();
        if (!wheel || !fp::startRuntime(*runtime)) {
            state.SkipWithError("the engine did not start");
            break;
        }

        fp::InputFrame frame;
        frame.inputEpoch = 1;
        frame.timing.periodNs = 2'500'000;
        frame.timing.telemetryPeriodNs = 2'500'000;
        frame.timing.maxFrequencyHz = 192.0;
        frame.timing.valid = true;
        frame.inputEndCount = 1;
        frame.hasForce = true;
        frame.force = 0.3;
        frame.hasForceSourceSequence = true;
        int64_t firstForceNs = 0;
        const int64_t deadline = platform::steadyNowNs() + 20'000'000'000;
        while (firstForceNs == 0 && platform::steadyNowNs() < deadline) {
            frame.forceReceiptNs = platform::steadyNowNs();
            ++frame.forceSourceSequence;
            if (buffers->inputFrames.tryPush(frame))
                buffers->mathDoorbell.ring();
            QCoreApplication::processEvents();
            for (const platform::VirtualEffectWrite& write : platform::VirtualWheelSystem::instance().effectWrites(*wheel)) {
                if (write.applied && write.magnitude != 0 && firstListNs.load() != 0) {
                    firstForceNs = platform::steadyNowNs();
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
        runtime->stopWorkers();
        if (firstForceNs == 0) {
            state.SkipWithError("the wheel never took the game's force");
            break;
        }
        state.SetIterationTime(static_cast<double>(firstForceNs - firstListNs.load()) / 1e9);
        window.reset();
        runtime.reset();
        settle();
        fp::resetEmergencyForceStopForTesting();
    }
    platform::VirtualWheelSystem::instance().reset();
    qunsetenv(platform::kVirtualWheelEnvironmentVariable);
}
BENCHMARK(BM_VirtualWheelFirstListToFirstForce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Runs the event loop for about a second per iteration and reports process CPU time over wall
// time as the share of one core.
void measureEventLoop(benchmark::State& state)
{
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const Clock::time_point wallStart = Clock::now();
        QTimer::singleShot(1000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double>(Clock::now() - wallStart).count();
    }
    state.counters["core_percent"] = wallSeconds > 0.0 ? cpuSeconds / wallSeconds * 100.0 : 0.0;
}

// The idle window with its own timers (the 1 ms drain among them) in a real event loop.
void BM_IdleWindowEventLoop(benchmark::State& state)
{
    WindowParts parts;
    auto window = parts.window();
    dropLog();
    measureEventLoop(state);
    window.reset();
    settle();
}
BENCHMARK(BM_IdleWindowEventLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under the figure above: the same event loop with nothing but a 1 ms timer.
void BM_BareEventLoopWithOneMillisecondTimer(benchmark::State& state)
{
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start();
    measureEventLoop(state);
}
BENCHMARK(BM_BareEventLoopWithOneMillisecondTimer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
