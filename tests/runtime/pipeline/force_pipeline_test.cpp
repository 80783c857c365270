/*
 * Drives a whole force pipeline frame by frame on a fake clock and checks the force that comes out
 * under different stage bits, parameters, tables and telemetry. Each call to the fixture's frame
 * method moves the clock on, hands over telemetry first and then the force sample, so both carry
 * the same time. Stages, parameters and the brake, impact and acceleration inputs persist until a
 * test changes them, which is why the order of steps within a test matters. Many expected values
 * start from tanh of the raw force, the result of processing at unit gain with no other stage
 * altering it.
 */
#include "runtime/pipeline/force_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "runtime/core/gen_param_types.h"
#include "slip_cue_fixture.h"
#include "support/numbers.h"

using namespace fp;
using vantorel::calibration::FfbLut;
using vantorel::calibration::LutPoint;

namespace {

constexpr int64_t kPeriodNs = 10 * kMs;
// Processing with the EQ on (no layout: the identity), so the crossfade stays on the processed
// force; without a stage that processes, it would fade to the game's force.
constexpr uint32_t kProcessed = StageBits::FfbForce | StageBits::FfbProcessing | StageBits::Eq;

// The kernels are built once, on first use, and live until the program ends, so the address given
// to each fixture's pipeline stays valid.
const KernelBlock& block10ms()
{
    static const auto block = [] {
        auto b = std::make_unique<KernelBlock>();
        buildKernelBlock(*b, kPeriodNs);
        return b;
    }();
    return *block;
}

FrameTiming timing10ms()
{
    FrameTiming t;
    t.periodNs = kPeriodNs;
    t.telemetryPeriodNs = kPeriodNs;
    // Kept just under 50 Hz, the highest frequency that 100 samples per second can carry.
    t.maxFrequencyHz = 48.0;
    t.valid = true;
    return t;
}

// A pipeline at 100 Hz on a fake clock; each frame advances the clock by 10 ms and carries a
// telemetry sample of a car at 30 m/s with equal slip on both axles, unless told otherwise.
class ForcePipelineTest : public ::testing::Test
{
protected:
    ForcePipelineTest()
        : pipeline(std::make_unique<ForcePipeline>(100.0, [this] { return nowNs; }))
    {
        pipeline->configureForRate(timing10ms(), &block10ms());
    }

    InputFrame telemetryFrame()
    {
        InputFrame frame = slipcue::slipFrame(30.0, 1.0, 1.0, nowNs);
        frame.hasTelemetrySourceSequence = true;
        frame.telemetrySourceSequence = sequence;
        frame.telemetry.brake = brake;
        frame.telemetry.horizontalAccelSquared = accelSquared;
        frame.telemetry.impactMagnitude = impact;
        return frame;
    }

    ForceStageResult frame(double force, bool withTelemetry = true)
    {
        nowNs += kPeriodNs;
        // The sequence moves on even when telemetry is withheld, so the next sample to arrive
        // shows the gap: after one frame left out it jumps by 2.
        ++sequence;
        if (withTelemetry)
            pipeline->processTelemetry(telemetryFrame());
        ForceSample sample;
        sample.receiveNs = nowNs;
        sample.value = force;
        return pipeline->processForce(sample);
    }

    void setStages(uint32_t bits) { pipeline->setStageBits(StageBits{bits}); }

    void setParams(const MsgSetParams& message) { pipeline->applyParams(message); }

    // Declared before pipeline, so it is set before the pipeline's clock callback, which reads it
    // through this fixture, can run.
    int64_t nowNs = 1'000 * kMs;
    uint32_t sequence = 0;
    double brake = 0.0;
    double accelSquared = 0.0;
    double impact = 0.0;
    std::unique_ptr<ForcePipeline> pipeline;
};

TEST_F(ForcePipelineTest, StagesOffPassTheGameForceThrough)
{
    setStages(StageBits::FfbForce);
    // With processing off, 1.4 and -2.0 must come out bit for bit: neither tanh nor a limit at
    // full scale may touch them.
    for (double force : {0.0, 0.3, -0.7, 1.4, -2.0, 0.05})
        EXPECT_EQ(frame(force).force, force);
    EXPECT_EQ(frame(NAN).force, 0.0) << "a non-finite sample counts as 0";
    EXPECT_EQ(frame(NAN).rawForce, 0.0);
    EXPECT_EQ(pipeline->crossfadeMix(), 0.0);
}

TEST_F(ForcePipelineTest, ProcessingSwitchFadesOverFiftyMs)
{
    setStages(StageBits::FfbForce | StageBits::FfbProcessing);
    MsgSetParams gain;
    gain.setFloat(GEN_OVERALL_GAIN, 2.0f);
    setParams(gain);
    EXPECT_NEAR(frame(0.4).force, std::tanh(0.8), 1e-12);
    EXPECT_EQ(pipeline->crossfadeMix(), 1.0) << "the first frame jumps";

    setStages(StageBits::FfbForce);
    std::vector<double> mixes;
    for (int i = 0; i < 6; ++i) {
        const ForceStageResult r = frame(0.4);
        mixes.push_back(pipeline->crossfadeMix());
        // The crossfade is raw + mix * (processed - raw). In the first frame after the switch the
        // mix is 0.8, so 0.4 + 0.8 * (0.664 - 0.4) gives about 0.611.
        EXPECT_NEAR(r.force, (std::tanh(0.8) - 0.4) * mixes.back() + 0.4, 1e-12);
    }
    // One 10 ms frame is a fifth of the 50 ms fade, hence steps of 0.2. Repeated subtraction of
    // 0.2 leaves a rounding remainder, so the exact zero checked below needs the ramp to land on
    // its target; the sixth entry shows that it stays there.
    const std::vector<double> expected{0.8, 0.6, 0.4, 0.2, 0.0, 0.0};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(mixes[i], expected[i], 1e-12) << i;
    EXPECT_EQ(mixes[4], 0.0) << "lands exactly";
}

TEST_F(ForcePipelineTest, CrossfadeTargetNeedsRealProcessing)
{
    struct Case
    {
        uint32_t stages;
        int blendPercent;
        float gain;
        double mix;
    };
    constexpr uint32_t kBase = StageBits::FfbForce | StageBits::FfbProcessing;
    // A gain of 1.0005 still counts as unity while 1.002 counts as processing. A blend of 100
    // percent is the game's force alone, so there is nothing to fade to. In the last row the EQ
    // bit has no effect because FfbProcessing is off.
    const Case cases[] = {
        {kBase, 0, 1.0f, 0.0},       {kBase, 0, 1.0005f, 0.0},          {kBase, 0, 1.002f, 1.0},
        {kBase, 50, 1.0f, 1.0},      {kBase, 100, 1.0f, 0.0},           {kBase | StageBits::Eq, 0, 1.0f, 1.0},
        {kBase | StageBits::Lut, 0, 1.0f, 1.0}, {kBase | StageBits::SlewRate, 0, 1.0f, 1.0},
        {kBase | StageBits::ExtraEffects, 0, 1.0f, 1.0}, // the default ABS strength of 50 differs from 100
        {StageBits::FfbForce | StageBits::Eq, 0, 1.0f, 0.0},
    };
    for (const Case& c : cases) {
        // A new pipeline per case is needed because only the first frame jumps to its target mix;
        // a reused one would still be fading after a single frame.
        ForcePipeline p(100.0, [] { return int64_t{0}; });
        p.setStageBits(StageBits{c.stages});
        MsgSetParams m;
        m.setInt(GEN_BLEND_ORIGINAL_PERCENT, c.blendPercent).setFloat(GEN_OVERALL_GAIN, c.gain);
        p.applyParams(m);
        p.processForce({});
        EXPECT_EQ(p.crossfadeMix(), c.mix) << c.stages << " " << c.blendPercent << " " << c.gain;
    }
}

TEST_F(ForcePipelineTest, LutFullRangeAndMirrored)
{
    setStages(kProcessed | StageBits::Lut);
    struct Case
    {
        std::vector<LutPoint> points;
        double raw;
        double expected; // of k = tanh(raw)
    };
    const double k = std::tanh(0.5);
    // Here k is about 0.4621. A table with negative inputs takes the signed force; one that starts
    // at 0 takes the magnitude and gets the sign back afterwards. In the fifth row 0.2 + 0.0621 *
    // 0.8 / 0.6 is 0.2828, so the result is -0.2828. In the percent table 46.21 maps to 23.1,
    // again half.
    const Case cases[] = {
        {{{-1.0, -0.2}, {0.0, 0.0}, {1.0, 1.0}}, -0.5, -0.2 * k},     // written for the signed force
        {{{-1.0, -0.2}, {0.0, 0.0}, {1.0, 1.0}}, 0.5, k},
        {{{0.0, 0.0}, {0.5, 0.25}, {1.0, 1.0}}, -0.5, -0.5 * k}, // mirrored
        {{{0.0, 0.0}, {0.5, 0.25}, {1.0, 1.0}}, 0.5, 0.5 * k},
        {{{0.0, 0.0}, {0.4, 0.2}, {1.0, 1.0}}, -0.5, -(0.2 + (k - 0.4) * 0.8 / 0.6)},
        {{{0.0, 0.0}, {100.0, 50.0}}, -0.5, -0.5 * k},                // in percent
        {{}, -0.5, -k},                                                // an empty slot does nothing
    };
    for (const Case& c : cases) {
        pipeline->lutSlot(1) = FfbLut(c.points);
        pipeline->setActiveLutSlot(1);
        EXPECT_NEAR(frame(c.raw).force, c.expected, 1e-12) << c.raw;
    }
    // Slot 1 still holds the empty table of the last case, so k passes unchanged; reading slot 0
    // would give half of it.
    pipeline->lutSlot(0) = FfbLut(std::vector<LutPoint>{{0.0, 0.0}, {1.0, 0.5}});
    EXPECT_NEAR(frame(0.5).force, k, 1e-12) << "only the active slot is read";
    setStages(kProcessed);
    pipeline->setActiveLutSlot(0);
    EXPECT_NEAR(frame(0.5).force, k, 1e-12) << "the LUT stage is off";
}

TEST_F(ForcePipelineTest, ForceBeyondWhatTheGameMaySendCountsAsNone)
{
    setStages(StageBits::FfbForce);
    // A value past the bound of 4 is dropped, not clamped: 4.5 gives 0, not 4.
    for (double force : {4.5, -1e6, 3.4e38, -1.79e308}) {
        const ForceStageResult result = frame(force);
        EXPECT_EQ(result.force, 0.0) << force;
        EXPECT_EQ(result.rawForce, 0.0) << force;
    }
    EXPECT_EQ(frame(-4.0).force, -4.0) << "the bound itself is the game's";
}

TEST_F(ForcePipelineTest, LutBeyondFullScaleIsHeldToItAndLeavesNothingBehind)
{
    // A table that maps the top of the range far beyond full scale: the limiter after it must
    // not be left holding that value.
    pipeline->lutSlot(0) = FfbLut(std::vector<LutPoint>{{0.0, 0.0}, {0.9, 0.9}, {1.0, 1e306}});
    for (const uint32_t stages : {kProcessed | StageBits::Lut, kProcessed | StageBits::Lut | StageBits::SlewRate}) {
        setStages(stages);
        for (int i = 0; i < 30; ++i)
            frame(0.2);
        const double before = frame(0.2).force;
        for (int i = 0; i < 3; ++i) {
            // 3.9 is within the bound of 4, and tanh(3.9) is about 0.9992, between the table's
            // last two points. Interpolation then yields roughly 9.9e305, which is finite and so
            // would pass a check for NaN or infinity alone.
            const double spike = frame(3.9).force;
            EXPECT_LE(std::fabs(spike), 1.0);
            EXPECT_GT(spike, before);
        }
        // Back within 200 ms, at the limiter's rates.
        for (int i = 0; i < 20; ++i)
            frame(0.2);
        EXPECT_NEAR(frame(0.2).force, before, 1e-6) << stages;
    }
}

TEST_F(ForcePipelineTest, OutputOffHoldsZeroAndRampsBackWithTheSlewStage)
{
    setStages(StageBits::FfbForce | StageBits::FfbProcessing | StageBits::SlewRate);
    const double target = std::tanh(0.8);
    for (int i = 0; i < 40; ++i)
        frame(0.8);
    ASSERT_NEAR(frame(0.8).force, target, 1e-9);

    // Without the FfbForce bit the output is zero, and the limiter has to follow it there; if it
    // kept 0.664, the force would come back in one step.
    setStages(StageBits::FfbProcessing | StageBits::SlewRate);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(0.8).force, 0.0);

    setStages(StageBits::FfbForce | StageBits::FfbProcessing | StageBits::SlewRate);
    // From rest the jerk limit allows 0.15 in the first 10 ms, then the force climbs at most
    // 2.5 % per ms.
    const double first = frame(0.8).force;
    EXPECT_NEAR(first, 0.15, 1e-12);
    const double second = frame(0.8).force;
    EXPECT_GT(second, first);
    EXPECT_LE(second - first, 0.25 + 1e-12);
    // After 0.15, two climbs of at most 0.25 reach 0.65 at the most, still short of the target of
    // about 0.664; the fourth frame closes the rest.
    EXPECT_LT(frame(0.8).force, target);
    EXPECT_NEAR(frame(0.8).force, target, 1e-12);
}

TEST_F(ForcePipelineTest, CrashHoldNeedsTheGamesImpact)
{
    setStages(kProcessed | StageBits::CrashOverride);
    const double force = std::tanh(0.5);
    // 6 g is about 58.8 m/s², whose square is about 3462.
    accelSquared = 4000.0; // above (6 g)²
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(0.5).force, force) << "a hard deceleration alone is no crash";

    // An impact report 11 telemetry frames before the deceleration is too old.
    accelSquared = 0.0;
    impact = 600.0;
    frame(0.5);
    impact = 0.0;
    for (int i = 0; i < 10; ++i)
        frame(0.5);
    accelSquared = 4000.0;
    EXPECT_EQ(frame(0.5).force, force);
    EXPECT_FALSE(pipeline->crashDetected());

    // Within the window it holds the force at zero for 4 s after the last detection.
    impact = 600.0;
    EXPECT_EQ(frame(0.5).force, 0.0);
    impact = 0.0;
    // The deceleration has to end as well: the impact report stays usable for some frames, and a
    // further detection would restart the 4 s.
    accelSquared = 0.0;
    int held = 0;
    while (frame(0.5).force == 0.0 && held < 1000)
        ++held;
    // The detecting frame was checked above and is not counted. The 399 frames after it reach 3990
    // ms, and the next one, at 4000 ms, carries force again. The cap of 1000 only ends the loop if
    // the hold never lapses.
    EXPECT_EQ(held, 399) << "4000 ms after the detection the force returns";
    EXPECT_FALSE(pipeline->refreshCrashHold());

    setStages(kProcessed);
    impact = 600.0;
    accelSquared = 4000.0;
    EXPECT_EQ(frame(0.5).force, force) << "the crash-override stage is off";
}

TEST_F(ForcePipelineTest, StaleTelemetryDecaysTheDriversAndStopsTheCue)
{
    MsgSetParams cue;
    cue.setFloat(GEN_UNDERSTEER_GAIN, 1.0f).setFloat(GEN_UNDERSTEER_CONST, 2.0f);
    setParams(cue);
    brake = 0.8;
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(frame(0.3).cueApplied);
    const double level = pipeline->telemetryEffects().brakeLevel;
    ASSERT_GT(level, 0.7);

    // 100 ms without telemetry is still fresh; the 11th frame is stale.
    for (int i = 0; i < 10; ++i)
        frame(0.3, false);
    EXPECT_EQ(pipeline->telemetryEffects().brakeLevel, level);
    const ForceStageResult stale = frame(0.3, false);
    EXPECT_FALSE(stale.cueApplied);
    // The level stood still through the ten fresh frames, so this is a single 10 ms step of a
    // decay with a 120 ms time constant: a factor of about 0.92.
    EXPECT_NEAR(pipeline->telemetryEffects().brakeLevel, level * std::exp(-10.0 / 120.0), 1e-12);
    EXPECT_TRUE(pipeline->telemetryEffects().stale);
    EXPECT_FALSE(pipeline->analysis().valid()) << "a stale frame drops the held analysis";

    pipeline->setStaleTimeoutMs(5000);
    frame(0.3);
    EXPECT_TRUE(frame(0.3, false).cueApplied);
}

TEST_F(ForcePipelineTest, EqUpdatesInstallOnlyValidLayouts)
{
    EqUpdate topology;
    topology.kind = EqUpdateKind::Centres;
    topology.bandCount = topology.centreCount = topology.shapeCount = 3;
    topology.minFrequencyHz = 1.0;
    topology.maxFrequencyHz = 40.0;
    topology.cutAboveMax = true;
    const double centres[3] = {5.0, 10.0, 20.0};
    for (int i = 0; i < 3; ++i) {
        topology.centresHz[i] = centres[i];
        topology.q[i] = 0.707;
        // 30 dB is more than the EQ will apply, yet this layout is accepted below: an excessive
        // finite gain is limited, while a non-finite one refuses the whole update.
        topology.gainsDb[i] = 30.0;
    }

    // Each copy departs from the accepted layout in one respect, so its refusal can be put down to
    // that: centres 0.05 Hz apart, a Q of 9, two shapes for three bands, or a NaN gain.
    EqUpdate close = topology;
    close.centresHz[0] = 10.0;
    close.centresHz[1] = 10.05;
    EqUpdate badQ = topology;
    badQ.q[1] = 9.0;
    EqUpdate badCount = topology;
    badCount.shapeCount = 2;
    EqUpdate nanGain = topology;
    nanGain.gainsDb[2] = NAN;
    EqUpdate gainsOnly;
    gainsOnly.kind = EqUpdateKind::GainsOnly;
    // A gains-only update is refused here because no layout is installed yet; the same kind
    // succeeds once the topology is in. The checks after the loop make sure that refused updates
    // leave the upper frequency and the cut flag untouched.
    for (const EqUpdate& refused : {close, badQ, badCount, nanGain, gainsOnly})
        EXPECT_FALSE(pipeline->applyEqUpdate(refused));
    EXPECT_EQ(pipeline->eqUpperFrequencyHz(), ForcePipeline::kDefaultEqUpperFrequencyHz);
    EXPECT_FALSE(pipeline->tuning().eqCutMaxFreq);

    ASSERT_TRUE(pipeline->applyEqUpdate(topology));
    EXPECT_EQ(pipeline->eqUpperFrequencyHz(), 40.0);
    EXPECT_TRUE(pipeline->tuning().eqCutMaxFreq);
    EXPECT_EQ(pipeline->eq().bandCount(), 3);

    gainsOnly.gainsDb[0] = gainsOnly.gainsDb[1] = gainsOnly.gainsDb[2] = 3.0;
    EXPECT_TRUE(pipeline->applyEqUpdate(gainsOnly));
    gainsOnly.gainsDb[1] = INFINITY;
    EXPECT_FALSE(pipeline->applyEqUpdate(gainsOnly));
}

// Gains of 30 dB are held to 24: a full boost at every band reads +24 dB in the response.
TEST_F(ForcePipelineTest, EqGainsAreClamped)
{
    EqUpdate update;
    update.kind = EqUpdateKind::LogSpaced;
    update.bandCount = update.shapeCount = 2;
    update.minFrequencyHz = 1.0;
    update.maxFrequencyHz = 40.0;
    update.q[0] = update.q[1] = 0.707;
    update.gainsDb[0] = update.gainsDb[1] = 30.0;
    ASSERT_TRUE(pipeline->applyEqUpdate(update));
    for (int i = 0; i < 5; ++i)
        frame(0.0);
    EXPECT_NEAR(pipeline->eq().responseDb(5.0), 24.0, 0.5);
}

TEST_F(ForcePipelineTest, SteeringRateFollowsTheTelemetry)
{
    for (int i = 0; i < 3; ++i) {
        // These frames are built by hand because the fixture's frame method sets no steering.
        // Clock and sequence still have to advance together, so that consecutive samples lie one
        // period apart.
        nowNs += kPeriodNs;
        InputFrame f = telemetryFrame();
        f.telemetrySourceSequence = ++sequence;
        f.telemetry.steering = 0.01 * i;
        pipeline->processTelemetry(f);
    }
    const LatencyFeedForward& ff = pipeline->smoothing().feedForward;
    ASSERT_TRUE(ff.steeringRateValid());
    const double perMs = 0.01 / 10.0;
    const double a = 1.0 - std::exp(-10.0 / 20.0);
    // The first sample only sets the reference; two one-pole steps (20 ms) toward 0.001 per ms.
    EXPECT_NEAR(ff.steeringRate(), perMs * a * (2.0 - a), 1e-15);

    InputFrame discontinuous = telemetryFrame();
    discontinuous.telemetryDiscontinuity = true;
    pipeline->processTelemetry(discontinuous);
    // The reference ff still points at the live state, so this reads the value after the
    // discontinuity, which must drop the rate at once instead of letting it decay.
    EXPECT_EQ(ff.steeringRate(), 0.0);
}

TEST_F(ForcePipelineTest, FramesDoNotAllocate)
{
    MsgSetParams cue;
    cue.setFloat(GEN_UNDERSTEER_GAIN, 1.0f).setFloat(GEN_OVERSTEER_GAIN, 1.0f).setInt(GEN_UNDERSTEER_FEEL, 2);
    setParams(cue);
    EqUpdate update;
    update.kind = EqUpdateKind::LogSpaced;
    update.bandCount = update.shapeCount = 16;
    update.minFrequencyHz = 0.5;
    update.maxFrequencyHz = 45.0;
    for (int i = 0; i < 16; ++i) {
        update.q[i] = 0.707;
        update.gainsDb[i] = (i % 3) - 1.0;
    }
    ASSERT_TRUE(pipeline->applyEqUpdate(update));
    setStages(StageBits::kAll);
    pipeline->lutSlot(0) = FfbLut(std::vector<LutPoint>{{0.0, 0.0}, {0.5, 0.6}, {1.0, 1.0}});
    // Counting starts only after setup, since building the LUT's vector allocates; the frames
    // themselves must not.
    AllocationScope scope;
    // The inputs vary so that frames take different paths with all stages on: the brake is pressed
    // for 50 of every 200 frames, one impact arrives at frame 1500, every seventh frame lacks
    // telemetry, and the force keeps changing sign.
    for (int i = 0; i < 3000; ++i) {
        brake = i % 200 < 50 ? 0.7 : 0.0;
        impact = i == 1500 ? 800.0 : 0.0;
        frame(0.6 * std::sin(i * 0.05), i % 7 != 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
