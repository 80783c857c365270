/*
 * Checks the path from wheel telemetry to a steering force cue: slip angles, the understeer and
 * oversteer decision, the cue curve, pulsing, the envelopes and the learned grip limits. slipFrame
 * builds a sample from speed, front angle, rear angle and time. analyse() turns it into a record
 * that the analysis object keeps, and applyCue() later shapes a force from that held record.
 * Envelopes, pulse phase and learned values live on between calls, so the number and order of
 * steps decide the results. Tests that need a clean start build a new object for each case.
 */
#include "runtime/pipeline/under_oversteer_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "runtime/pipeline/cue_curve.h"
#include "runtime/pipeline/pulse_modulator.h"
#include "runtime/pipeline/slip_angles.h"
#include "slip_cue_fixture.h"
#include "support/numbers.h"

using namespace fp;
using slipcue::slipFrame;

namespace {


// With these values balance is (|rear| - |front|) / 4°, limited to ±1, and the cue is tanh(2 *
// balance). Front 3° and rear 1° give -0.5 and a magnitude of tanh(1), about 0.762, which many
// tests below reuse.
UnderOversteerConfig cueConfig()
{
    UnderOversteerConfig c;
    c.slipReferenceDeg = 4.0;
    c.understeerStrength = 1.0;
    c.understeerShape = 2.0;
    c.oversteerStrength = 1.0;
    c.oversteerShape = 2.0;
    // Smooth onset would subtract a dead zone of 0.15 and stretch the rest, so it stays off to
    // keep the expected values a plain tanh.
    c.understeerSmoothOnset = false;
    c.oversteerSmoothOnset = false;
    return c;
}

TEST(SlipAnglesTest, WheelsAtRestAndNearRest)
{
    InputFrame frame = slipFrame(30.0, 2.0, 2.0, 0);
    SlipAngles a = computeSlipAngles(frame.telemetry);
    EXPECT_TRUE(a.front.valid && a.rear.valid);
    EXPECT_NEAR(a.front.slip, 2.0, 1e-9);
    EXPECT_NEAR(a.rear.signedSlip, 2.0, 1e-9);

    // Rest: no wheel has an angle, so no axle is valid.
    frame = slipFrame(0.04, 30.0, 30.0, 0);
    a = computeSlipAngles(frame.telemetry);
    EXPECT_FALSE(a.front.valid || a.rear.valid);

    // Near rest the angle shrinks with the car's speed, never toward a false slide.
    frame = slipFrame(1.0, 20.0, 20.0, 0);
    frame.telemetry.wheels[0].tireLoad = NAN; // unknown load: measured, weighted by the fixed car
    a = computeSlipAngles(frame.telemetry);
    ASSERT_TRUE(a.front.valid);
    EXPECT_GT(a.front.slip, 0.0);
    // tanh(1) / tanh(2.78) is about 0.768, the factor for a wheel at 1 m/s.
    const double scale = std::tanh(1.0) / std::tanh(2.7777777777777777);
    // The forward part is raised by the gap between 2.78 m/s and the wheel's total speed of about
    // 1.064 m/s, which gives 2.714. The angle becomes atan(0.364 / 2.714), about 7.6°, and after
    // scaling the 20° slide reads as about 5.9°.
    const double plainDeg = std::atan2(1.0 * std::tan(20.0 * std::numbers::pi / 180.0),
                                       2.7777777777777777 - std::hypot(1.0, std::tan(20.0 * std::numbers::pi / 180.0))
                                           + 1.0)
        * 180.0 / std::numbers::pi;
    EXPECT_NEAR(a.front.slip, plainDeg * scale, 1e-9);

    frame = slipFrame(30.0, 2.0, 2.0, 0);
    // The two rear wheels drop out for different reasons, one for zero load and one for an unknown
    // ground speed. A zero load excludes a wheel, while the unknown load above did not.
    frame.telemetry.wheels[2].tireLoad = 0.0;
    frame.telemetry.wheels[3].longitudinalGroundVelocity = NAN;
    a = computeSlipAngles(frame.telemetry);
    EXPECT_TRUE(a.front.valid);
    EXPECT_FALSE(a.rear.valid);
}

// The slip rule at one sample: balance, state and cue for front and rear angles.
TEST(UnderOversteerAnalysisTest, SlipRuleBalance)
{
    struct Case
    {
        double front;
        double rear;
        double balance;
        SteerState state;
    };
    // Front 1° and rear 9° would give 8 / 4 = 2 and is limited to 1. Front 2° and rear 2.5° keep
    // their balance of 0.125, but that is too small to leave Neutral.
    const Case cases[] = {
        {2.0, 2.0, 0.0, SteerState::Neutral},    {1.0, 5.0, 1.0, SteerState::Oversteer},
        {1.0, 3.0, 0.5, SteerState::Oversteer},  {3.0, 1.0, -0.5, SteerState::Understeer},
        {2.0, 2.5, 0.125, SteerState::Neutral},  {1.0, 9.0, 1.0, SteerState::Oversteer},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps the result a matter of this one sample.
        UnderOversteerAnalysis analysis;
        const UnderOversteerRecord& r = analysis.analyse(slipFrame(30.0, c.front, c.rear, 0), {}, cueConfig(), 77);
        EXPECT_EQ(r.time, 77);
        EXPECT_NEAR(r.balance, c.balance, 1e-9) << c.front << " " << c.rear;
        EXPECT_EQ(r.state, c.state) << c.front << " " << c.rear;
        // The balance may be nonzero while the state is Neutral, but the magnitude may not.
        // Magnitude has no sign; signedCue carries the direction and is negative for understeer.
        EXPECT_EQ(r.magnitude != 0.0, c.state != SteerState::Neutral);
        const double expected = std::fabs(std::tanh(c.balance * 2.0));
        EXPECT_NEAR(r.magnitude, c.state != SteerState::Neutral ? expected : 0.0, 1e-9);
        EXPECT_EQ(r.signedCue < 0.0, c.state == SteerState::Understeer);
    }

    UnderOversteerAnalysis analysis;
    InputFrame oneAxle = slipFrame(30.0, 1.0, 5.0, 0);
    // With both rear wheels unloaded there is no rear angle to compare. The same angles with load
    // would be full oversteer, so the zero balance shows that a missing axle is not taken as 0° of
    // slip.
    oneAxle.telemetry.wheels[2].tireLoad = oneAxle.telemetry.wheels[3].tireLoad = 0.0;
    const UnderOversteerRecord& r = analysis.analyse(oneAxle, {}, cueConfig(), 0);
    EXPECT_EQ(r.balance, 0.0);
    EXPECT_EQ(r.rearValid, 0);
    EXPECT_EQ(r.state, SteerState::Neutral);
    EXPECT_FALSE(analysis.slipRuleValid());
}

TEST(UnderOversteerAnalysisTest, SpeedFloorAndRamp)
{
    struct Case
    {
        double speed;
        double rampKmh;
        double share; // of the full cue
    };
    // Below 5 m/s there is no cue. From there the share rises linearly to the ramp speed: 72 km/h
    // is 20 m/s, so 12.5 m/s gives (12.5 - 5) / (20 - 5) = 0.5. A ramp of 18 km/h ends right at
    // the floor and therefore has no effect.
    const Case cases[] = {
        {4.99, 0.0, 0.0}, {5.0, 0.0, 1.0},   {5.0, 18.0, 1.0},  {40.0, 18.0, 1.0},
        {5.0, 72.0, 0.0}, {12.5, 72.0, 0.5}, {20.0, 72.0, 1.0}, {30.0, 72.0, 1.0},
    };
    for (const Case& c : cases) {
        UnderOversteerConfig config = cueConfig();
        config.speedRampMps = c.rampKmh / 3.6;
        UnderOversteerAnalysis analysis;
        const UnderOversteerRecord& r = analysis.analyse(slipFrame(c.speed, 3.0, 1.0, 0), {}, config, 0);
        EXPECT_NEAR(r.magnitude, std::tanh(0.5 * 2.0) * c.share, 1e-9) << c.speed << " " << c.rampKmh;
    }
}

TEST(UnderOversteerAnalysisTest, CueCurveOnset)
{
    EXPECT_EQ(cueCurve(0.15, 1.0, 3.0, true), 0.0);
    EXPECT_EQ(cueCurve(-0.15, 1.0, 3.0, true), 0.0);
    // Without smooth onset the curve is tanh(value * shape) * strength, here with 0.15 * 3 = 0.45.
    EXPECT_DOUBLE_EQ(cueCurve(0.15, 0.8, 3.0, false), std::tanh(0.45) * 0.8);
    EXPECT_DOUBLE_EQ(cueCurve(1.0, 0.8, 3.0, true), std::tanh(3.0) * 0.8);
    // Smooth onset maps 0.15 to 1 onto 0 to 1 and keeps the sign: (0.575 - 0.15) / 0.85 = 0.5,
    // times shape 2 gives 1.
    EXPECT_DOUBLE_EQ(cueCurve(-0.575, 1.0, 2.0, true), std::tanh(-1.0));
}

// The direction of the push and how it fades when the driver already countersteers.
TEST(UnderOversteerAnalysisTest, CountersteerFactor)
{
    struct Case
    {
        double front;
        double rear;
        double factor;
    };
    // The sign follows the rear slip. Only a front angle of the opposite sign weakens the push:
    // -0.25° is halfway through the fade and -1° is past its end, while +1° changes nothing.
    const Case cases[] = {
        {0.0, 5.0, 1.0},   {0.0, -5.0, -1.0},  {-0.25, 5.0, 1.0 - smoothstep(0.5)},
        {-1.0, 5.0, 0.0},  {1.0, 5.0, 1.0},
    };
    for (const Case& c : cases) {
        UnderOversteerAnalysis analysis;
        UnderOversteerConfig config = cueConfig();
        config.slipReferenceDeg = 4.0; // full factor from 0.6° of rear slip
        const UnderOversteerRecord& r = analysis.analyse(slipFrame(30.0, c.front, c.rear, 0), {}, config, 0);
        ASSERT_EQ(r.state, SteerState::Oversteer) << c.front << " " << c.rear;
        EXPECT_NEAR(r.countersteerFactor, c.factor, 1e-9) << c.front << " " << c.rear;
    }
}

TEST(PulseModulatorTest, PeriodsFollowRateAndIntensity)
{
    struct Case
    {
        double rateHz;
        double intensity;
        int32_t period;
    };
    // The period is counted in samples and is even, so both halves have equal length. At 100 Hz,
    // 24 samples are about 4.2 Hz and 8 samples are 12.5 Hz. Intensities up to 0.15 give the
    // slowest pulse, and the sign of the intensity does not matter.
    const Case cases[] = {
        {100.0, 0.0, 24}, {100.0, 0.15, 24}, {100.0, 1.0, 8},  {100.0, -1.0, 8},
        {400.0, 0.15, 100}, {400.0, 1.0, 24}, {200.0, 1.0, 12}, {200.0, 0.15, 50},
    };
    for (const Case& c : cases) {
        PulseModulator pulse;
        pulse.gain(1, 0.5, false, c.intensity, 1.0 / c.rateHz);
        EXPECT_EQ(pulse.periodSamples, c.period) << c.rateHz << " " << c.intensity;
    }
    // One object takes the four calls below. Each must return a gain of 1 without starting a
    // pulse, so the period is still 0 at the end.
    PulseModulator pulse;
    EXPECT_EQ(pulse.gain(0, 0.5, false, 1.0, 0.01), 1.0) << "smooth feel";
    EXPECT_EQ(pulse.gain(2, 0.0, false, 1.0, 0.01), 1.0) << "no depth";
    // Sample rates of 39 Hz here and 10001 Hz next lie outside the range in which the modulator
    // pulses.
    EXPECT_EQ(pulse.gain(2, 0.5, false, 1.0, 1.0 / 39.0), 1.0);
    EXPECT_EQ(pulse.gain(2, 0.5, false, 1.0, 1.0 / 10001.0), 1.0);
    EXPECT_EQ(pulse.periodSamples, 0);
}

TEST(PulseModulatorTest, SquareAtHundredHertz)
{
    for (const bool bipolar : {false, true}) {
        PulseModulator pulse;
        std::vector<double> gains;
        // Intensity 0.1 gives the slowest pulse, 24 samples at 100 Hz, so 48 calls cover two whole
        // periods, beginning with the strong half.
        for (int i = 0; i < 48; ++i)
            gains.push_back(pulse.gain(2, 0.3, bipolar, 0.1, 0.01));
        for (int i = 0; i < 48; ++i) {
            const bool on = i % 24 < 12;
            // Depth 0.3 lowers the weak half to 0.7 in both modes. Bipolar also lifts the strong
            // half to 1.3, so the mean gain stays at 1.
            const double expected = on ? (bipolar ? 1.3 : 1.0) : 0.7;
            EXPECT_NEAR(gains[static_cast<size_t>(i)], expected, 1e-12) << i << " bipolar " << bipolar;
        }
    }
}

// Each test gets its own config and analysis, so changed settings do not leak. Within a test the
// analysis is shared by the step() calls, which is how envelopes build up.
class SlipCueTest : public ::testing::Test
{
protected:
    // Analyses a sample at time ms and shapes force q 1 ms later (dt 10 ms).
    SlipCueResult step(int64_t ms, double front, double rear, double q)
    {
        analysis.analyse(slipFrame(30.0, front, rear, ms * kMs), {}, config, ms * kMs);
        // The time step is a fixed 10 ms whatever ms says, so envelopes advance per call. The time
        // stamps serve to judge the age of the held analysis.
        return analysis.applyCue({(ms + 1) * kMs, 0, false}, 0.01, q, config);
    }

    UnderOversteerConfig config = cueConfig();
    UnderOversteerAnalysis analysis;
};

TEST_F(SlipCueTest, UndersteerEnvelopeFollowsWithinFiftyMs)
{
    config.understeerLightens = true;
    const double magnitude = std::tanh(0.5 * 2.0);
    std::vector<double> levels;
    for (int i = 0; i < 8; ++i) {
        step(i * 10, 3.0, 1.0, 0.5);
        levels.push_back(analysis.envelopes().understeerLighten);
    }
    // The envelope climbs by 0.2 per 10 ms step and stops at the target: 0.2, 0.4, 0.6, then 0.762
    // instead of 0.8.
    EXPECT_NEAR(levels[0], 0.2, 1e-12);
    EXPECT_NEAR(levels[2], 0.6, 1e-12);
    EXPECT_NEAR(levels[3], magnitude, 1e-12) << "a cue below full scale arrives sooner";
    EXPECT_NEAR(levels[7], magnitude, 1e-12);
    const SlipCueResult r = step(80, 3.0, 1.0, 0.5);
    // A full cue is worth 0.2 of force, so 0.5 becomes about 0.348.
    EXPECT_NEAR(r.force, 0.5 - magnitude * 0.2, 1e-12);
    EXPECT_EQ(r.countersteer, 0.0);

    // Never across zero.
    EXPECT_EQ(step(90, 3.0, 1.0, 0.05).force, 0.0);
    EXPECT_EQ(step(100, 3.0, 1.0, -0.08).force, -0.0);
}

TEST_F(SlipCueTest, SmallForcesAreLightenedLess)
{
    config.understeerLightens = true;
    // A weak cue keeps the cut at about 0.03, below the 0.05 force, so the limit at zero does not
    // hide the scaling.
    config.understeerStrength = 0.2;
    for (int i = 0; i < 5; ++i)
        step(i * 10, 3.0, 1.0, 0.5);
    const double cut = std::tanh(1.0) * 0.2 * 0.2;
    // A force of 0.05 gets half the cut, while -0.3 below gets the whole cut toward zero.
    EXPECT_NEAR(step(50, 3.0, 1.0, 0.05).force, 0.05 - cut * 0.5, 1e-12);
    EXPECT_NEAR(step(60, 3.0, 1.0, -0.3).force, -0.3 + cut, 1e-12);
}

TEST_F(SlipCueTest, HeavierUndersteerAddsInTheForceDirection)
{
    for (int i = 0; i < 10; ++i)
        step(i * 10, 3.0, 1.0, -0.4);
    const double magnitude = std::tanh(1.0);
    // Without lightening, the cue moves the force away from zero: -0.4 becomes about -0.552. A
    // zero force has no direction of its own, so the next check fixes the sign as positive.
    EXPECT_NEAR(step(100, 3.0, 1.0, -0.4).force, -0.4 - magnitude * 0.2, 1e-12);
    EXPECT_NEAR(step(110, 3.0, 1.0, 0.0).force, magnitude * 0.2, 1e-12) << "positive for a zero force";
}

TEST_F(SlipCueTest, CountersteerPushStaysWithinFullScale)
{
    config.oversteerStrength = 5.0;
    // Front 0° means no countersteering, so the push is not faded. Twenty steps let the envelope
    // settle, which the cases below need because they reuse one push value.
    for (int i = 0; i < 20; ++i)
        step(i * 10, 0.0, 5.0, 0.0);
    const double push = analysis.envelopes().countersteerPush * 0.2;
    ASSERT_GT(push, 0.5);
    struct Case
    {
        double q;
        double force;
    };
    // The push may fill the force up to 1 but not beyond: 0.9 gains just 0.1. A force of 1.3 that
    // is already past full scale is left as it is, not cut back. Against a negative force the
    // whole push applies.
    for (const Case c : {Case{0.0, push}, {0.9, 1.0}, {1.0, 1.0}, {1.3, 1.3}, {-1.3, -1.3 + push}, {-0.2, -0.2 + push}}) {
        const SlipCueResult r = step(100, 0.0, 5.0, c.q);
        EXPECT_NEAR(r.force, c.force, 1e-12) << c.q;
        // The reported countersteer part is what was really added after limiting, not the wanted
        // push.
        EXPECT_NEAR(r.countersteer, r.force - c.q, 1e-12);
    }
    // The other way round for a slide to the other side.
    for (int i = 0; i < 20; ++i)
        step(300 + i * 10, 0.0, -5.0, 0.0);
    // Mirrored, -0.9 has room for just -0.1 more, and -1.5 in the next check is already past full
    // scale and stays unchanged.
    EXPECT_NEAR(step(500, 0.0, -5.0, -0.9).force, -1.0, 1e-12);
    EXPECT_NEAR(step(510, 0.0, -5.0, -1.5).force, -1.5, 1e-12);
}

TEST_F(SlipCueTest, OldOrMissingAnalysisGivesNoCue)
{
    config.understeerLightens = true;
    for (int i = 0; i < 10; ++i)
        step(i * 10, 3.0, 1.0, 0.5);
    ASSERT_GT(analysis.envelopes().understeerLighten, 0.0);
    // The force sample arrives more than 30 ms after the last analysed telemetry.
    SlipCueResult r = analysis.applyCue({90 * kMs + 31 * kMs, 0, false}, 0.01, 0.5, config);
    EXPECT_EQ(r.force, 0.5);
    EXPECT_EQ(analysis.envelopes(), SlipCueEnvelopes{});
    // The time stamp is fresh this time, so the zero time step is the reason the force passes
    // unchanged.
    r = analysis.applyCue({90 * kMs, 0, false}, 0.0, 0.5, config);
    EXPECT_EQ(r.force, 0.5) << "no time step";

    step(200, 3.0, 1.0, 0.5);
    analysis.resetCue();
    EXPECT_FALSE(analysis.valid());
    EXPECT_EQ(analysis.cueValues(), SlipCueValues{});
    // The first step after the reset brings the envelope to 0.2 again, and 0.2 of that is taken
    // off: 0.5 becomes 0.46.
    EXPECT_NEAR(step(210, 3.0, 1.0, 0.5).force, 0.5 - 0.2 * 0.2, 1e-12) << "the cue starts again from zero";
}

TEST_F(SlipCueTest, PulsedCueAtHundredHertz)
{
    config.understeerLightens = true;
    config.understeerFeel = 2;
    config.understeerPulseWeight = 0.5;
    // The envelope must be at its target before counting, or the forces would match neither of the
    // two expected levels.
    for (int i = 0; i < 10; ++i)
        step(i * 10, 3.0, 1.0, 0.5);
    const double magnitude = std::tanh(1.0);
    // intensity 0.5: (0.5 - 0.15) / 0.85 of the way from 4 Hz to 12.5 Hz.
    const double pulseHz = 4.0 + 8.5 * (0.35 / 0.85);
    // pulseHz is 7.5 here, so a half period is 6.67 samples, rounded to 7, and the whole period is
    // 14.
    const int period = 2 * static_cast<int>(std::lround(100.0 / (2.0 * pulseHz)));
    int full = 0;
    int half = 0;
    for (int i = 0; i < 4 * period; ++i) {
        const double f = step(100 + i * 10, 3.0, 1.0, 0.5).force;
        // The strong half has the whole cue, a force of about 0.348. Pulse weight 0.5 halves the
        // cue in the weak half, which gives about 0.424.
        if (std::fabs(f - (0.5 - magnitude * 0.2)) < 1e-9)
            ++full;
        else if (std::fabs(f - (0.5 - magnitude * 0.1)) < 1e-9)
            ++half;
    }
    // Four periods should hold about 28 samples of each level. Asking for more than 14 leaves the
    // test independent of the phase at which counting starts.
    EXPECT_GT(full, period);
    EXPECT_GT(half, period);
}

TEST_F(SlipCueTest, ChangeCodesAndGlitches)
{
    step(0, 3.0, 1.0, 0.5);
    ASSERT_TRUE(analysis.valid());
    ContinuityVerdict change;
    change.change = TelemetryChange::VehicleOrCircuit;
    const uint64_t before = analysis.changeCounter();
    // The sample that reports the change is itself usable, so after the reset it is analysed at
    // once and the result is valid again.
    analysis.analyse(slipFrame(30.0, 3.0, 1.0, 10 * kMs), change, config, 0);
    EXPECT_GE(analysis.changeCounter(), before + 2) << "reset, then a fresh analysis";
    EXPECT_TRUE(analysis.valid());

    ContinuityVerdict late;
    late.late = true;
    InputFrame noTelemetry;
    // Without telemetry nothing can replace the analysis that is dropped.
    noTelemetry.hasTelemetry = false;
    analysis.analyse(noTelemetry, late, config, 0);
    EXPECT_FALSE(analysis.valid()) << "a late sample drops the held analysis";
}

// A car that corners at 30 m/s for three seconds in the linear range, then for sixteen seconds
// with its slip angle sweeping from 0.4° to 10° and back, teaches the learner where the grip ends; from then on the learned rule decides, even
// where the slip rule sees only a small difference between the axles.
TEST(GripLearnerTest, LearnedRuleTakesOverAfterASecond)
{
    constexpr double kPeriodS = 0.01;
    constexpr double kSpeed = 30.0;
    constexpr double kPeakDeg = 2.0; // the tyre: force ∝ tanh(slip / 2°)
    constexpr double kYawGain = 0.2;
    UnderOversteerConfig config = cueConfig();
    // Ten times the usual reference makes the slip rule nearly blind, so the oversteer found at
    // the end must come from the learned rule.
    config.slipReferenceDeg = 40.0;
    UnderOversteerAnalysis analysis;

    auto corner = [&](double frontDeg, double rearDeg, int64_t n) {
        // Samples are 10 ms apart, and n must keep rising across the phases so that time never
        // runs backward.
        InputFrame f = slipFrame(kSpeed, -frontDeg, -rearDeg, n * 10 * kMs, kPeriodS);
        const double slip = 0.5 * (frontDeg + rearDeg);
        f.telemetry.lateralAccel = 15.0 * std::tanh(slip / kPeakDeg);
        f.telemetry.steering = 0.1;
        // Yaw rate is gain * steering * speed = 0.2 * 0.1 * 30 = 0.6, which lets the learner
        // recover the gain of 0.2 almost exactly.
        f.telemetry.yawRate = kYawGain * 0.1 * kSpeed;
        return f;
    };
    int64_t n = 0;
    std::vector<double> progress;
    for (; n < 300; ++n) { // the linear range first
        // Three ramps from 0.4° to about 1.2° stay where force still grows nearly in proportion to
        // slip, which teaches the stiffness before the limit is reached.
        const double slip = 0.4 + 0.008 * static_cast<double>(n % 100);
        analysis.analyse(corner(slip, slip, n), {}, config, n);
        progress.push_back(analysis.learningProgress());
    }
    for (int sweep = 0; sweep < 2; ++sweep) {
        for (int i = 0; i <= 800; ++i, ++n) {
            // Rises from 0.4° at i = 0 to 10° at i = 400 and returns to 0.4° at i = 800. Both
            // axles get the same angle, so their learned limits should agree.
            const double slip = 0.4 + 9.6 * (i <= 400 ? i : 800 - i) / 400.0;
            analysis.analyse(corner(slip, slip, n), {}, config, n);
            progress.push_back(analysis.learningProgress());
        }
    }
    const GripLearner& learner = analysis.learner();
    ASSERT_TRUE(learner.front().stiffnessKnown());
    ASSERT_TRUE(learner.rear().stiffnessKnown());
    ASSERT_TRUE(learner.detector().gainKnown());
    EXPECT_NEAR(learner.detector().yawGain(), kYawGain, 1e-9);
    EXPECT_EQ(learner.frontShare(), kFallbackFrontShare) << "no straight-line sample to learn the load share from";
    ASSERT_TRUE(learner.front().angle60Known() && learner.front().angle25Known());
    EXPECT_LT(learner.front().angle60Deg(), learner.front().angle25Deg());
    EXPECT_NEAR(learner.rear().angle60Deg(), learner.front().angle60Deg(), 0.05);
    EXPECT_GT(learner.front().angle60Deg(), 2.0);
    EXPECT_LT(learner.front().angle60Deg(), 4.5);

    // Progress counts seconds of valid learning: 0.01 per sample, full after a second.
    const auto firstValid = std::find_if(progress.begin(), progress.end(), [](double p) { return p > 0.0; });
    ASSERT_NE(firstValid, progress.end());
    EXPECT_NEAR(*firstValid, 0.01, 1e-12);
    EXPECT_NEAR(*(firstValid + 49), 0.5, 1e-9);
    // One entry beyond the hundredth valid sample, where progress has stopped at exactly 1.
    EXPECT_EQ(*(firstValid + 100), 1.0);

    // Rear well past its limit, front within its linear range: the slip rule (reference 40°)
    // sees no oversteer, the learned rule does.
    const double rearDeg = learner.rear().angle60Deg() + 2.5;
    const UnderOversteerRecord& r = analysis.analyse(corner(1.0, rearDeg, n), {}, config, n);
    EXPECT_LT(r.balance, 0.15 + 1e-9);
    EXPECT_EQ(r.state, SteerState::Oversteer);
    // The expected value is about 0.203: 0.0625 scaled into the range above 0.15.
    EXPECT_NEAR(r.intensity, 1.0 / 16.0 * 0.85 + 0.15, 1e-9) << "P = 1 with a = 8";

    // A new car forgets what was learned.
    ContinuityVerdict change;
    change.change = TelemetryChange::VehicleOrCircuit;
    // The same call carries a usable cornering sample, yet the stiffness is unknown afterwards and
    // progress is back at zero, so a single sample does not restore what was learned.
    analysis.analyse(corner(1.0, rearDeg, n + 1), change, config, n + 1);
    EXPECT_FALSE(analysis.learner().front().stiffnessKnown());
    EXPECT_EQ(analysis.learningProgress(), 0.0);
}

} // namespace
