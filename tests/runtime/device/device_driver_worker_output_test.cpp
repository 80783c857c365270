// The device worker's force path on real threads: output held until enabled, fade-ins, the LUT
// interlock, the device-change barrier, coalescing, the emergency stop and stopping.

#include "device_driver_worker_fixture.h"

#include "diagnostics/crash/crash_handlers.h"
#include "support/slow_clock.h"

namespace fp::test {
namespace {

using OutputTest = DeviceDriverWorkerTest;

TEST_F(OutputTest, OutputIsHeldUntilEnabledThenFadesInOver500Ms)
{
    const WheelId id = startBound();
    const FrameSpec half{.force = 0.5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(writeFrame(id, half, 2'500'000), 0) << "held output never writes a frame";
    EXPECT_EQ(buffers->deviceStatus.read().outputState, OutputState::HeldConfirmed);

    const DeviceStatus enabled = setOutput(1);
    EXPECT_EQ(enabled.outputState, OutputState::On);
    EXPECT_EQ(enabled.outputAckStamp, lastStamp);

    // Frames every 2.5 ms: the factor grows by 1/200 per write from 0 and reaches 1 after 500 ms.
    for (int write = 1; write <= 201; ++write) {
        const int32_t magnitude = writeFrame(id, half, 2'500'000);
        ASSERT_EQ(magnitude, 25 * (write - 1)) << "write " << write;
    }
    EXPECT_EQ(writeFrame(id, half, 2'500'000), 5000);
}

TEST_F(OutputTest, ALutMismatchWritesZeroAndRestartsTheShortFade)
{
    const WheelId id = startBound({}, 7, 1);
    setOutput(1);
    const FrameSpec matching{.force = 0.5, .lutSubmissionId = 7, .lutOn = 1};
    // Sparse frames: 20 ms of progress per write, full force only at the 26th.
    for (int write = 1; write <= 25; ++write)
        ASSERT_EQ(writeFrame(id, matching, 50 * kMs), 200 * (write - 1)) << "write " << write;
    EXPECT_EQ(writeFrame(id, matching, 50 * kMs), 5000);

    EXPECT_EQ(writeFrame(id, {.force = 0.5, .lutSubmissionId = 6, .lutOn = 1}, 50 * kMs), 0);
    EXPECT_EQ(writeFrame(id, matching, 50 * kMs), 0) << "the fade starts again at 0";
    EXPECT_EQ(writeFrame(id, matching, 50 * kMs), 500) << "200 ms fade: 20 ms of it per write";
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .lutSubmissionId = 7, .lutOn = 0}, 50 * kMs), 0)
        << "the LUT stage bit is part of the identity";

    // New device settings move the expected pair: the old identity is now the mismatch.
    configure(wheelGuidText(1), 8, 1);
    EXPECT_EQ(writeFrame(id, matching, 50 * kMs), 0);
    for (int write = 1; write <= 11; ++write)
        writeFrame(id, {.force = 0.5, .lutSubmissionId = 8, .lutOn = 1}, 50 * kMs);
    EXPECT_EQ(wheels().state(id).magnitude, 5000);
}

TEST_F(OutputTest, FramesNotLaterThanTheLastChangeAreIgnored)
{
    const WheelId id = startBound();
    setOutput(1);
    // The enable set the barrier at the fake clock's current time; discontinuity bypasses the fade.
    const uint64_t barrier = static_cast<uint64_t>(fakeClock().nowNs());
    pushFrame({.force = 0.5, .discontinuity = 1}, barrier);
    fence();
    EXPECT_EQ(wheels().state(id).magnitude, 0);
    pushFrame({.force = 0.5, .discontinuity = 1}, barrier + 1);
    fence();
    EXPECT_EQ(wheels().state(id).magnitude, 5000);

    // An invert change is such a change: frames made before it do not reach the wheel, and the
    // force on the wheel is zeroed at once.
    fakeClock().advance(10 * kMs);
    configure(wheelGuidText(1), 0, 0, 1);
    EXPECT_EQ(wheels().state(id).magnitude, 0);
    pushFrame({.force = 0.5, .discontinuity = 1}, barrier + 2);
    fence();
    EXPECT_EQ(wheels().state(id).magnitude, 0);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, 1), -5000);
}

TEST_F(OutputTest, OnlyTheNewestFrameOfABatchIsWrittenAndCounted)
{
    const WheelId id = startBound();
    setOutput(1);
    forceCount(0);
    wheels().clearEffectWrites(id);

    // Hold the worker inside a command so that all five frames wait for one wake.
    device->closeGate(GatedCall::RefreshDeviceList);
    send(RuntimeCommand(CmdKind::RefreshDeviceList, 0));
    device->waitHeld();
    for (int i = 1; i <= 5; ++i)
        pushFrame({.force = 0.1 * i, .discontinuity = 1}, static_cast<uint64_t>(fakeClock().nowNs() + i));
    device->open();
    fence();

    const std::vector<platform::VirtualEffectWrite> writes = wheels().effectWrites(id);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].magnitude, 5000);

    const DeviceStatus counted = forceCount(1);
    EXPECT_EQ(counted.forceCountState, ForceCountState::StoppedByCommand);
    EXPECT_EQ(counted.framesReceived, 5u);
    EXPECT_EQ(counted.framesCoalesced, 4u);
    EXPECT_EQ(counted.framesNotWritten, 0u);
    EXPECT_EQ(counted.writesWritten, 1u);
    EXPECT_EQ(counted.deviceStats.writes, 1u);
    EXPECT_EQ(counted.deviceStats.successfulWrites, 1u);
}

TEST_F(OutputTest, ForceCountSortsEveryNewestFrameByItsOutcome)
{
    const WheelId id = startBound();
    forceCount(0);
    writeFrame(id, {.force = 0.5}, kMs);                                  // held: not written
    setOutput(1);
    writeFrame(id, {.force = 0.5}, kMs);                                  // factor 0 on a zero: skipped
    writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs);              // written
    writeFrame(id, {.force = 0.5, .lutSubmissionId = 3}, kMs);            // mismatch: not written
    pushFrame({.force = 0.5}, 0);                                         // before the barrier: ignored
    fence();
    fakeClock().advance(250 * kMs);
    const DeviceStatus counted = forceCount(1);

    EXPECT_EQ(counted.framesReceived, 5u);
    EXPECT_EQ(counted.framesCoalesced, 0u);
    EXPECT_EQ(counted.framesNotWritten, 3u);
    EXPECT_EQ(counted.writesSkipped, 1u);
    EXPECT_EQ(counted.writesWritten, 1u);
    EXPECT_EQ(counted.writesNotWritten, 0u);
    EXPECT_GE(counted.forceCountElapsedNs, static_cast<uint64_t>(254 * kMs));
}

TEST_F(OutputTest, EmergencyRequestDropsQueuedCommandsZeroesAndStopsTheEffect)
{
    const WheelId id = startBound();
    setOutput(1);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 5000);
    const uint64_t ackBefore = buffers->deviceStatus.read().outputAckStamp;

    // Hold the worker in its frame phase: the commands and the request then meet in its next wake.
    device->closeGate(GatedCall::SetForce);
    pushFrame({.force = 0.25, .discontinuity = 1}, static_cast<uint64_t>(fakeClock().nowNs() + 1));
    device->waitHeld();
    MsgSetOutputEnabled hold;
    send(RuntimeCommand(hold));
    MsgTorqueTest test;
    test.amplitude = 0.5f;
    test.seconds = 1;
    const uint64_t testStamp = send(RuntimeCommand(test));
    send(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_TRUE(emergency.request());
    device->open();

    waitUntil([&] { return emergency.isAcknowledged(); });
    waitUntil([&] { return worker->control().exited.load() == 1; });
    const DeviceStatus status = buffers->deviceStatus.read();
    EXPECT_EQ(status.lastCommandStamp, testStamp) << "only the torque test was answered";
    EXPECT_EQ(status.testStamp, testStamp);
    EXPECT_EQ(status.testResult, TorqueTestResult::Refused);
    EXPECT_EQ(status.outputAckStamp, ackBefore) << "the hold command was dropped";
    const platform::VirtualWheelState wheel = wheels().state(id);
    EXPECT_EQ(wheel.magnitude, 0);
    EXPECT_FALSE(wheel.effectPlaying);
    EXPECT_EQ(emergency.armed.load(), 0);
}

TEST_F(OutputTest, ACrashHandlerGetsTheForceStopAcknowledgedWithinItsWait)
{
    const WheelId id = startBound({.emergency = &emergencyForceStop()});
    setOutput(1);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 5000);

    // The worker sleeps on its doorbell; the handler waits at most 250 ms for it, here on a clock
    // slow enough that a worker a loaded machine runs late still makes it.
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs);
    crash::CrashRecord record;
    crash::requestForceStop(record);
    crash::setForceStopClockForTesting(nullptr);
    EXPECT_EQ(record.forceStop, crash::ForceStopResult::Acknowledged);
    EXPECT_EQ(wheels().state(id).magnitude, 0);
    EXPECT_FALSE(wheels().state(id).effectPlaying);
}

TEST_F(OutputTest, EmergencyDuringATorqueTestEndsItEarly)
{
    const WheelId id = startBound({.realClock = true});
    MsgTorqueTest test;
    test.amplitude = 0.3f;
    test.waveform = kTestWaveformConstant;
    test.seconds = 30;
    send(RuntimeCommand(test));
    waitUntil([&] { return wheels().state(id).magnitude == 3000; });

    const auto begin = std::chrono::steady_clock::now();
    emergency.request();
    waitUntil([&] { return emergency.isAcknowledged(); });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    EXPECT_EQ(wheels().state(id).magnitude, 0);
}

TEST_F(OutputTest, StopEndsARunningTorqueTestAndTheDeviceIsReleased)
{
    const WheelId id = startBound({.realClock = true});
    MsgTorqueTest test;
    test.amplitude = 0.3f;
    test.waveform = kTestWaveformConstant;
    test.seconds = 30;
    const uint64_t stamp = send(RuntimeCommand(test));
    waitUntil([&] { return wheels().state(id).magnitude == 3000; });

    const auto begin = std::chrono::steady_clock::now();
    worker->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    EXPECT_EQ(worker->control().state.load(), kWorkerIdle);
    EXPECT_EQ(worker->control().exited.load(), 1u);
    const DeviceStatus status = buffers->deviceStatus.read();
    EXPECT_EQ(status.testStamp, stamp);
    EXPECT_EQ(status.testResult, TorqueTestResult::Done);
    const platform::VirtualWheelState wheel = wheels().state(id);
    EXPECT_EQ(wheel.magnitude, 0);
    EXPECT_FALSE(wheel.exclusivelyAcquired) << "the device was shut down";
}

// The last force written before the effect stops is what a wheel that keeps its last update holds.
int32_t lastAppliedMagnitude(platform::VirtualWheelSystem::WheelId id)
{
    int32_t last = 0;
    for (const platform::VirtualEffectWrite& write : platform::VirtualWheelSystem::instance().effectWrites(id)) {
        if (write.applied)
            last = write.magnitude;
    }
    return last;
}

TEST_F(OutputTest, AStopThatOvertakesTheFinalZeroFrameStillEndsAtZeroForce)
{
    const WheelId id = startBound();
    setOutput(1);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 5000);

    // The worker is inside the write of a late game frame when the math processor's final zero
    // frame arrives and the stop is asked for: the worker sees the stop before that frame.
    device->closeGate(GatedCall::SetForce);
    pushFrame({.force = 0.25, .discontinuity = 1}, static_cast<uint64_t>(fakeClock().nowNs() + 1));
    device->waitHeld();
    pushFrame({.force = 0.0, .discontinuity = 1}, static_cast<uint64_t>(fakeClock().nowNs() + 2));
    std::thread stopper([&] { worker->stop(); });
    waitUntil([&] { return worker->control().stopRequested.load() != 0; });
    device->open();
    stopper.join();

    EXPECT_EQ(lastAppliedMagnitude(id), 0);
    EXPECT_FALSE(wheels().state(id).effectPlaying);
}

TEST_F(OutputTest, ARestartHoldsTheOutputUntilTheNextEnable)
{
    const WheelId id = startBound();
    setOutput(1);
    forceCount(0);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 5000);

    worker->stop();
    const DeviceStatus ended = buffers->deviceStatus.read();
    EXPECT_EQ(ended.forceCountState, ForceCountState::StoppedByChange) << "the worker's end finishes the count";
    EXPECT_EQ(ended.writesWritten, 1u);

    ASSERT_TRUE(worker->start(-1, nullptr));
    const DeviceStatus restarted = configure(wheelGuidText(1));
    EXPECT_EQ(restarted.outputState, OutputState::HeldConfirmed);
    EXPECT_EQ(restarted.forceCountState, ForceCountState::None);
    EXPECT_EQ(wheels().state(id).cooperativeWindow, window(1)) << "a null window keeps the stored one";
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 0);
    setOutput(1);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 5000);
}

TEST_F(OutputTest, AStopCommandEndsTheWorkerByItself)
{
    startWorker();
    send(RuntimeCommand(CmdKind::Stop, 0));
    waitUntil([&] { return worker->control().exited.load() == 1; });
    EXPECT_EQ(worker->control().state.load(), kWorkerIdle);
    worker->stop();
    EXPECT_FALSE(worker->control().thread.joinable());
}

} // namespace
} // namespace fp::test
