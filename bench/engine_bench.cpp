// The whole engine on its real threads, over a virtual wheel, without real-time priority (the
// workers' raise to time-critical is made to fail, as it does for a user without the right):
// - the latency from inputFrames.tryPush to the wheel's magnitude write at 400 Hz, through the
//   math processor's whole pipeline and the device-driver worker (median and 99th percentile),
//   beside its floor: two doorbell hops between threads pinned where the workers are pinned;
// - the latency from the game's force written into its shared memory (the stand-in game, played
//   inside this process at 400 Hz) to the wheel's magnitude write, through the runtime's own
//   game-input worker as well, beside its floor, three doorbell hops, measured in the same ticks;
//   and the system calls each of the three workers makes per game update.
// The idle program's CPU is measured on the whole program (program_cpu_bench.cpp).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "lmu/native_capture_registry.h"
#include "platform/cpu_pause.h"
#include "platform/mmcss.h"
#include "platform/text_conversion.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/doorbell.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/threads/cpu_plan.h"
#include "runtime/threads/steady_clock.h"
#include "standin_game.h"
#include "support/percentile.h"
#include "support/thread_counter.h"

namespace {

using benchsupport::percentile;

constexpr int64_t kPeriodNs = 2'500'000;
constexpr int64_t kWriteWaitNs = 50'000'000; // a frame whose write has not come by then counts as unwritten

struct Engine
{
    // makeSource: the runtime's game-input worker; empty: none, the benchmark pushes the frames.
    explicit Engine(const std::function<std::unique_ptr<fp::GameInputWorker>(fp::RunTimeBuffers&)>& makeSource = {})
    {
        platform::setThreadPriorityFaultsForTesting(0, EPERM);
        platform::VirtualWheelSystem& wheels = platform::VirtualWheelSystem::instance();
        wheels.reset();
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = platform::Guid{0xBE4C0001u, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 1}};
        spec.productGuid = platform::Guid{0xBE4C0002u, 0x0ABC, 0x0DEF, {}};
        spec.name = u"Bench wheel";
        guid = platform::utf16ToUtf8(platform::stringFromClsid(spec.instanceGuid));
        wheels.attach(std::move(spec));

        runtime = std::make_unique<fp::Runtime>(buffers, std::make_unique<fp::WinFFBDevice>(),
                                                makeSource ? makeSource(buffers) : nullptr);
        runtime->device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
        started = fp::startRuntime(*runtime);
    }

    ~Engine()
    {
        runtime.reset();
        platform::setThreadPriorityFaultsForTesting(0, 0);
        platform::VirtualWheelSystem::instance().reset();
    }

    void sendDevice(fp::RuntimeCommand command)
    {
        command.setStamp(++stamp);
        while (!buffers.deviceCommands.tryPush(command))
            std::this_thread::yield();
        buffers.deviceDoorbell.ring();
        while (buffers.deviceStatus.read().lastCommandStamp < stamp)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void bindAndEnable()
    {
        fp::MsgDeviceSettings settings;
        settings.settings.wantedDevice = guid;
        sendDevice(fp::RuntimeCommand(std::move(settings)));
        fp::MsgSetOutputEnabled enable;
        enable.enable = 1;
        sendDevice(fp::RuntimeCommand(enable));
    }

    // One frame of a car at speed whose force alternates, so that every write changes the force.
    void push(int64_t nowNs)
    {
        ++sequence;
        fp::InputFrame frame;
        frame.inputEpoch = 1;
        frame.timing = {kPeriodNs, kPeriodNs, 192.0, true};
        frame.inputEndCount = 1;
        frame.hasForce = true;
        frame.force = (sequence & 1) != 0 ? 0.3 : 0.4;
        frame.forceReceiptNs = nowNs;
        frame.forceSourceSequence = sequence;
        frame.hasForceSourceSequence = true;
        frame.hasTelemetry = true;
        frame.telemetrySourceSequence = sequence;
        frame.hasTelemetrySourceSequence = true;
        fp::TelemetrySample& t = frame.telemetry;
        t.receiptNs = nowNs;
        t.periodSeconds = 0.0025;
        t.speed = 40.0;
        t.forwardVelocity = 40.0;
        t.velocityValid = true;
        for (fp::TelemetryWheelSample& wheel : t.wheels) {
            wheel.longitudinalGroundVelocity = 40.0;
            wheel.tireLoad = 4000.0;
            wheel.rollingSpeed = 40.0;
        }
        buffers.inputFrames.tryPush(frame);
        buffers.mathDoorbell.ring();
    }

    // The time of the first magnitude write at or after sinceNs; 0 when none came in time.
    int64_t waitForWrite(int64_t sinceNs)
    {
        const int64_t deadline = sinceNs + kWriteWaitNs;
        int64_t written = 0;
        while (written == 0 && fp::steadyNowNs() < deadline) {
            runtime->device().writeRecordRing().popBatch(SIZE_MAX, [&](fp::FfbWriteRecord& record) {
                if (written == 0 && record.stateOnly == 0 && record.timeNs >= sinceNs)
                    written = record.timeNs;
            });
            platform::cpuPause();
        }
        return written;
    }

    fp::RunTimeBuffers buffers;
    std::unique_ptr<fp::Runtime> runtime;
    std::string guid;
    bool started = false;
    uint64_t stamp = 0;
    uint32_t sequence = 0;
};

void reportLatencies(benchmark::State& state, const std::vector<double>& latenciesUs)
{
    state.counters["median_us"] = percentile(latenciesUs, 0.5);
    state.counters["p99_us"] = percentile(latenciesUs, 0.99);
    state.counters["max_us"] = percentile(latenciesUs, 1.0);
}

// Sends one input per 2.5 ms tick with send (which returns when it started) and waits for the
// wheel's write of it: a settling second first (fade-in, pipeline, caches; settleTicks), then one
// iteration per input, whose time is its latency. settled runs once after the settling ticks;
// afterEach after each measured write, with the time of its tick.
void measureToWheelWrite(benchmark::State& state, Engine& engine, int settleTicks, const std::function<int64_t()>& send,
                         const std::function<void()>& settled = {},
                         const std::function<void(std::chrono::steady_clock::time_point)>& afterEach = {})
{
    auto next = std::chrono::steady_clock::now();
    const auto sendAtNextTick = [&] {
        next += std::chrono::nanoseconds(kPeriodNs);
        std::this_thread::sleep_until(next);
        return send();
    };
    for (int i = 0; i < settleTicks; ++i)
        engine.waitForWrite(sendAtNextTick());
    if (settled)
        settled();

    std::vector<double> latenciesUs;
    int64_t unwritten = 0;
    for (auto _ : state) {
        const int64_t sentNs = sendAtNextTick();
        const int64_t writtenNs = engine.waitForWrite(sentNs);
        if (afterEach)
            afterEach(next);
        if (writtenNs == 0) {
            ++unwritten;
            state.SetIterationTime(0.0);
            continue;
        }
        const double latencyS = static_cast<double>(writtenNs - sentNs) / 1e9;
        latenciesUs.push_back(latencyS * 1e6);
        state.SetIterationTime(latencyS);
    }
    reportLatencies(state, latenciesUs);
    state.counters["unwritten"] = static_cast<double>(unwritten);
}

// Each iteration is one frame pushed into inputFrames.
void BM_PushToWheelWriteAt400Hz(benchmark::State& state)
{
    Engine engine;
    if (!engine.started) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    engine.bindAndEnable();
    measureToWheelWrite(state, engine, 400, [&] {
        const int64_t now = fp::steadyNowNs();
        engine.push(now);
        return now;
    });
}
BENCHMARK(BM_PushToWheelWriteAt400Hz)->Iterations(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A thread that sleeps on its doorbell until its counter moves, pinned and scheduled like the
// worker of its slot: the math processor and the device worker in the multimedia task "Games"
// (their time-critical raise fails here, as above), the input worker in "Pro Audio" at critical
// relative priority, as while a game is connected.
class HopThread
{
public:
    HopThread(fp::WorkerSlot slot, fp::Doorbell& in, std::atomic<uint64_t>& inCount, std::function<void()> onWake)
        : slot_(slot)
        , cpu_(fp::chooseWorkerCpu(-1, slot))
        , in_(in)
        , inCount_(inCount)
        , onWake_(std::move(onWake))
        , thread_([this] { run(); })
    {
    }
    ~HopThread()
    {
        stop_.store(1);
        in_.ring(fp::kDoorbellStopFlag);
        thread_.join();
        in_.clearFlags(fp::kDoorbellStopFlag);
    }

private:
    void run()
    {
        if (!cpu_.empty())
            platform::setCurrentThreadGroupAffinity({cpu_.mask, cpu_.group}, nullptr);
        const bool input = slot_ == fp::WorkerSlot::GameInput;
        uint32_t taskIndex = 0;
        uint32_t error = 0;
        platform::MmcssHandle task
            = platform::avSetMmThreadCharacteristics(input ? "Pro Audio" : "Games", &taskIndex, &error);
        if (task != nullptr && input)
            platform::avSetMmThreadPriority(task, platform::kAvrtPriorityCritical, &error);
        uint64_t seen = 0;
        for (;;) {
            if (in_.wait(fp::kDoorbellStopFlag, &stop_, [&] { return inCount_.load() != seen; }, 50))
                break;
            seen = inCount_.load();
            onWake_();
        }
        if (task != nullptr)
            platform::avRevertMmThreadCharacteristics(task, &error);
    }

    fp::WorkerSlot slot_;
    fp::CpuChoice cpu_;
    fp::Doorbell& in_;
    std::atomic<uint64_t>& inCount_;
    std::function<void()> onWake_;
    std::atomic<uint8_t> stop_{0};
    std::thread thread_;
};

// The floors of the latencies: bare threads that each sleep on their doorbell, pinned where their
// worker is pinned, and ring the next one; the last notes when the ring arrived. Three hops (game
// to input worker, input worker to math processor, math processor to device worker) or, without
// the input hop, the last two.
struct Hops
{
    explicit Hops(bool withInputHop)
    {
        if (withInputHop)
            input.emplace(fp::WorkerSlot::GameInput, toInput, inputCount, [this] {
                mathCount.fetch_add(1);
                toMath.ring();
            });
    }

    fp::Doorbell toInput;
    fp::Doorbell toMath;
    fp::Doorbell toDevice;
    std::atomic<uint64_t> inputCount{0};
    std::atomic<uint64_t> mathCount{0};
    std::atomic<uint64_t> deviceCount{0};
    std::atomic<int64_t> arrivedNs{0};
    HopThread device{fp::WorkerSlot::DeviceDriver, toDevice, deviceCount, [this] { arrivedNs.store(fp::steadyNowNs()); }};
    HopThread math{fp::WorkerSlot::MathProcessor, toMath, mathCount, [this] {
                       deviceCount.fetch_add(1);
                       toDevice.ring();
                   }};
    std::optional<HopThread> input;

    // One run through the hops; its latency in ns.
    int64_t run()
    {
        const int64_t startNs = fp::steadyNowNs();
        if (input) {
            inputCount.fetch_add(1);
            toInput.ring();
        } else {
            mathCount.fetch_add(1);
            toMath.ring();
        }
        while (arrivedNs.load() < startNs)
            platform::cpuPause();
        return arrivedNs.load() - startNs;
    }
};

// The floor of the latency above: the same two wake-ups (input to math, math to device) between
// threads pinned to the math processor's and the device worker's processors, doing nothing else.
void BM_TwoDoorbellHopsBaseline(benchmark::State& state)
{
    Hops hops(false);
    std::vector<double> latenciesUs;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        next += std::chrono::nanoseconds(kPeriodNs);
        std::this_thread::sleep_until(next);
        const double latencyS = static_cast<double>(hops.run()) / 1e9;
        latenciesUs.push_back(latencyS * 1e6);
        state.SetIterationTime(latencyS);
    }
    reportLatencies(state, latenciesUs);
}
BENCHMARK(BM_TwoDoorbellHopsBaseline)->Iterations(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The system calls one worker thread enters, by the name it gave itself.
struct WorkerSyscalls
{
    const char* counter;
    const char* threadName;
    benchsupport::ThreadCounter calls;
    uint64_t start = 0;
};

// Each iteration is one game update with a force that differs from the last, whose time runs from
// just before the game writes the update to the wheel's magnitude write. Half a period later, in
// the same tick, the three-hop floor runs once: the same wake-ups (game to input worker, input
// worker to math processor, math processor to device worker) between bare threads pinned where
// the workers are. Each figure therefore meets the same machine as its floor, and the counters
// give both and their ratio. The system calls of the three workers are counted over the measured
// updates (raw_syscalls:sys_enter, per thread).
void BM_GameForceToWheelWriteAt400Hz(benchmark::State& state)
{
    const std::string stem = "vantorel-bench-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    const standin::StandinNames names = standin::namesWithStem(stem);
    standin::StandinGame game;
    if (game.create(names) != 0) {
        state.SkipWithError("the stand-in game could not create its objects");
        return;
    }
    lmu::NativeCaptureRegistry registry; // outlives the runtime, whose input worker reads through it
    Engine engine([&](fp::RunTimeBuffers& buffers) {
        return fp::makeGameInputWorker(buffers, standin::inProcessCaptureSession(names, registry));
    });
    if (!engine.started) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    engine.bindAndEnable();
    Hops floor(true);

    WorkerSyscalls workers[] = {{"input_syscalls_per_update", "Vantorel LMU in", {}},
                                {"math_syscalls_per_update", "math processor", {}},
                                {"device_syscalls_per_update", "device driver", {}}};
    bool counting = true;
    const auto startCounting = [&] {
        for (WorkerSyscalls& worker : workers) {
            const std::vector<pid_t> ids = benchsupport::threadsNamed(worker.threadName);
            if (ids.size() == 1)
                worker.calls = benchsupport::ThreadCounter::systemCalls(ids.front());
            counting = counting && worker.calls.available();
            worker.start = worker.calls.read();
        }
    };
    std::vector<double> floorUs;
    const auto runFloor = [&](std::chrono::steady_clock::time_point tick) {
        std::this_thread::sleep_until(tick + std::chrono::nanoseconds(kPeriodNs / 2));
        floorUs.push_back(static_cast<double>(floor.run()) / 1e3);
    };

    uint32_t update = 0;
    // Two settling seconds: the worker finds the game and its period before the fade-in.
    measureToWheelWrite(
        state, engine, 800,
        [&] {
            game.setForceOverride((++update & 1) != 0 ? 0.3f : 0.4f);
            const int64_t writtenNs = fp::steadyNowNs();
            game.publishUpdate(kPeriodNs);
            return writtenNs;
        },
        startCounting, runFloor);

    const double floorMedian = percentile(floorUs, 0.5);
    const double floorP99 = percentile(floorUs, 0.99);
    state.counters["floor_median_us"] = floorMedian;
    state.counters["floor_p99_us"] = floorP99;
    state.counters["median_to_floor"] = state.counters["median_us"] / floorMedian;
    state.counters["p99_to_floor"] = state.counters["p99_us"] / floorP99;
    if (counting) {
        for (WorkerSyscalls& worker : workers)
            state.counters[worker.counter] = static_cast<double>(worker.calls.read() - worker.start) / state.iterations();
    } else {
        state.counters["syscalls_uncounted"] = 1; // the kernel refused the trace point counters
    }
}
BENCHMARK(BM_GameForceToWheelWriteAt400Hz)->Iterations(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
