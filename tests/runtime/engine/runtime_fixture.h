#pragma once

// The engine as the program runs it: a started fp::Runtime over a WinFFBDevice on the virtual
// wheel system, every worker on its own real-time thread. The test plays the two outer parts: the
// game-input worker (it pushes input frames and rings the math doorbell) and the UI thread (device
// commands, math commands through the runtime's one sender, and the consumer side of the return
// rings). Waits are event-driven with generous bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/pipeline/force_pipeline.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/threads/steady_clock.h"
#include "support/log_lines.h"

namespace fp::test {

inline constexpr int64_t kMsNs = 1'000'000;
inline constexpr int64_t k400HzNs = 2'500'000;
inline constexpr int64_t k200HzNs = 5'000'000;
inline constexpr int64_t k100HzNs = 10'000'000;
inline constexpr uint32_t kForceOnly = StageBits::FfbForce; // the wheel gets the game's force as it is

// The timing the game-input worker gives a frame at periodNs: both periods the same and the EQ's
// upper frequency at 0.48 of the rate (48, 96 or 192 Hz).
inline FrameTiming timingFor(int64_t periodNs)
{
    FrameTiming timing;
    timing.periodNs = periodNs;
    timing.telemetryPeriodNs = periodNs;
    timing.maxFrequencyHz = 0.48 * 1e9 / static_cast<double>(periodNs);
    timing.valid = true;
    return timing;
}

struct InputSpec
{
    double force = 0.0;
    uint64_t session = 1;
    FrameTiming timing = timingFor(k400HzNs);
    bool telemetry = false; // a car at speed, steering a little
};

inline InputFrame makeFrame(const InputSpec& spec, int64_t timeNs, uint32_t sequence)
{
    InputFrame frame;
    frame.inputEpoch = spec.session;
    frame.timing = spec.timing;
    frame.inputEndCount = 1;
    frame.hasForce = true;
    frame.force = spec.force;
    frame.forceReceiptNs = timeNs;
    frame.forceSourceSequence = sequence;
    frame.hasForceSourceSequence = true;
    if (spec.telemetry) {
        frame.hasTelemetry = true;
        frame.telemetrySourceSequence = sequence;
        frame.hasTelemetrySourceSequence = true;
        TelemetrySample& t = frame.telemetry;
        t.receiptNs = timeNs;
        t.periodSeconds = static_cast<double>(spec.timing.telemetryPeriodNs) / 1e9;
        t.speed = 30.0;
        t.forwardVelocity = 30.0;
        t.velocityValid = true;
        t.steering = 0.05 * static_cast<double>(sequence % 40) / 40.0;
        t.elapsedTime = static_cast<double>(sequence) * t.periodSeconds;
        t.elapsedTimeValid = true;
        for (TelemetryWheelSample& wheel : t.wheels) {
            wheel.longitudinalGroundVelocity = 30.0;
            wheel.tireLoad = 4000.0;
            wheel.rollingSpeed = 30.0;
        }
    }
    return frame;
}

// The forces a freshly started math processor makes of frames that all belong to one session with
// one usable timing: the pipeline from the worker's start through the session's first frame on.
inline std::vector<double> referenceForces(const std::vector<InputFrame>& frames, StageBits stages,
                                           const vantorel::calibration::FfbLut& lut = {})
{
    KernelBlock block;
    const FrameTiming timing = frames.front().timing;
    EXPECT_TRUE(buildKernelBlock(block, timing.periodNs));
    ForcePipeline pipeline(400.0, [] { return steadyNowNs(); });
    pipeline.setStageBits(stages);
    pipeline.lutSlot(0) = lut;
    pipeline.initWorker();
    pipeline.resetSession();
    pipeline.configureForRate(timing, &block);
    std::vector<double> forces;
    for (const InputFrame& frame : frames) {
        if (frame.hasTelemetry)
            pipeline.processTelemetry(frame);
        forces.push_back(pipeline.processForce(ForceSample::of(frame)).force);
    }
    return forces;
}

inline void waitUntil(const std::function<bool()>& condition, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << what << ": not reached within 20 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

class RuntimeTest : public ::testing::Test
{
protected:
    using WheelId = platform::VirtualWheelSystem::WheelId;

    static platform::VirtualWheelSystem& wheels() { return platform::VirtualWheelSystem::instance(); }

    static platform::Guid wheelGuid()
    {
        return platform::Guid{0xE0000001u, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01}};
    }

    void SetUp() override
    {
        wheels().reset();
        testsupport::takeLogLines();
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = wheelGuid();
        spec.productGuid = platform::Guid{0xE1000001u, 0x0ABC, 0x0DEF, {}};
        spec.name = u"Wheel";
        wheel = wheels().attach(std::move(spec));
        buffers = std::make_unique<RunTimeBuffers>();
    }

    void TearDown() override
    {
        runtime.reset();
        buffers.reset();
        wheels().reset();
        // The force stop is process-wide; a test that fired it must not leave it fired.
        resetEmergencyForceStopForTesting();
    }

    // A runtime without a game-input worker: the test pushes the input frames.
    void makeRuntime(std::unique_ptr<GameInputWorker> source = nullptr)
    {
        runtime = std::make_unique<Runtime>(*buffers, std::make_unique<WinFFBDevice>(), std::move(source));
        runtime->device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
    }

    void startRuntime(std::unique_ptr<GameInputWorker> source = nullptr)
    {
        makeRuntime(std::move(source));
        ASSERT_TRUE(fp::startRuntime(*runtime));
    }

    // ---- UI side ----

    uint64_t sendDevice(RuntimeCommand command)
    {
        const uint64_t stamp = ++deviceStamp;
        command.setStamp(stamp);
        EXPECT_TRUE(buffers->deviceCommands.tryPush(command));
        buffers->deviceDoorbell.ring();
        return stamp;
    }

    DeviceStatus waitForDevice(const std::function<bool(const DeviceStatus&)>& condition, const char* what)
    {
        DeviceStatus status;
        waitUntil(
            [&] {
                status = buffers->deviceStatus.read();
                return condition(status);
            },
            what);
        return status;
    }

    DeviceStatus sendDeviceAndWait(RuntimeCommand command)
    {
        const uint64_t stamp = sendDevice(std::move(command));
        return waitForDevice([&](const DeviceStatus& s) { return s.lastCommandStamp >= stamp; }, "device command");
    }

    DeviceStatus bindWheel(uint64_t lutSubmissionId = 0, uint8_t lutOn = 0)
    {
        MsgDeviceSettings message;
        message.settings.wantedDevice = platform::utf16ToUtf8(platform::stringFromClsid(wheelGuid()));
        message.settings.lutSubmissionId = lutSubmissionId;
        message.settings.lutOn = lutOn;
        return sendDeviceAndWait(RuntimeCommand(std::move(message)));
    }

    DeviceStatus enableOutput()
    {
        MsgSetOutputEnabled message;
        message.enable = 1;
        const uint64_t stamp = sendDevice(RuntimeCommand(message));
        return waitForDevice([&](const DeviceStatus& s) { return s.outputAckStamp >= stamp; }, "output enabled");
    }

    // Returns once the math processor has applied the bits: it releases a batch of commands
    // from the ring only after handling all of them.
    void setStages(uint32_t bits)
    {
        MsgSetStageBits message;
        message.bits = StageBits{bits};
        ASSERT_TRUE(runtime->mathCommandSender().trySend(RuntimeCommand(message)));
        waitUntil([&] { return buffers->mathCommands.sizeApprox() == 0; }, "stage bits applied");
    }

    // ---- game-input side ----

    InputFrame push(const InputSpec& spec)
    {
        const InputFrame frame = makeFrame(spec, steadyNowNs(), ++sequence);
        EXPECT_TRUE(buffers->inputFrames.tryPush(frame));
        buffers->mathDoorbell.ring();
        return frame;
    }

    // Frames at the timing's period in real time, for durationNs and then until done() holds (a
    // loaded machine may deliver them in bursts, which a fade-in counts as fewer steps). forceAt,
    // when given, sets each frame's force from its index. Every pass also takes what came back,
    // so no return ring overflows.
    std::vector<InputFrame> feed(InputSpec spec, int64_t durationNs, const std::function<double(int64_t)>& forceAt = {},
                                 const std::function<bool()>& done = {})
    {
        std::vector<InputFrame> frames;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::nanoseconds(durationNs) + std::chrono::seconds(20);
        const auto period = std::chrono::nanoseconds(spec.timing.periodNs);
        for (int64_t i = 0;; ++i) {
            std::this_thread::sleep_until(start + i * period);
            if (i * spec.timing.periodNs >= durationNs && (!done || done()))
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "feeding: the wheel did not get there within 20 s";
                break;
            }
            if (forceAt)
                spec.force = forceAt(i);
            frames.push_back(push(spec));
            pump();
        }
        return frames;
    }

    // For feed: the wheel shows magnitude. Within one unit: the device skips a write that changes
    // the force by less than 0.0001, so a fade's last step may leave the wheel one unit short.
    std::function<bool()> wheelAt(int32_t magnitude)
    {
        return [this, magnitude] { return std::abs(wheels().state(wheel).magnitude - magnitude) <= 1; };
    }

    // Moves what the workers returned into forceFrames, statuses and writes (magnitude writes only).
    void pump()
    {
        buffers->uiForceFrames.popBatch(SIZE_MAX, [&](ForceFrame& f) { forceFrames.push_back(f); });
        buffers->mathStatus.popBatch(SIZE_MAX, [&](MathStatus& s) { statuses.push_back(s); });
        runtime->device().writeRecordRing().popBatch(SIZE_MAX, [&](FfbWriteRecord& r) {
            recordsLost += lastRecordSequence != 0 && r.sequence > lastRecordSequence + 1 ? 1 : 0;
            lastRecordSequence = r.sequence;
            if (!r.stateOnly)
                writes.push_back(r);
        });
    }

    // The magnitudes the wheel took, oldest first (its own history holds the last 1024).
    std::vector<int32_t> wheelMagnitudes()
    {
        std::vector<int32_t> magnitudes;
        for (const platform::VirtualEffectWrite& write : wheels().effectWrites(wheel)) {
            if (write.applied)
                magnitudes.push_back(write.magnitude);
        }
        return magnitudes;
    }

    // The first write of full force (magnitude, -1..1, within one unit) came no sooner than minNs
    // after sinceNs, less the last step the device may skip. A test that fell behind the wheel's
    // write records cannot tell and is skipped.
    void expectFullForceNoSoonerThan(int64_t sinceNs, double magnitude, int64_t minNs)
    {
        if (recordsLost > 0)
            GTEST_SKIP() << "the test fell behind the wheel's write records: the fade's length is unknown";
        const auto full = std::lround(magnitude * 10000.0);
        const auto write = std::find_if(writes.begin(), writes.end(), [&](const FfbWriteRecord& w) {
            return std::abs(std::lround(w.magnitude * 10000.0) - full) <= 1;
        });
        ASSERT_NE(write, writes.end());
        EXPECT_GE(write->timeNs - sinceNs, minNs - kMsNs) << "full force came too soon";
    }

    // Waits until count force frames came back, and takes them.
    std::vector<ForceFrame> takeForceFrames(std::size_t count)
    {
        waitUntil(
            [&] {
                pump();
                return forceFrames.size() >= count;
            },
            "force frames");
        return std::exchange(forceFrames, {});
    }

    // Waits until the wheel shows magnitude (the device worker writes asynchronously).
    void waitForWheel(int32_t magnitude, const char* what)
    {
        waitUntil([&] { return wheels().state(wheel).magnitude == magnitude; }, what);
        EXPECT_EQ(wheels().state(wheel).magnitude, magnitude) << what;
    }

    std::unique_ptr<RunTimeBuffers> buffers;
    std::unique_ptr<Runtime> runtime;
    WheelId wheel = 0;
    uint64_t deviceStamp = 0;
    uint32_t sequence = 0;
    std::vector<FfbWriteRecord> writes;
    std::vector<ForceFrame> forceFrames;
    std::vector<MathStatus> statuses;
    // Write records the device dropped because the test fell behind (a full ring of 64).
    uint64_t recordsLost = 0;
    uint64_t lastRecordSequence = 0;
};

} // namespace fp::test
