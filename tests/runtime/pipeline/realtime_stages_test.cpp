// The pipeline stages run on the math processor's time-critical thread: they must not allocate
// and must not let a non-finite value into their state, whatever the inputs.

#include "allocation_counter.h"

#include "runtime/pipeline/effects_state.h"
#include "runtime/pipeline/slew_rate_limiter.h"
#include "runtime/pipeline/smoothing_stage.h"
#include "runtime/pipeline/telemetry_effect_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Everything one force frame touches, built before the "worker" starts.
struct Stages
{
    // The kernel blocks are built before one is attached, because the effects are handed an
    // address inside the array and need its contents ready. The rate of 400 Hz matches the 0.0025
    // s period that frame() passes on.
    Stages()
    {
        for (std::size_t i = 0; i < fp::kKernelBlockCount; ++i)
            fp::buildKernelBlock(blocks[i], fp::kKernelBlockPeriodsNs[i]);
        smoothing.configureForRate(400);
        effects.attachBlock(&blocks[2]);
    }

    // One telemetry sample and one force sample, as the pipeline's stages see them.
    double frame(int i, double raw, double telemetryValue)
    {
        // The moduli make the conditions overlap in shifting combinations instead of repeating one
        // pattern. Frames 481 to 499 of each 500 are stale, for example, while ABS is active in
        // the first 100 of each 400. Frame 0 is both a glitch and a discontinuity, so the stages
        // also meet those flags before they have any history.
        fp::InputFrame input;
        input.hasTelemetry = true;
        fp::TelemetrySample& t = input.telemetry;
        t.periodSeconds = 0.0025;
        t.brake = i % 300 < 150 ? 0.8 : telemetryValue;
        t.throttle = 0.2;
        t.steeringRate = telemetryValue;
        t.forwardVelocity = 30.0;
        t.velocityValid = true;
        t.absSetting = i % 1000 < 500 ? 1 : 2;
        t.absActive = i % 400 < 100;
        t.surfaceFlags = i % 700 < 80 ? 0x01 : (i % 900 < 60 ? 0x10 : 0);
        for (auto& w : t.wheels) {
            // Ground speed 30 against a rolling speed of 20 to 21 (telemetryValue 0 to 1) leaves
            // the wheels turning about a third too slowly, which gives the lock-up effect
            // something to react to.
            w.tireLoad = 3000.0;
            w.longitudinalGroundVelocity = 30.0;
            w.rollingSpeed = 20.0 + telemetryValue;
        }
        fp::ContinuityVerdict verdict;
        verdict.glitch = i % 997 == 0;
        fp::updateEffectDrivers(telemetry, input, verdict);

        fp::FrameFlags flags;
        flags.stale = i % 500 > 480;
        flags.discontinuity = i % 613 == 0;
        telemetry.decay(2.5, flags.stale);
        smoothing.feedForward.setSteeringRate(telemetryValue * 1e-3);

        fp::AdaptiveFilterInputs in;
        in.brakeLevel = telemetry.brakeLevel;
        // Changing speed every 200 frames takes the adaptive filter through both of its modes: at
        // 2 m/s it passes detail back, at 30 m/s it can learn noise and torque scale.
        in.speed = (i / 200) % 2 == 0 ? 2.0 : 30.0;
        in.steeringTorque = 8.0 + telemetryValue;
        in.fresh = !flags.stale;
        // The stages are chained, each taking the previous output: smoothing, then effects, then
        // the slew limiter. The telemetry state has to be updated and decayed before this point,
        // since the brake level and the effects read it. Smoothing and effects take the period in
        // seconds, the limiter in milliseconds (0.0025 s is 2.5 ms).
        const double s = smoothing.process(raw, 0.0025, i % 800 < 700, in, flags);
        const double e = fp::applyExtraEffects(effects, s, raw, 0.0025, telemetry, flags, tuning, false);
        return slew.process(e, 2.5);
    }

    // Declared first and so destroyed last, which keeps the attached block alive for as long as
    // the effects exist.
    std::unique_ptr<fp::KernelBlock[]> blocks = std::make_unique<fp::KernelBlock[]>(fp::kKernelBlockCount);
    fp::SmoothingStage smoothing;
    fp::TelemetryEffectState telemetry;
    fp::EffectsState effects;
    fp::MathTuning tuning;
    fp::SlewRateLimiter slew;
};

// Shows that the counter notices a single allocation; without this, a count of zero in the next
// test would prove nothing.
TEST(RealtimeStages, CountsAllocationsOfItsOwnThread)
{
    AllocationScope scope;
    auto p = std::make_unique<int>(1);
    EXPECT_EQ(scope.count(), 1u);
}

TEST(RealtimeStages, PerFrameWorkNeverAllocates)
{
    // Constructed before the scope opens, so the allocations made while setting up are not
    // counted.
    auto stages = std::make_unique<Stages>();
    fp::SlewRateConfig target;
    target.risePercentPerMs = 1.0;
    target.jerkPercentPerMs2 = 0.05;
    std::size_t allocations = 0;
    {
        AllocationScope scope;
        for (int i = 0; i < 20000; ++i) {
            // Settings changes between frames, as parameter messages bring them.
            if (i % 2000 == 0) {
                stages->tuning.absStrength = (i / 2000) % 2 ? 20.0 : 100.0;
                stages->tuning.curbStrength = (i / 2000) % 3 * 90.0;
                stages->tuning.lockupStrength = (i / 2000) % 2 ? 0.0 : 150.0;
                stages->smoothing.setSmoothness((i / 2000) * 10.0);
                stages->slew.setTarget(target);
                // Raised after it was handed over, so the next change brings a different target:
                // 1.0 at frame 0, 1.5 at frame 2000, up to 5.5 at frame 18000.
                target.risePercentPerMs += 0.5;
            }
            if (i == 10000) {
                // A new session at another rate, on the worker thread too.
                stages->smoothing.resetForNewSession();
                stages->smoothing.configureForRate(200);
                stages->effects.attachBlock(&stages->blocks[1]);
                stages->slew.restart(0.0);
            }
            const double raw = 0.6 * std::sin(i * 0.05) + 0.05 * std::sin(i * 1.7);
            stages->frame(i, raw, 0.5 + 0.5 * std::sin(i * 0.01));
        }
        // Read inside the scope and checked outside it, so nothing the test framework allocates
        // can enter the count.
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // The adaptive filter's median and the effects were really exercised.
    EXPECT_TRUE(stages->smoothing.adaptive.medianValid());
    EXPECT_GT(stages->telemetry.lockLevel + stages->effects.lockDip + stages->effects.absEnvelope.level.value(), 0.0);
}

TEST(RealtimeStages, HostileInputsNeverReachTheState)
{
    auto stages = std::make_unique<Stages>();
    // The values 1e308 and -1e308 are finite and pass a plain isfinite check, yet their difference
    // of 2e308 overflows to infinity. They test the arithmetic inside the stages, not just the
    // checks at the entrance.
    const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e308, -1e308, 0.3, -0.7};
    uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Raw force and telemetry are picked from different bits of one fixed sequence, so they
        // vary separately and a failure repeats at the same frame. The first frame gets raw 0.3
        // with telemetry 1e308.
        const double raw = hostile[(seed >> 8) % 7];
        const double telemetryValue = hostile[(seed >> 16) % 7];
        const double out = stages->frame(i, raw, telemetryValue);
        ASSERT_TRUE(std::isfinite(out)) << i;
        // The inner states are checked as well as the result, because the slew limiter repeats its
        // last output for a non-finite input and would hide a bad value from an earlier stage.
        ASSERT_TRUE(std::isfinite(stages->smoothing.oef.lastOutput())) << i;
        ASSERT_TRUE(std::isfinite(stages->smoothing.adaptive.lastOutput())) << i;
        ASSERT_TRUE(std::isfinite(stages->smoothing.adaptive.noiseEstimate())) << i;
        ASSERT_TRUE(std::isfinite(stages->smoothing.feedForward.output())) << i;
        ASSERT_TRUE(std::isfinite(stages->effects.lastOutput)) << i;
        ASSERT_TRUE(std::isfinite(stages->effects.lockHighPass)) << i;
        ASSERT_TRUE(std::isfinite(stages->telemetry.brakeLevel)) << i;
        ASSERT_TRUE(std::isfinite(stages->telemetry.steeringActivity)) << i;
        ASSERT_TRUE(std::isfinite(stages->telemetry.lockLevel)) << i;
        ASSERT_TRUE(std::isfinite(stages->slew.velocity())) << i;
    }
}

} // namespace
