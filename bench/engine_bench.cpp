// The whole engine on its real threads, over a virtual wheel, without real-time priority (the
// workers' raise to time-critical is made to fail, as it does for a user without the right):
// - the latency from inputFrames.tryPush to the wheel's magnitude write at 400 Hz, through the
//   math processor's whole pipeline and the device-driver worker (median and 99th percentile);
// - the CPU the math and device threads use with no input, when only their 50 ms re-checks run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/cpu_pause.h"
#include "platform/text_conversion.h"
#include "platform/thread_priority.h"
#include "platform/virtual_wheel.h"
#include "runtime/run_time_buffers.h"
#include "runtime/runtime.h"
#include "runtime/steady_clock.h"
#include "runtime/win_ffb_device.h"

namespace {

constexpr int64_t kPeriodNs = 2'500'000;
constexpr int64_t kWriteWaitNs = 50'000'000; // a frame whose write has not come by then counts as unwritten

struct Engine
{
    Engine()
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

        runtime = std::make_unique<fp::Runtime>(buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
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

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// Each iteration is one frame at the next 2.5 ms tick; its time is the push-to-write latency.
void BM_PushToWheelWriteAt400Hz(benchmark::State& state)
{
    Engine engine;
    if (!engine.started) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    engine.bindAndEnable();

    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (int i = 0; i < 400; ++i) { // one second to settle: fade-in, pipeline and caches
        next += std::chrono::nanoseconds(kPeriodNs);
        std::this_thread::sleep_until(next);
        const int64_t now = fp::steadyNowNs();
        engine.push(now);
        engine.waitForWrite(now);
    }

    std::vector<double> latenciesUs;
    int64_t unwritten = 0;
    for (auto _ : state) {
        next += std::chrono::nanoseconds(kPeriodNs);
        std::this_thread::sleep_until(next);
        const int64_t pushedNs = fp::steadyNowNs();
        engine.push(pushedNs);
        const int64_t writtenNs = engine.waitForWrite(pushedNs);
        if (writtenNs == 0) {
            ++unwritten;
            state.SetIterationTime(0.0);
            continue;
        }
        const double latencyS = static_cast<double>(writtenNs - pushedNs) / 1e9;
        latenciesUs.push_back(latencyS * 1e6);
        state.SetIterationTime(latencyS);
    }
    state.counters["median_us"] = percentile(latenciesUs, 0.5);
    state.counters["p99_us"] = percentile(latenciesUs, 0.99);
    state.counters["max_us"] = percentile(latenciesUs, 1.0);
    state.counters["unwritten"] = static_cast<double>(unwritten);
}
BENCHMARK(BM_PushToWheelWriteAt400Hz)->Iterations(4000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The process's CPU time over a few idle seconds: the main thread sleeps, so it is the workers'.
void BM_IdleWorkerCpu(benchmark::State& state)
{
    Engine engine;
    if (!engine.started) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    engine.bindAndEnable();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    double percentOfCore = 0.0;
    for (auto _ : state) {
        const std::clock_t cpuBefore = std::clock();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpuS = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        percentOfCore = 100.0 * cpuS / wallS;
        state.SetIterationTime(cpuS);
    }
    state.counters["cpu_percent_of_core"] = percentOfCore;
}
BENCHMARK(BM_IdleWorkerCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
