// The tuning controls on their way to the engine, with the main window offscreen:
// - one complete parameter message filled by the window's 36 bindings and queued for the math
//   processor (median and 99th percentile of single flushes);
// - on the running engine over a virtual wheel under a steady game force at 400 Hz: from a move
//   of the gain slider to the first wheel write that differs, 50 ms of which are the debounce
//   (median, 99th percentile and maximum).

#include "app/core/logger.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/threads/steady_clock.h"
#include "support/main_window_parts.h"
#include "support/percentile.h"
#include "support/drop_log.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSlider>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using benchsupport::dropLog;

using benchsupport::percentile;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPeriodNs = 2'500'000; // the game at 400 Hz

void BM_ParamMessageFilledAndQueued(benchmark::State& state)
{
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender(*buffers);
    auto window = benchsupport::windowOn(std::make_unique<RuntimeController>(*buffers, sender, nullptr, nullptr));
    auto* controller = window->findChild<RuntimeController*>();
    const auto emptyRing = [&] { buffers->mathCommands.popBatch(1024, [](fp::RuntimeCommand&) {}); };
    emptyRing();
    dropLog();

    std::vector<int64_t> samplesNs;
    int64_t refused = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool queued = controller->flushParamsNow();
        samplesNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        refused += queued ? 0 : 1;
        if (buffers->mathCommands.sizeApprox() >= 64) {
            state.PauseTiming();
            emptyRing();
            state.ResumeTiming();
        }
    }
    state.counters["median_us"] = percentile(samplesNs, 0.5) * 1e-3;
    state.counters["p99_us"] = percentile(samplesNs, 0.99) * 1e-3;
    state.counters["refused"] = static_cast<double>(refused);
    window.reset();
    dropLog();
}
BENCHMARK(BM_ParamMessageFilledAndQueued);

// The engine as start-up runs it for the environment wheel: the workers started, the wheel chosen
// and its output on. The benchmark plays the game.
struct LiveEngine
{
    LiveEngine()
    {
        platform::VirtualWheelSystem::instance().reset();
        qputenv(platform::kVirtualWheelEnvironmentVariable, "1");
        wheel = platform::attachVirtualWheelFromEnvironment().value_or(0);
        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        window = benchsupport::windowOn(std::make_unique<RuntimeController>(*buffers, runtime->mathCommandSender(), nullptr,
                                                               &runtime->device().writeRecordRing()));
        controller = window->findChild<RuntimeController*>();
        runtime->device().setCooperativeWindow(
            reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window->winId())));
        started = fp::startRuntime(*runtime);
        fp::DeviceSettings settings;
        settings.wantedDevice =
            platform::utf16ToUtf8(platform::stringFromClsid(platform::kEnvironmentWheelInstanceGuid));
        controller->applyDeviceSettings(std::move(settings));
        controller->setOutputEnabled(true);
        frame.inputEpoch = 1;
        frame.timing.periodNs = kPeriodNs;
        frame.timing.telemetryPeriodNs = kPeriodNs;
        frame.timing.maxFrequencyHz = 0.48 * 1e9 / static_cast<double>(kPeriodNs);
        frame.timing.valid = true;
        frame.inputEndCount = 1;
        frame.hasForce = true;
        frame.force = 0.2;
        frame.hasForceSourceSequence = true;
    }

    ~LiveEngine()
    {
        runtime->stopWorkers();
        window.reset();
        runtime.reset();
        platform::VirtualWheelSystem::instance().reset();
        qunsetenv(platform::kVirtualWheelEnvironmentVariable);
        dropLog();
    }

    int32_t wheelMagnitude() const { return platform::VirtualWheelSystem::instance().state(wheel).magnitude; }

    // One turn: a game frame when one is due, the window's event loop, a short sleep.
    void turn()
    {
        const int64_t now = fp::steadyNowNs();
        if (now >= nextFrameNs) {
            frame.forceReceiptNs = now;
            frame.forceSourceSequence = ++sequence;
            if (buffers->inputFrames.tryPush(frame))
                buffers->mathDoorbell.ring();
            nextFrameNs = now + kPeriodNs;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    // Plays until the wheel's magnitude is the same over 200 ms; the magnitude.
    int32_t settle()
    {
        int32_t last = wheelMagnitude();
        int64_t sameSinceNs = fp::steadyNowNs();
        while (fp::steadyNowNs() - sameSinceNs < 200'000'000) {
            turn();
            const int32_t now = wheelMagnitude();
            if (now != last) {
                last = now;
                sameSinceNs = fp::steadyNowNs();
            }
        }
        return last;
    }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    std::unique_ptr<fp::Runtime> runtime;
    std::unique_ptr<VantorelMainWindow> window;
    RuntimeController* controller = nullptr;
    platform::VirtualWheelSystem::WheelId wheel = 0;
    bool started = false;
    fp::InputFrame frame;
    uint32_t sequence = 0;
    int64_t nextFrameNs = 0;
};

void BM_GainSliderToWheelWrite(benchmark::State& state)
{
    LiveEngine engine;
    if (!engine.started) {
        state.SkipWithError("the engine did not start");
        return;
    }
    auto* slider = engine.window->findChild<QSlider*>(QStringLiteral("overallGainHorizontalSlider"));
    std::vector<double> latenciesMs;
    int64_t unchanged = 0;
    bool high = false;
    for (auto _ : state) {
        const int32_t before = engine.settle();
        high = !high;
        const auto start = Clock::now();
        slider->setValue(high ? 200 : 100);
        bool changed = false;
        while (Clock::now() - start < std::chrono::seconds(2)) {
            engine.turn();
            if (engine.wheelMagnitude() != before) {
                changed = true;
                break;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms * 1e-3);
        if (changed)
            latenciesMs.push_back(ms);
        else
            ++unchanged;
    }
    state.counters["median_ms"] = percentile(latenciesMs, 0.5);
    state.counters["p99_ms"] = percentile(latenciesMs, 0.99);
    state.counters["max_ms"] = percentile(latenciesMs, 1.0);
    state.counters["unchanged"] = static_cast<double>(unchanged);
}
BENCHMARK(BM_GainSliderToWheelWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
