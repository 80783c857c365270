// How long a crash handler waits for the real device worker to zero the force: a worker bound to
// a virtual wheel at half force, asleep on its doorbell, from the handler's request to the
// worker's acknowledgement, against the 250 ms the handler waits for it. Each run starts a worker
// of its own (outside the measured time): one acknowledgement ends a worker's output for good.

#include "diagnostics/crash/crash_handlers.h"
#include "platform/steady_time.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/device_driver_worker.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Times a crash handler's force stop against a live device worker. For each run a new worker is
// bound to a fresh virtual wheel through commands and one force frame, and the benchmark's thread
// then makes the request and checks both the answer and the wheel. The wheel system and the
// emergency stop are process-wide, so both are reset between runs, the latter only after the
// worker is gone.
const platform::Guid kWheelGuid{0xA0000002, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x02}};

// Checks the condition before the deadline and before any sleep, so one that already holds returns
// at once. False means that 20 s passed without it.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The worker works on the queues and the doorbell in the buffers. They are declared first and so
// outlive it.
struct BoundWorker
{
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    std::unique_ptr<fp::DeviceDriverWorker> worker;
    uint64_t stamp = 0;

    // Stamps count up from 1, and the command is done once the status reports its stamp or a later
    // one. The push comes before the ring, so the worker finds the command when it wakes. A full
    // queue returns false at once.
    bool sendAndWait(fp::RuntimeCommand command)
    {
        command.setStamp(++stamp);
        if (!buffers->deviceCommands.tryPush(command))
            return false;
        buffers->deviceDoorbell.ring();
        return waitFor([&] { return buffers->deviceStatus.read().lastCommandStamp >= stamp; });
    }

    // The wheel at half force, the worker then asleep on its doorbell.
    bool start(platform::VirtualWheelSystem::WheelId wheel)
    {
        worker = std::make_unique<fp::DeviceDriverWorker>(
            buffers->deviceForceFrames, buffers->deviceCommands, buffers->wheelSamples, buffers->deviceStatus,
            fp::emergencyForceStop(), std::make_unique<fp::WinFFBDevice>(), buffers->deviceDoorbell);
        if (!worker->start(-1, reinterpret_cast<platform::NativeWindow>(1)))
            return false;
        fp::MsgDeviceSettings settings;
        settings.settings.wantedDevice = platform::utf16ToUtf8(platform::stringFromClsid(kWheelGuid));
        fp::MsgSetOutputEnabled enable;
        enable.enable = 1;
        // The order matters: the wheel is chosen and confirmed before the output is enabled, and a
        // failure of the first skips the second.
        if (!sendAndWait(fp::RuntimeCommand(std::move(settings))) || !sendAndWait(fp::RuntimeCommand(enable)))
            return false;
        fp::ForceFrame frame;
        frame.time = static_cast<uint64_t>(platform::steadyNowNs());
        frame.epoch = 1;
        frame.discontinuity = 1;
        frame.rawForce = frame.force = 0.5;
        if (!buffers->deviceForceFrames.tryPush(frame))
            return false;
        buffers->deviceDoorbell.ring();
        auto& wheels = platform::VirtualWheelSystem::instance();
        // A force of 0.5 appears on the wheel as 5000, half of a full scale of 10000. Seeing it
        // there proves that the frame went all the way through.
        if (!waitFor([&] { return wheels.state(wheel).magnitude == 5000; }))
            return false;
        // Gives the worker time to go back to sleep. A request that met it still awake would leave
        // out the wake-up, which is part of what is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
};

void BM_CrashForceStopAcknowledgedByTheDeviceWorker(benchmark::State& state)
{
    auto& wheels = platform::VirtualWheelSystem::instance();
    int unconfirmed = 0;
    for (auto _ : state) {
        wheels.reset();
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = kWheelGuid;
        spec.name = u"Bench wheel";
        const auto wheel = wheels.attach(spec);
        BoundWorker bound;
        if (!bound.start(wheel)) {
            state.SkipWithError("the worker did not reach half force");
            break;
        }
        crash::CrashRecord record;
        const auto begin = std::chrono::steady_clock::now();
        crash::requestForceStop(record);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        // The acknowledgement and the wheel's own magnitude are checked separately. A run that
        // fails either is counted, not skipped, so its time stays in the result.
        if (record.forceStop != crash::ForceStopResult::Acknowledged || wheels.state(wheel).magnitude != 0)
            ++unconfirmed;
        // The worker was given the emergency stop, so it must end before that is reset for the
        // next run.
        bound.worker.reset();
        fp::resetEmergencyForceStopForTesting();
    }
    wheels.reset();
    state.counters["unconfirmed"] = unconfirmed;
}
// Manual time keeps the worker's start and the wait for half force out of the result.
BENCHMARK(BM_CrashForceStopAcknowledgedByTheDeviceWorker)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

} // namespace
