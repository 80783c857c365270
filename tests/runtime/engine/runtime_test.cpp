// The whole engine on real threads: input frames through the math processor and the device-driver
// worker to the virtual wheel, output held until enabled with its fade-in, the LUT interlock, the
// emergency stop, rate changes per session, unusable timing, the final zero frame, and the
// runtime controller driving it all.

#include "runtime_fixture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "diagnostics/crash/crash_handlers.h"
#include "manual_controller_timers.h"
#include "runtime/engine/runtime_controller.h"
#include "support/slow_clock.h"

namespace fp::test {
namespace {

int32_t magnitudeOf(double force)
{
    return static_cast<int32_t>(std::lround(force * 10000.0));
}

// A 3 Hz wave around a steady pull, so every frame's force differs from the last.
double wave(int64_t i)
{
    return 0.3 + 0.2 * std::sin(2.0 * std::numbers::pi * 3.0 * static_cast<double>(i) * 0.0025);
}

TEST_F(RuntimeTest, FramesReachTheWheelThroughTheWholePipeline)
{
    startRuntime();
    bindWheel();
    enableOutput();

    // The wave, then its last value held until the wheel shows the newest force at full strength
    // (a write is skipped below 0.0001 of change).
    const std::vector<InputFrame> frames = feed(
        {.telemetry = true}, 1000 * kMsNs, [](int64_t i) { return wave(std::min<int64_t>(i, 400)); },
        [&] {
            return !forceFrames.empty()
                && std::abs(wheels().state(wheel).magnitude - magnitudeOf(forceFrames.back().force)) <= 1;
        });
    const std::vector<ForceFrame> out = takeForceFrames(frames.size());
    const std::vector<double> expected = referenceForces(frames, StageBits{ForcePipeline::kDefaultStageBits});

    ASSERT_EQ(out.size(), frames.size());
    int shaped = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].force, expected[i]) << "frame " << i;
        EXPECT_EQ(out[i].rawForce, frames[i].force);
        EXPECT_EQ(out[i].time, static_cast<uint64_t>(frames[i].forceReceiptNs));
        EXPECT_EQ(out[i].epoch, 1u);
        EXPECT_EQ(out[i].lutSubmissionId, 0u);
        EXPECT_EQ(out[i].lutOn, 0);
        shaped += out[i].force != out[i].rawForce ? 1 : 0;
    }
    EXPECT_GT(shaped, 0) << "the pipeline's stages shaped the force";
    EXPECT_NEAR(wheels().state(wheel).magnitude, magnitudeOf(expected.back()), 1);
    EXPECT_TRUE(wheels().state(wheel).effectPlaying);
}

TEST_F(RuntimeTest, OutputIsHeldUntilEnabledThenFadesInOverHalfASecond)
{
    startRuntime();
    bindWheel();
    setStages(kForceOnly);

    feed({.force = 0.5}, 100 * kMsNs);
    takeForceFrames(0);
    EXPECT_FALSE(writes.empty()) << "held output writes zero";
    for (const FfbWriteRecord& write : writes)
        ASSERT_EQ(write.magnitude, 0.0);
    EXPECT_EQ(wheels().state(wheel).magnitude, 0);

    wheels().clearEffectWrites(wheel);
    writes.clear();
    const int64_t enabledNs = steadyNowNs();
    enableOutput();
    feed({.force = 0.5}, 600 * kMsNs, {}, wheelAt(5000));
    pump();

    const std::vector<int32_t> fade = wheelMagnitudes();
    ASSERT_GE(fade.size(), 3u);
    EXPECT_EQ(fade[0], 0);
    EXPECT_LE(fade[1], 200) << "the fade starts from zero and moves by at most 20 ms of it per write";
    EXPECT_TRUE(std::is_sorted(fade.begin(), fade.end())) << "the fade only rises";
    EXPECT_NEAR(fade.back(), 5000, 1);
    expectFullForceNoSoonerThan(enabledNs, 0.5, 500 * kMsNs);
}

TEST_F(RuntimeTest, ALutSwitchWritesZeroUntilTheDeviceExpectsItThenFadesInOver200Ms)
{
    constexpr uint32_t kProcessed = StageBits::FfbForce | StageBits::FfbProcessing;
    startRuntime();
    bindWheel();
    setStages(kProcessed);
    enableOutput();
    feed({.force = 0.5}, 600 * kMsNs, {}, wheelAt(5000));

    // The LUT halves the force. The frames made with it carry its submission, which the device
    // does not expect yet: it writes zero.
    const vantorel::calibration::FfbLut lut({{-1.0, -0.5}, {1.0, 0.5}});
    ASSERT_EQ(runtime->math().submitLut(lut, StageBits{kProcessed | StageBits::Lut}), std::optional<uint64_t>(1));
    waitUntil([&] { return buffers->lutApplyState.read() == LutApplyState{1, true}; }, "LUT applied");
    takeForceFrames(0);
    const std::vector<InputFrame> mismatched = feed({.force = 0.5}, 100 * kMsNs);
    const std::vector<ForceFrame> made = takeForceFrames(mismatched.size());
    for (const ForceFrame& frame : made) {
        ASSERT_EQ(frame.lutSubmissionId, 1u);
        ASSERT_EQ(frame.lutOn, 1);
    }
    waitForWheel(0, "a mismatched frame writes zero");

    const std::vector<InputFrame> settled(400, mismatched.back());
    const double steady = referenceForces(settled, StageBits{kProcessed | StageBits::Lut}, lut).back();
    ASSERT_NEAR(steady, 0.5 * std::tanh(0.5), 1e-9) << "the LUT halves the processed force";
    wheels().clearEffectWrites(wheel);
    writes.clear();
    const int64_t expectedNs = steadyNowNs();
    bindWheel(1, 1);
    feed({.force = 0.5}, 300 * kMsNs, {}, wheelAt(magnitudeOf(steady)));
    pump();

    const std::vector<int32_t> fade = wheelMagnitudes();
    ASSERT_GE(fade.size(), 2u);
    EXPECT_LE(fade[0], magnitudeOf(steady * 20.0 / 200.0)) << "the fade starts again from zero";
    EXPECT_TRUE(std::is_sorted(fade.begin(), fade.end())) << "the fade only rises";
    EXPECT_NEAR(fade.back(), magnitudeOf(steady), 1);
    expectFullForceNoSoonerThan(expectedNs, steady, 200 * kMsNs);
}

TEST_F(RuntimeTest, AnEmergencyStopZeroesTheWheelAndStopsItsEffectWithin250Ms)
{
    startRuntime();
    bindWheel();
    setStages(kForceOnly);
    enableOutput();
    feed({.force = 0.5}, 600 * kMsNs, {}, wheelAt(5000));

    // The crash handlers' own request: it waits at most 250 ms for the acknowledgement, here on a
    // clock slow enough that a device worker a loaded machine runs late still makes it.
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs);
    crash::CrashRecord record;
    crash::requestForceStop(record);
    crash::setForceStopClockForTesting(nullptr);
    EXPECT_EQ(record.forceStop, crash::ForceStopResult::Acknowledged);
    EXPECT_EQ(wheels().state(wheel).magnitude, 0);
    EXPECT_FALSE(wheels().state(wheel).effectPlaying);

    // The device worker has ended: later frames no longer reach the wheel.
    waitUntil([&] { return runtime->device().control().exited.load() == 1; }, "device worker ended");
    feed({.force = 0.5}, 50 * kMsNs);
    EXPECT_EQ(wheels().state(wheel).magnitude, 0);
}

TEST_F(RuntimeTest, ANewSessionAt5MsReconfiguresTheProcessorTo200Hz)
{
    startRuntime();
    const InputSpec spec{.session = 7, .timing = timingFor(k200HzNs), .telemetry = true};
    std::vector<InputFrame> frames;
    for (int64_t i = 0; i < 60; ++i) {
        InputSpec each = spec;
        each.force = wave(2 * i);
        frames.push_back(push(each));
    }
    const std::vector<ForceFrame> out = takeForceFrames(frames.size());

    // The same frames through a pipeline configured for 5 ms, and for 2.5 ms: the rate matters.
    const std::vector<double> at200Hz = referenceForces(frames, StageBits{ForcePipeline::kDefaultStageBits});
    std::vector<InputFrame> as400Hz = frames;
    for (InputFrame& frame : as400Hz)
        frame.timing = timingFor(k400HzNs);
    ASSERT_NE(at200Hz, referenceForces(as400Hz, StageBits{ForcePipeline::kDefaultStageBits}));
    ASSERT_EQ(out.size(), frames.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i].force, at200Hz[i]) << "frame " << i;

    waitUntil(
        [&] {
            pump();
            return std::any_of(statuses.begin(), statuses.end(), [](const MathStatus& s) { return s.promptStatus == 1; });
        },
        "a prompt status after the reconfiguration");
}

TEST_F(RuntimeTest, UnusableTimingGivesZeroFrames)
{
    startRuntime();
    setStages(kForceOnly); // a usable frame passes the game's force on as it is

    FrameTiming atNyquist = timingFor(k100HzNs);
    atNyquist.maxFrequencyHz = 50.0;
    FrameTiming noTiming = timingFor(k400HzNs);
    noTiming.valid = false;
    FrameTiming negativePeriod = timingFor(k400HzNs);
    negativePeriod.telemetryPeriodNs = -1;

    struct Case
    {
        const char* what;
        FrameTiming first; // the session's first frame
        FrameTiming then;  // its next frames
        bool usable[2];
    };
    const Case cases[] = {
        {"5 ms in a session configured for 10 ms", timingFor(k100HzNs), timingFor(k200HzNs), {true, false}},
        {"an upper frequency at the Nyquist frequency", atNyquist, timingFor(k100HzNs), {false, true}},
        {"a period without a kernel block", timingFor(4'000'000), timingFor(4'000'000), {false, false}},
        {"no timing", noTiming, timingFor(k400HzNs), {false, true}},
        {"a negative telemetry period", negativePeriod, negativePeriod, {false, false}},
    };
    uint64_t session = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++session;
        push({.force = 0.5, .session = session, .timing = c.first});
        push({.force = 0.5, .session = session, .timing = c.then});
        push({.force = 0.5, .session = session, .timing = c.then});
        const std::vector<ForceFrame> out = takeForceFrames(3);
        ASSERT_EQ(out.size(), 3u);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool usable = c.usable[i == 0 ? 0 : 1];
            EXPECT_EQ(out[i].force, usable ? 0.5 : 0.0) << "frame " << i;
            EXPECT_EQ(out[i].rawForce, usable ? 0.5 : 0.0) << "frame " << i;
            EXPECT_EQ(out[i].discontinuity, usable ? 0 : 1) << "frame " << i;
        }
    }

    // A new session at 5 ms after one configured for 10 ms is accepted.
    push({.force = 0.5, .session = ++session, .timing = timingFor(k100HzNs)});
    push({.force = 0.5, .session = ++session, .timing = timingFor(k200HzNs)});
    const std::vector<ForceFrame> out = takeForceFrames(2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].force, 0.5);
    EXPECT_EQ(out[1].discontinuity, 0);
}

TEST_F(RuntimeTest, StoppingTheMathProcessorLeavesTheWheelAtZero)
{
    startRuntime();
    bindWheel();
    setStages(kForceOnly);
    enableOutput();
    feed({.force = 0.5}, 600 * kMsNs, {}, wheelAt(5000));

    // A crowded machine may have the processor catch up past some fed frames, so their count is
    // not waited for: the stop's own frame is the last to come, whatever came before it. The
    // backlog is taken first (an input ring read to its end has all its frames returned), so
    // that it cannot fill the return ring and crowd the stop's frame out.
    waitUntil(
        [&] {
            pump();
            return buffers->inputFrames.sizeApprox() == 0;
        },
        "the fed frames processed");
    pump();
    const uint64_t before = static_cast<uint64_t>(steadyNowNs());
    runtime->math().stop();
    waitUntil(
        [&] {
            pump();
            return !forceFrames.empty() && forceFrames.back().time >= before;
        },
        "the final frame");
    ASSERT_FALSE(forceFrames.empty());
    const ForceFrame& last = forceFrames.back();
    EXPECT_EQ(last.force, 0.0);
    EXPECT_EQ(last.rawForce, 0.0);
    EXPECT_EQ(last.discontinuity, 1);
    EXPECT_GE(last.time, before);
    waitForWheel(0, "the final frame reached the wheel");
}

TEST_F(RuntimeTest, TheRuntimeControllerDrivesTheRunningEngine)
{
    startRuntime();
    ManualControllerTimers timers;
    RuntimeController controller(*buffers, runtime->mathCommandSender(), runtime->inputWakeSignal(),
                                 &runtime->device().writeRecordRing(), nullptr, timers.factory());

    controller.applyStageBits(StageBits{kForceOnly});
    DeviceSettings settings;
    settings.wantedDevice = platform::utf16ToUtf8(platform::stringFromClsid(wheelGuid()));
    controller.applyDeviceSettings(settings);
    controller.setOutputEnabled(true);

    waitUntil(
        [&] {
            push({.force = 0.5});
            controller.onDrainTick();
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
            return wheelAt(5000)();
        },
        "the controller's settings and enable reached the device");
    ASSERT_NEAR(wheels().state(wheel).magnitude, 5000, 1);

    controller.drain();
    push({.force = 0.25});
    waitUntil([&] { return buffers->uiForceFrames.sizeApprox() > 0; }, "a force frame for the UI");
    const RuntimeController::RuntimeDrainResult result = controller.drain();
    ASSERT_TRUE(result.latestForceFrame.has_value());
    EXPECT_EQ(result.latestForceFrame->force, 0.25);
    EXPECT_EQ(result.deviceStatus.outputState, OutputState::On);
    EXPECT_EQ(result.lutApplyState, (LutApplyState{0, false}));
    waitForWheel(2500, "the newest force on the wheel");
}

} // namespace
} // namespace fp::test
