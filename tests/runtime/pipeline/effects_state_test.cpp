#include "runtime/pipeline/effects_state.h"
#include "runtime/pipeline/one_pole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One effects state with the processor's neighbours: fresh telemetry, effect strengths that
// leave the force alone unless a test changes them.
struct EffectsRig
{
    EffectsRig()
    {
        telemetry.stale = false;
        tuning.absStrength = 100;
        tuning.curbStrength = 100;
        tuning.flatCurbStrength = 100;
    }

    double step(double f, double b, double dtS = 0.01)
    {
        return fp::applyExtraEffects(effects, f, b, dtS, telemetry, flags, tuning, processingOff);
    }

    // A front wheel locked as far as it goes, seen in fresh wheel data.
    void lockFrontWheel(double lockupStrength)
    {
        tuning.lockupStrength = lockupStrength;
        telemetry.lockDataMissing = false;
        telemetry.frontLockSeen = true;
        telemetry.lockLevel = 1.0;
    }

    // Runs frames until every settings ramp has settled.
    void settle(double f, double b, double dtS = 0.01)
    {
        for (int i = 0; i < 40; ++i)
            step(f, b, dtS);
    }

    fp::EffectsState effects;
    fp::TelemetryEffectState telemetry;
    fp::MathTuning tuning;
    fp::FrameFlags flags;
    bool processingOff = false;
};

TEST(ExtraEffects, WithoutEventsTheSmoothedForcePasses)
{
    EffectsRig rig;
    rig.tuning.absStrength = 30;
    rig.tuning.curbStrength = 180;
    for (double f : {0.1, 0.5, -0.2})
        EXPECT_EQ(rig.step(f, 0.9), f);
}

TEST(ExtraEffects, AbsAtFullStrengthHandsOverToTheRawForce)
{
    EffectsRig rig;
    rig.settle(0.2, 0.6);
    rig.telemetry.absActive = true;
    // The envelope rises over 20 ms; the ABS filter is the identity.
    EXPECT_DOUBLE_EQ(rig.step(0.2, 0.6), 0.4);
    EXPECT_DOUBLE_EQ(rig.step(0.2, 0.6), 0.6);
    EXPECT_DOUBLE_EQ(rig.step(0.3, -0.1), -0.1);
}

TEST(ExtraEffects, AbsAtZeroGivesTheRawForceFilteredWithRowZero)
{
    EffectsRig rig;
    rig.tuning.absStrength = 0;
    rig.telemetry.absActive = true;
    fp::AbsKernelFilter reference;
    reference.setSetting(0);
    for (int i = 0; i < 60; ++i) {
        const double b = 0.5 * std::sin(0.4 * i);
        const double h = reference.process(b, 10.0);
        const double out = rig.step(0.0, b);
        if (i >= 5) { // envelope and ABS-on ramp settled
            EXPECT_NEAR(out, h, 1e-15) << i;
        }
    }
}

TEST(ExtraEffects, AbsPulseHolds50MsThenFadesOver20Ms)
{
    EffectsRig rig;
    rig.settle(0.0, 0.0, 0.0025);
    rig.telemetry.absActive = true;
    rig.step(0.0, 0.0, 0.0025);
    rig.telemetry.absActive = false;
    std::vector<double> levels{rig.effects.absEnvelope.level.value()};
    for (int frame = 1; frame < 30; ++frame) {
        rig.step(0.0, 0.0, 0.0025);
        levels.push_back(rig.effects.absEnvelope.level.value());
    }
    EXPECT_DOUBLE_EQ(levels[0], 0.125);
    EXPECT_EQ(levels[7], 1.0);  // up after 20 ms
    EXPECT_EQ(levels[19], 1.0); // held until 50 ms after the last report
    EXPECT_DOUBLE_EQ(levels[20], 0.875);
    EXPECT_GT(levels[26], 0.0);
    EXPECT_EQ(levels[27], 0.0); // down 20 ms later
}

TEST(ExtraEffects, CurbBoostAddsHighFrequencyContentWithoutFlippingTheForce)
{
    EffectsRig rig;
    rig.tuning.curbStrength = 200;
    rig.telemetry.onCurb = true;
    rig.settle(0.0, 0.3);
    EXPECT_DOUBLE_EQ(rig.step(0.0, 0.3), 0.3); // steady force: no high-frequency content

    double lowPass = 0.3;
    lowPass += (0.5 - lowPass) * fp::onePoleAlpha(10.0, 15.0);
    EXPECT_DOUBLE_EQ(rig.step(0.0, 0.5), 0.5 + 1.784232819855022 * (0.5 - lowPass));
    // A drop to a small force would push the boosted force below zero: it stops at zero.
    EXPECT_EQ(rig.step(0.0, 0.05), 0.0);
    EXPECT_EQ(rig.effects.curbFilter.setting(), 100.0); // above 100 the filter is the identity
}

TEST(ExtraEffects, LockUpScalesTheForceByUpToHalf)
{
    struct Case
    {
        double strength;
        double factor;
    };
    for (const Case& c : {Case{0, 0.5}, Case{200, 1.5}, Case{100, 1.0}, Case{50, 0.75}}) {
        SCOPED_TRACE(c.strength);
        EffectsRig rig;
        rig.lockFrontWheel(c.strength);
        rig.settle(0.4, 0.4);
        EXPECT_DOUBLE_EQ(rig.step(0.4, 0.4), 0.4 * c.factor);
        EXPECT_DOUBLE_EQ(rig.effects.lockDip, 1.0 - c.factor);
    }
}

TEST(ExtraEffects, LockUpNeedsProcessingTheStageAndClearWheels)
{
    auto run = [](auto&& setUp) {
        EffectsRig rig;
        rig.lockFrontWheel(0);
        setUp(rig);
        rig.settle(0.4, 0.4);
        return rig.effects.lockDip;
    };
    EXPECT_EQ(run([](EffectsRig&) {}), 0.5);
    EXPECT_EQ(run([](EffectsRig& r) { r.tuning.lockupEnabled = false; }), 0.0);
    EXPECT_EQ(run([](EffectsRig& r) { r.processingOff = true; }), 0.0);
    EXPECT_EQ(run([](EffectsRig& r) { r.flags.effectsOff = true; }), 0.0);
    EXPECT_EQ(run([](EffectsRig& r) { r.telemetry.lockDataMissing = true; }), 0.0);
    EXPECT_EQ(run([](EffectsRig& r) { r.telemetry.onFlatCurb = true; }), 0.0);
}

TEST(ExtraEffects, WithoutFreshWheelDataTheLockUpOnlyFades)
{
    EffectsRig rig;
    rig.lockFrontWheel(0);
    rig.settle(0.4, 0.4);
    ASSERT_EQ(rig.effects.lockup.value(), 0.5);

    rig.flags.stale = true; // no fresh lock data from here on
    rig.tuning.lockupStrength = 50;
    rig.settle(0.4, 0.4);
    EXPECT_EQ(rig.effects.lockup.value(), 0.25); // shrinking is allowed
    rig.tuning.lockupStrength = 0;
    rig.settle(0.4, 0.4);
    EXPECT_EQ(rig.effects.lockup.value(), 0.25); // growing is not
    EXPECT_EQ(rig.effects.lockup.target(), 0.5);
    rig.tuning.lockupStrength = 200; // the other direction: only toward zero
    rig.settle(0.4, 0.4);
    EXPECT_EQ(rig.effects.lockup.value(), 0.0);
}

TEST(ExtraEffects, DiscontinuityFreezesEnvelopesAndPausesTheLockUp)
{
    EffectsRig rig;
    rig.lockFrontWheel(0);
    rig.settle(0.4, 0.4);
    rig.telemetry.absActive = true;
    rig.step(0.4, 0.4);
    const double envelope = rig.effects.absEnvelope.level.value();
    ASSERT_EQ(envelope, 0.5);

    rig.flags.discontinuity = true;
    rig.step(0.4, 0.4);
    EXPECT_EQ(rig.effects.absEnvelope.level.value(), envelope);
    EXPECT_TRUE(rig.effects.discontinuityMark);
    rig.flags.discontinuity = false;
    for (int i = 0; i < 20; ++i)
        rig.step(0.4, 0.4);
    EXPECT_EQ(rig.effects.discontinuityHoldMs, 0.0);
    EXPECT_EQ(rig.effects.lockup.value(), 0.0); // still off: the mark waits for usable telemetry
    rig.effects.discontinuityMark = false;
    rig.settle(0.4, 0.4);
    EXPECT_EQ(rig.effects.lockup.value(), 0.5);
}

TEST(ExtraEffects, StageOffFadesBackToTheSmoothedForce)
{
    EffectsRig rig;
    rig.tuning.absStrength = 0;
    rig.telemetry.absActive = true;
    rig.settle(0.1, 0.7);
    EXPECT_NE(rig.step(0.1, 0.7), 0.1);
    rig.flags.effectsOff = true;
    rig.settle(0.1, 0.7);
    EXPECT_EQ(rig.step(0.1, 0.7), 0.1);
    EXPECT_FALSE(rig.effects.isSounding());
}

TEST(ExtraEffects, NonFiniteInputsRepeatTheLastOutput)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EffectsRig rig;
    const double last = rig.step(0.25, 0.3);
    EXPECT_EQ(rig.step(nan, 0.3), last);
    EXPECT_EQ(rig.step(0.2, std::numeric_limits<double>::infinity()), last);
    EXPECT_EQ(rig.step(0.2, 0.3, 0.0), last);
    EXPECT_EQ(rig.step(0.2, 0.3, nan), last);
}

TEST(ExtraEffects, SoundsWhileAStrengthDiffersOrAFilterStillBlends)
{
    EffectsRig rig;
    rig.settle(0.0, 0.0);
    EXPECT_FALSE(rig.effects.isSounding());
    rig.tuning.curbStrength = 120;
    rig.step(0.0, 0.0);
    EXPECT_TRUE(rig.effects.isSounding());
    rig.tuning.curbStrength = 100;
    rig.settle(0.0, 0.0);
    EXPECT_FALSE(rig.effects.isSounding());
    rig.tuning.curbEnabled = false; // the curb-on ramp falls while the filter is the identity
    rig.step(0.0, 0.0);
    EXPECT_FALSE(rig.effects.isSounding());

    // ABS back to 100 from 50: the kernel blends for 300 ms while ABS is on.
    rig.tuning.absStrength = 50;
    rig.settle(0.0, 0.0);
    rig.tuning.absStrength = 100;
    for (int i = 0; i < 10; ++i)
        rig.step(0.0, 0.0);
    EXPECT_EQ(rig.effects.absReduction.value(), 0.0);
    EXPECT_TRUE(rig.effects.isSounding());
    for (int i = 0; i < 20; ++i)
        rig.step(0.0, 0.0);
    EXPECT_FALSE(rig.effects.isSounding());
}

TEST(ExtraEffects, AttachingABlockTakesItsKernelsAndBoostGain)
{
    auto blocks = std::make_unique<fp::KernelBlock[]>(2);
    ASSERT_TRUE(fp::buildKernelBlock(blocks[0], 2'500'000));
    ASSERT_TRUE(fp::buildKernelBlock(blocks[1], 5'000'000));
    EffectsRig rig;
    rig.tuning.curbStrength = 40;
    rig.telemetry.absActive = true;
    rig.settle(0.2, 0.3);
    ASSERT_GT(rig.effects.absEnvelope.level.value(), 0.0);

    rig.effects.attachBlock(&blocks[0]);
    EXPECT_EQ(rig.effects.block, &blocks[0]);
    EXPECT_EQ(rig.effects.boostGain, blocks[0].emphasisGain);
    EXPECT_EQ(rig.effects.absFilter.tapCount(), 61u);
    EXPECT_EQ(rig.effects.curbFilter.tapCount(), 93u);
    EXPECT_EQ(rig.effects.curbFilter.liveTaps()[5], blocks[0].kernels24[40][5]); // at once, no blend
    EXPECT_FALSE(rig.effects.initialised);
    EXPECT_EQ(rig.effects.absEnvelope.level.value(), 0.0);

    // A block whose 16-tap rows do not fit stays away from the ABS filter only.
    blocks[1].taps16 = 65;
    rig.effects.attachBlock(&blocks[1]);
    EXPECT_EQ(rig.effects.absFilter.block(), &blocks[0]);
    EXPECT_EQ(rig.effects.curbFilter.block(), &blocks[1]);
}

} // namespace
