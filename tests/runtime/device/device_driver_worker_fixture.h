#pragma once

// A device-driver worker on its own real-time thread, driving a real WinFFBDevice over the
// virtual wheel system, fed through the runtime buffers the way the math processor and the
// runtime controller feed it. Waits are event-driven with generous bounds: a command is done once
// the published status carries its stamp, and fence() waits until every frame pushed so far has
// been handled.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gated_ffb_device.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/device_driver_worker.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "support/log_lines.h"

namespace fp::test {

using namespace testsupport;

inline constexpr int64_t kMs = 1'000'000;

struct WorkerOptions
{
    bool realClock = false; // the device and the worker sleep for real (torque tests that must last)
    EmergencyForceStop* emergency = nullptr; // null: the fixture's own record
};

struct FrameSpec
{
    double force = 0.0;
    uint64_t epoch = 1;
    uint8_t discontinuity = 0;
    uint64_t lutSubmissionId = 0;
    uint8_t lutOn = 0;
};

class DeviceDriverWorkerTest : public ::testing::Test
{
protected:
    using WheelId = platform::VirtualWheelSystem::WheelId;

    static platform::VirtualWheelSystem& wheels() { return platform::VirtualWheelSystem::instance(); }
    static platform::FakeClock& fakeClock() { return wheels().clock(); }
    static platform::NativeWindow window(uintptr_t id) { return reinterpret_cast<platform::NativeWindow>(id); }

    static platform::Guid wheelGuid(uint32_t n)
    {
        return platform::Guid{0xC0000000u + n, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, static_cast<uint8_t>(n)}};
    }
    static std::string wheelGuidText(uint32_t n) { return platform::utf16ToUtf8(platform::stringFromClsid(wheelGuid(n))); }

    void SetUp() override
    {
        wheels().reset();
        takeLogLines();
        buffers = std::make_unique<RunTimeBuffers>();
    }

    void TearDown() override
    {
        worker.reset();
        buffers.reset();
        wheels().reset();
        // A test may fire the process-wide force stop (as a crash handler does); later tests
        // must find it unfired.
        resetEmergencyForceStopForTesting();
    }

    WheelId attachWheel(uint32_t n)
    {
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = wheelGuid(n);
        spec.productGuid = platform::Guid{0xD0000000u + n, 0x0ABC, 0x0DEF, {}};
        spec.name = u"Wheel";
        return wheels().attach(std::move(spec));
    }

    void startWorker(WorkerOptions options = {})
    {
        platform::Clock& clock = options.realClock ? platform::steadyClock() : static_cast<platform::Clock&>(fakeClock());
        auto gated = std::make_unique<GatedFfbDevice>(std::make_unique<WinFFBDevice>(clock));
        device = gated.get();
        worker = std::make_unique<DeviceDriverWorker>(
            buffers->deviceForceFrames, buffers->deviceCommands, buffers->wheelSamples, buffers->deviceStatus,
            options.emergency != nullptr ? *options.emergency : emergency, std::move(gated), buffers->deviceDoorbell,
            clock);
        worker->setDeviceListCallback([this](FfbDeviceList list) {
            std::lock_guard lock(listsMutex);
            lists.push_back(std::move(list));
        });
        ASSERT_TRUE(worker->start(-1, window(1)));
        fence();
    }

    // A started worker bound to wheel 1, output held at a confirmed zero.
    WheelId startBound(WorkerOptions options = {}, uint64_t lutSubmissionId = 0, uint8_t lutOn = 0)
    {
        const WheelId id = attachWheel(1);
        startWorker(options);
        const DeviceStatus status = configure(wheelGuidText(1), lutSubmissionId, lutOn);
        EXPECT_EQ(status.deviceState, static_cast<int32_t>(FfbDeviceState::Ready));
        EXPECT_EQ(status.outputState, OutputState::HeldConfirmed);
        return id;
    }

    uint64_t send(RuntimeCommand command)
    {
        const uint64_t stamp = ++lastStamp;
        command.setStamp(stamp);
        EXPECT_TRUE(buffers->deviceCommands.tryPush(command));
        buffers->deviceDoorbell.ring();
        return stamp;
    }

    DeviceStatus sendAndWait(RuntimeCommand command)
    {
        const uint64_t stamp = send(std::move(command));
        return waitForStatus([&](const DeviceStatus& s) { return s.lastCommandStamp >= stamp; });
    }

    DeviceStatus configure(const std::string& guid, uint64_t lutSubmissionId = 0, uint8_t lutOn = 0, uint8_t invert = 0)
    {
        MsgDeviceSettings message;
        message.settings.wantedDevice = guid;
        message.settings.invert = invert;
        message.settings.lutSubmissionId = lutSubmissionId;
        message.settings.lutOn = lutOn;
        return sendAndWait(RuntimeCommand(std::move(message)));
    }

    DeviceStatus setOutput(uint8_t enable)
    {
        MsgSetOutputEnabled message;
        message.enable = enable;
        return sendAndWait(RuntimeCommand(message));
    }

    DeviceStatus forceCount(uint8_t action)
    {
        MsgSetForceCount message;
        message.action = action;
        return sendAndWait(RuntimeCommand(message));
    }

    // Every frame pushed before the call has been applied once this returns: the worker drains
    // frames after commands in each wake, so a command pushed after the ring was seen empty is
    // handled only after those frames.
    DeviceStatus fence()
    {
        waitUntil([&] { return buffers->deviceForceFrames.sizeApprox() == 0; });
        return forceCount(0xFF); // an action that does nothing but carry a stamp
    }

    void pushFrame(const FrameSpec& spec, uint64_t time)
    {
        ForceFrame frame;
        frame.time = time;
        frame.epoch = spec.epoch;
        frame.discontinuity = spec.discontinuity;
        frame.lutSubmissionId = spec.lutSubmissionId;
        frame.lutOn = spec.lutOn;
        frame.rawForce = spec.force;
        frame.force = spec.force;
        EXPECT_TRUE(buffers->deviceForceFrames.tryPush(frame));
        buffers->deviceDoorbell.ring();
    }

    // Moves the fake clock on, pushes one frame made now and returns the wheel's magnitude once
    // the worker has handled it.
    int32_t writeFrame(WheelId id, const FrameSpec& spec, int64_t advanceNs)
    {
        fakeClock().advance(advanceNs);
        pushFrame(spec, static_cast<uint64_t>(fakeClock().nowNs()));
        fence();
        return wheels().state(id).magnitude;
    }

    void waitUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "condition not reached within 20 s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    DeviceStatus waitForStatus(const std::function<bool(const DeviceStatus&)>& condition)
    {
        DeviceStatus status;
        waitUntil([&] {
            status = buffers->deviceStatus.read();
            return condition(status);
        });
        return status;
    }

    std::vector<WheelSample> takeSamples()
    {
        std::vector<WheelSample> samples;
        buffers->wheelSamples.popBatch(64, [&](WheelSample& s) { samples.push_back(s); });
        return samples;
    }

    std::vector<FfbDeviceList> takeLists()
    {
        std::lock_guard lock(listsMutex);
        return std::exchange(lists, {});
    }

    std::unique_ptr<RunTimeBuffers> buffers;
    EmergencyForceStop emergency;
    GatedFfbDevice* device = nullptr; // owned by the worker
    std::unique_ptr<DeviceDriverWorker> worker;
    uint64_t lastStamp = 0;
    std::mutex listsMutex;
    std::vector<FfbDeviceList> lists;
};

} // namespace fp::test
