/*
 * Checks the smoothing of the force signal from its parts up to the whole: the one-pole step,
 * OefSmoother, AdaptiveNoiseFilter with a smoother of its own, LatencyFeedForward, and
 * SmoothingStage, which joins them. Many expected values come from a second smoother or a plain
 * formula run beside the code under test, so both must see the same samples in the same order. The
 * adaptive filter and the stage take the period in seconds, the feed-forward and the one-pole
 * functions in milliseconds. Rates are configured before the first sample, because window lengths
 * and coefficients depend on them.
 */
#include "runtime/core/gen_param_types.h"
#include "runtime/pipeline/one_pole.h"
#include "runtime/pipeline/smoothing_stage.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {


TEST(SmoothnessParameters, InterpolatesTheTableAndClampsItsInput)
{
    struct Case
    {
        double smoothness;
        fp::SmootherSettings expected;
    };
    // Inputs above 100 give the row for 100, and negative ones the row for 0. NaN also gives the
    // row for 0 here, whereas SmoothingStage::setSmoothness() refuses it and keeps its settings.
    const Case cases[] = {
        {0, {8, 0.125, 0.25}},     {50, {36, 0.5, 0.25}},      {55, {40, 0.5, 0.25}},
        {85, {67, 0.4375, 0.5}},   {100, {84, 0.375, 0.75}},   {120, {84, 0.375, 0.75}},
        {-5, {8, 0.125, 0.25}},    {kNaN, {8, 0.125, 0.25}},   {95, {77, 0.375, 0.625}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smoothness);
        const fp::SmootherSettings s = fp::smoothnessParameters(c.smoothness);
        EXPECT_DOUBLE_EQ(s.timeConstantMs, c.expected.timeConstantMs);
        EXPECT_DOUBLE_EQ(s.anticipation, c.expected.anticipation);
        EXPECT_DOUBLE_EQ(s.grain, c.expected.grain);
    }
}

// Once the rate is set the ramped values already equal the settings, so a smoother from here
// starts without a ramp. SmoothnessStepRampsInEqualStepsOver50Ms relies on this for its starting
// coefficient.
fp::OefSmoother smootherAt(double rateHz, double smoothness)
{
    fp::OefSmoother s;
    s.setParameters(fp::smoothnessParameters(smoothness));
    s.setRate(rateHz);
    return s;
}

// A kept coefficient is worked out again whenever the period or the time constant changes, and
// steps exactly as the plain functions do.
TEST(OnePoleCoefficient, StepsAsThePlainStepAcrossChangesOfPeriodAndTimeConstant)
{
    struct Step
    {
        double dt;
        double tau;
    };
    // The repeated first pair exercises the reuse of a kept coefficient. The next two change only
    // the period, then only the time constant. The zero, negative and NaN entries check the
    // special cases, and the valid pairs after them check that nothing from those cases is left in
    // the kept coefficient.
    const Step steps[] = {{2.5, 20.0}, {2.5, 20.0}, {10.0, 20.0}, {10.0, 150.0}, {10.0, 0.0}, {0.0, 40.0},
                          {-1.0, 40.0}, {kNaN, 40.0}, {2.5, kNaN}, {2.5, 40.0}, {2.5, 30.0}, {2.5, 40.0}};
    fp::OnePoleCoefficient kept;
    fp::AsymmetricOnePole keptBothWays;
    double x = 0.0;
    double y = 0.0;
    double target = 1.0;
    for (const Step& step : steps) {
        const double expected = fp::onePoleStep(x, target, step.dt, step.tau);
        const double got = kept.step(x, target, step.dt, step.tau);
        // NaN does not compare equal to itself, so a NaN on both sides has to be accepted
        // separately.
        EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << step.dt << " " << step.tau;
        // The second time constant is three times the first, so a step that picks the wrong one
        // for its direction shows up. The target changes sign after each step to use both
        // directions.
        const double expectedBothWays = fp::asymmetricOnePoleStep(y, target, step.dt, step.tau, 3.0 * step.tau);
        const double gotBothWays = keptBothWays.step(y, target, step.dt, step.tau, 3.0 * step.tau);
        EXPECT_TRUE(gotBothWays == expectedBothWays || (std::isnan(gotBothWays) && std::isnan(expectedBothWays)));
        // A NaN carried on as the state would make both sides NaN from then on, and the remaining
        // steps would pass without testing anything.
        x = std::isfinite(got) ? got : 0.0;
        y = std::isfinite(gotBothWays) ? gotBothWays : 0.0;
        target = -target;
    }
}

TEST(OefSmoother, MovingAverageSpansTwentyMilliseconds)
{
    // The window covers 20 ms from its first to its last sample, so it holds one sample more than
    // there are periods: 8 periods of 2.5 ms give 9 samples, 4 of 5 ms give 5, and 2 of 10 ms give
    // 3.
    EXPECT_EQ(smootherAt(400, 50).windowLength(), 9u);
    EXPECT_EQ(smootherAt(200, 50).windowLength(), 5u);
    EXPECT_EQ(smootherAt(100, 50).windowLength(), 3u);
    fp::OefSmoother s = smootherAt(200, 50);
    // A rate that is zero or NaN has no usable period and is ignored, so the 5 ms period and its
    // window stay.
    s.setRate(0.0);
    s.setRate(kNaN);
    EXPECT_EQ(s.periodMs(), 5.0);
    EXPECT_EQ(s.windowLength(), 5u);
}

TEST(OefSmoother, SettingsAreClampedAndNonFiniteOnesKept)
{
    fp::OefSmoother s;
    s.setParameters({300, 2, -1});
    EXPECT_EQ(s.parameters().timeConstantMs, 200);
    EXPECT_EQ(s.parameters().anticipation, 1);
    EXPECT_EQ(s.parameters().grain, 0);
    // The fields are judged one by one: the two NaN fields keep their earlier clamped values,
    // while the valid anticipation beside them is taken.
    s.setParameters({kNaN, 0.5, kNaN});
    EXPECT_EQ(s.parameters().timeConstantMs, 200);
    EXPECT_EQ(s.parameters().anticipation, 0.5);
    EXPECT_EQ(s.parameters().grain, 0);
}

// At 100 Hz the 50 ms ramp is five frames. The one-pole coefficient itself moves in equal steps,
// not the time constant it comes from, and the last frame lands exactly on the target instead of
// within a rounding error.
TEST(OefSmoother, SmoothnessStepRampsInEqualStepsOver50Ms)
{
    fp::OefSmoother s = smootherAt(100, 50);
    const double from = fp::onePoleAlpha(10, 36);
    const double to = fp::onePoleAlpha(10, 8);
    EXPECT_DOUBLE_EQ(s.rampedCoefficient(), from);
    s.setParameters(fp::smoothnessParameters(0));
    for (int frame = 1; frame <= 5; ++frame) {
        s.process(0.1);
        if (frame < 5) {
            EXPECT_NEAR(s.rampedCoefficient(), from + (to - from) * frame / 5.0, 1e-12) << frame;
        }
    }
    EXPECT_EQ(s.rampedCoefficient(), to);
    EXPECT_EQ(s.rampedAnticipation(), 0.125);
}

TEST(OefSmoother, StartsAtTheFirstFiniteSampleAndRepeatsThroughNonFiniteOnes)
{
    fp::OefSmoother s = smootherAt(100, 50);
    // Before the first finite sample there is nothing to repeat, so the result is 0 and the
    // smoother stays uninitialised. The first finite sample then becomes the state as it is,
    // without a rise from 0.
    EXPECT_EQ(s.process(kNaN), 0.0);
    EXPECT_FALSE(s.initialised());
    EXPECT_EQ(s.process(0.4), 0.4);
    EXPECT_EQ(s.process(0.4), 0.4);
    const double moving = s.process(0.9);
    EXPECT_GT(moving, 0.4);
    EXPECT_LT(moving, 0.9);
    EXPECT_EQ(s.process(std::numeric_limits<double>::infinity()), moving);
    // The state was reset to the repeated value, so a constant input from there stays put.
    EXPECT_EQ(s.secondStage(), moving);
    EXPECT_DOUBLE_EQ(s.process(moving), moving);
}

TEST(OefSmoother, ZeroSettingsPassTheInputThrough)
{
    fp::OefSmoother s;
    // With no time constant, anticipation or grain, the output must equal the input to the last
    // bit, and there is no delay for a feed-forward to make up.
    s.setParameters({0, 0, 0});
    s.setRate(400);
    for (double x : {0.1, -0.5, 0.9, 0.0})
        EXPECT_EQ(s.process(x), x);
    EXPECT_EQ(s.groupDelayMs(), 0.0);
}

TEST(OefSmoother, GroupDelayFromTheRampedSettings)
{
    const fp::OefSmoother s = smootherAt(100, 50);
    // Two delays add up, counted in samples and then multiplied by the 10 ms period. The 3-sample
    // average lags by one sample, weighted with the grain: 0.25 samples, or 2.5 ms. The one-pole
    // part lags by (1 - alpha) / alpha, of which an anticipation of 0.5 leaves half.
    const double alpha = fp::onePoleAlpha(10, 36);
    EXPECT_DOUBLE_EQ(s.groupDelayMs(), ((3 - 1) * 0.5 * 0.25 + (1 - 0.5) * (1 - alpha) / alpha) * 10);
}

// Gives the filter's inner smoother the same settings as smootherAt(rateHz, 50), so the tests can
// run the two side by side. configureWindows() sizes the median window; the smoother is told its
// rate separately.
fp::AdaptiveNoiseFilter filterAt(double rateHz)
{
    fp::AdaptiveNoiseFilter f;
    f.setSmootherParameters(fp::smoothnessParameters(50));
    f.setSmoothness(50);
    f.configureWindows(rateHz);
    f.smoother().setRate(rateHz);
    return f;
}

// Brake level and surface type stay at their defaults, which allow learning; the tests that want
// it blocked set them themselves.
fp::AdaptiveFilterInputs atSpeed(double speed, bool fresh = true)
{
    fp::AdaptiveFilterInputs in;
    in.speed = speed;
    in.fresh = fresh;
    in.steeringTorque = 5.0;
    return in;
}

TEST(AdaptiveNoiseFilter, WindowsPerRate)
{
    struct Case
    {
        double rate;
        std::size_t window;
        std::size_t fill;
    };
    // The window spans 0.64 s and the median counts from a quarter of it: 100 Hz gives 64 and 16.
    // At 2000 Hz both are 0, so the filter has no median window at that rate.
    for (const Case& c : {Case{100, 64, 16}, Case{200, 128, 32}, Case{400, 256, 64}, Case{50, 32, 8},
                          Case{2000, 0, 0}}) {
        SCOPED_TRACE(c.rate);
        const fp::AdaptiveNoiseFilter f = filterAt(c.rate);
        EXPECT_EQ(f.medianWindow(), c.window);
        EXPECT_EQ(f.minimumFill(), c.fill);
    }
}

// The three points lie on 0.5 + smoothness / 200, with the input clamped first: -20 counts as 0
// and gives 0.5.
TEST(AdaptiveNoiseFilter, StrengthFollowsSmoothness)
{
    fp::AdaptiveNoiseFilter f;
    EXPECT_EQ(f.strength(), 0.75);
    f.setSmoothness(100);
    EXPECT_EQ(f.strength(), 1.0);
    f.setSmoothness(-20);
    EXPECT_EQ(f.strength(), 0.5);
}

// From 8 m/s on the depth is 0 and the filter must return exactly what a plain OefSmoother
// returns. The speed alternates between 8.0 and 30.0 so that the boundary itself is included.
TEST(AdaptiveNoiseFilter, AtSpeedItIsItsSmoother)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    fp::OefSmoother reference = smootherAt(100, 50);
    for (int i = 0; i < 50; ++i) {
        const double raw = 0.3 * std::sin(i * 0.7) + 0.05 * ((i * 37) % 11 - 5);
        EXPECT_EQ(f.process(raw, 0.01, atSpeed(i % 2 ? 8.0 : 30.0)), reference.process(raw)) << i;
        EXPECT_EQ(f.depth(), 0.0);
    }
    // Stale telemetry: no depth either, whatever the speed.
    EXPECT_EQ(f.process(0.2, 0.01, atSpeed(0.0, false)), reference.process(0.2));
}

TEST(AdaptiveNoiseFilter, AtRestPassesDetailBackCompressedBeyondTheThreshold)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    fp::OefSmoother reference = smootherAt(100, 50);
    // The zeros start both smoothers from the same state, and at rest the noise estimate stays at
    // its starting value of 0.02, on which the threshold below is built.
    for (int i = 0; i < 20; ++i) {
        f.process(0.0, 0.01, atSpeed(0.0));
        reference.process(0.0);
    }
    EXPECT_EQ(f.depth(), 0.3);
    const double l = reference.process(1.0);
    // Noise 0.02 without a torque scale: w1 = 0.012, w3 = 0.06, threshold at depth 0.3.
    const double threshold = 0.06 + (0.012 - 0.06) * 0.3;
    // A difference d beyond the threshold t shrinks to t * (ln(d / t) + 1), which equals t at d =
    // t, so there is no jump where the compression begins. Here t is 0.0456, so a difference ten
    // times as large, 0.456, would count as about 0.151. Depth 0.3 times strength 0.75 then
    // decides how much of it is added to the smoothed value.
    const double innovation = (std::log((1.0 - l) / threshold) + 1.0) * threshold;
    EXPECT_DOUBLE_EQ(f.process(1.0, 0.01, atSpeed(0.0)), l + 0.3 * 0.75 * innovation);
    // Half-way to 8 m/s, half the depth.
    f.process(0.0, 0.01, atSpeed(4.0));
    EXPECT_DOUBLE_EQ(f.depth(), 0.15);
}

TEST(AdaptiveNoiseFilter, OutputStaysWithinItsLimits)
{
    fp::AdaptiveNoiseFilter f = filterAt(400);
    f.setSmoothness(100);
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits give a value from -0.5 up to 0.5, scaled to forces within ±2. One frame
        // in a hundred is scaled to as much as a million instead, to see that the output limit of
        // 1.05 also holds for spikes.
        const double raw = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * (i % 100 == 0 ? 2e6 : 4.0);
        const double out = f.process(raw, 0.0025, atSpeed(0.0));
        ASSERT_TRUE(std::isfinite(out));
        ASSERT_LE(std::fabs(out), 1.05);
    }
}

TEST(AdaptiveNoiseFilter, NonFiniteInputsReturnTheLastOutput)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    const double last = f.process(0.25, 0.01, atSpeed(0.0));
    EXPECT_EQ(f.process(kNaN, 0.01, atSpeed(0.0)), last);
    // A period of zero or NaN is treated like a bad force: the sample is dropped and the last
    // output repeated. A NaN speed, by contrast, only takes the depth to 0.
    EXPECT_EQ(f.process(0.9, 0.0, atSpeed(0.0)), last);
    EXPECT_EQ(f.process(0.9, kNaN, atSpeed(0.0)), last);
    fp::AdaptiveFilterInputs bad = atSpeed(kNaN);
    f.process(0.5, 0.01, bad);
    EXPECT_EQ(f.depth(), 0.0);
}

TEST(AdaptiveNoiseFilter, LearnsTheNoiseOnlyAtSpeedOffTheBrakeOnTarmac)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    f.process(0.0, 0.01, atSpeed(10.0));
    // The first sample starts the smoother, so its distance from the smoothed value is 0 and the
    // estimate falls from 0.02 toward 0 with the 300 ms time constant of the warm-up.
    EXPECT_EQ(f.noiseEstimate(), fp::onePoleStep(0.02, 0.0, 10, 300));
    const double first = f.noiseEstimate();
    f.process(0.5, 0.01, atSpeed(10.0));
    EXPECT_NEAR(f.noiseEstimate(), fp::onePoleStep(first, std::fabs(0.5 - f.smoother().secondStage()), 10, 300),
                1e-15);
    // Two learning frames of 10 ms each have been used up from the 3000 ms warm-up.
    EXPECT_EQ(f.warmUpLeftMs(), 3000 - 20);

    // The learning conditions are broken one at a time: too slow, stale telemetry, and further
    // down a light touch of the brake and another surface. The estimate must then be bit for bit
    // the same as before.
    for (auto in : {atSpeed(7.9), atSpeed(10.0, false)}) {
        const double before = f.noiseEstimate();
        f.process(0.9, 0.01, in);
        EXPECT_EQ(f.noiseEstimate(), before);
    }
    fp::AdaptiveFilterInputs braking = atSpeed(10.0);
    braking.brakeLevel = 0.05;
    fp::AdaptiveFilterInputs onGrass = atSpeed(10.0);
    onGrass.surfaceType = 2;
    for (auto in : {braking, onGrass}) {
        const double before = f.noiseEstimate();
        f.process(0.1, 0.01, in);
        EXPECT_EQ(f.noiseEstimate(), before);
    }
    // After the warm-up the estimate follows with the slow time constant.
    for (int i = 0; i < 400; ++i)
        f.process(0.2, 0.01, atSpeed(10.0));
    EXPECT_EQ(f.warmUpLeftMs(), 0.0);
    const double before = f.noiseEstimate();
    f.process(0.8, 0.01, atSpeed(10.0));
    EXPECT_NEAR(f.noiseEstimate(), fp::onePoleStep(before, std::fabs(0.8 - f.smoother().secondStage()), 10, 1250),
                1e-15);
}

TEST(AdaptiveNoiseFilter, LearnsTheTorqueScaleAsASmoothedMedian)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    fp::AdaptiveFilterInputs in = atSpeed(10.0);
    in.steeringTorque = 10.0; // 10 N·m at force 0.5: 20 N·m per unit
    // At 100 Hz the median counts from 16 samples, so 15 are still too few. The sixteenth has the
    // opposite force sign but gives the same 20, because only the size of the ratio matters. The
    // first median is taken as it is and not smoothed up from 0.
    for (int i = 0; i < 15; ++i)
        f.process(0.5, 0.01, in);
    EXPECT_FALSE(f.medianValid());
    f.process(-0.5, 0.01, in);
    EXPECT_TRUE(f.medianValid());
    EXPECT_EQ(f.torqueScaleMedian(), 20.0);
    // Samples out of range (here 2000) are not taken.
    in.steeringTorque = 1000.0;
    f.process(0.5, 0.01, in);
    // Once 40 is the upper middle the median moves 2 % of the way per sample at 100 Hz.
    in.steeringTorque = 20.0;
    // With 16 samples of 20 and 15 of 40, the entry at index 31 / 2 = 15 is still 20. One more
    // sample makes 32, index 16 is then 40, and the median moves from 20 to 20.4.
    for (int i = 0; i < 15; ++i)
        f.process(0.5, 0.01, in);
    EXPECT_EQ(f.torqueScaleMedian(), 20.0);
    f.process(0.5, 0.01, in);
    EXPECT_NEAR(f.torqueScaleMedian(), 20.0 + (1.0 - 0.98) * 20.0, 1e-12);

    // With a known scale the limiter's bounds are 1 and 25 N·m in force units.
    const double median = f.torqueScaleMedian();
    const double noise = f.noiseEstimate();
    // A copy of the inner smoother, so the smoothed value for 0.9 can be worked out first without
    // advancing the filter, which then meets the same sample in the same state.
    fp::OefSmoother reference = f.smoother();
    const double l = reference.process(0.9);
    // With a median of 20.4 the bounds are about 0.049 and 1.23 in force units.
    const double w1 = std::clamp(0.6 * noise, 1.0 / median, 25.0 / median);
    const double w3 = std::clamp(3.0 * noise, 1.0 / median, 25.0 / median);
    const double threshold = w3 + (w1 - w3) * 0.3;
    // The logarithm applies only beyond the threshold, so the test makes sure that this is the
    // branch it computes.
    ASSERT_GT(0.9 - l, threshold);
    const double innovation = (std::log((0.9 - l) / threshold) + 1.0) * threshold;
    EXPECT_DOUBLE_EQ(f.process(0.9, 0.01, atSpeed(0.0)), l + 0.3 * 0.75 * innovation);
}

TEST(AdaptiveNoiseFilter, TheMedianIsTheMiddleOfTheWindow)
{
    fp::AdaptiveNoiseFilter f = filterAt(100); // window 64, minimum fill 16
    // A plain ring of the newest 64 samples. While it fills, next moves along with the pushes and
    // is back at 0 after the 64th, so sample 65 replaces the oldest one. With 600 frames the ring
    // is overwritten several times.
    std::vector<double> window;
    std::size_t next = 0;
    double expected = 0.0;
    bool valid = false;
    uint32_t seed = 99;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Repeated values among them, so ties are exercised too.
        const double torque = 10.0 + static_cast<double>((seed >> 9) % 200) * 0.5;
        fp::AdaptiveFilterInputs in = atSpeed(10.0);
        in.steeringTorque = torque;
        f.process(0.5, 0.01, in);
        const double sample = torque / 0.5;
        if (window.size() < 64)
            window.push_back(sample);
        else
            window[next] = sample;
        next = (next + 1) % 64;
        if (window.size() >= 16) {
            // nth_element reorders its input, while the ring must keep its order of arrival to
            // know which sample to replace next, hence the copy.
            std::vector<double> copy = window;
            std::nth_element(copy.begin(), copy.begin() + copy.size() / 2, copy.end());
            const double median = copy[copy.size() / 2];
            // The first median is taken over directly, and later ones pull the value 2 % of the
            // way per frame. For an even count, the upper of the two middle entries is used.
            expected = valid ? expected + (1.0 - 0.98) * (median - expected) : median;
            valid = true;
        }
        ASSERT_EQ(f.medianValid(), valid) << i;
        ASSERT_DOUBLE_EQ(f.torqueScaleMedian(), valid ? expected : 0.0) << i;
    }
}

TEST(AdaptiveNoiseFilter, ANewPeriodForgetsWhatWasLearned)
{
    fp::AdaptiveNoiseFilter f = filterAt(100);
    fp::AdaptiveFilterInputs in = atSpeed(10.0);
    in.steeringTorque = 10.0;
    for (int i = 0; i < 20; ++i)
        f.process(0.5, 0.01, in);
    // Both checks make sure that something was learned; otherwise the resets below would pass
    // without having done anything.
    ASSERT_TRUE(f.medianValid());
    ASSERT_NE(f.noiseEstimate(), 0.02);
    f.configureWindows(100); // same period: kept
    EXPECT_TRUE(f.medianValid());
    f.configureWindows(400);
    EXPECT_FALSE(f.medianValid());
    EXPECT_EQ(f.noiseEstimate(), 0.02);
    EXPECT_EQ(f.warmUpLeftMs(), 3000.0);
    EXPECT_EQ(f.torqueScaleMedian(), 0.0);
}

TEST(LatencyFeedForward, SpeedGain)
{
    // The gain is a staircase without interpolation, and a step begins at its lower bound: 9.99
    // m/s still gives 0, 10.0 already -0.394. The negative sign turns the feed-forward against the
    // sign of the steering rate.
    for (auto [speed, gain] : {std::pair{0.0, 0.0}, {9.99, 0.0}, {10.0, -0.394}, {29.9, -0.394}, {30.0, -1.035},
                               {50.0, -2.057}, {90.0, -2.057}}) {
        EXPECT_EQ(fp::feedForwardSpeedGain(speed), gain) << speed;
    }
}

TEST(LatencyFeedForward, StrengthIsClampedAndNonFiniteIgnored)
{
    fp::LatencyFeedForward ff;
    EXPECT_EQ(ff.strength(), 0.75);
    // The return value tells whether the setting was taken, not whether it was kept unchanged: 3.0
    // is accepted and clamped to 1.5, while NaN is refused and leaves 1.5 in place.
    EXPECT_TRUE(ff.setStrength(3.0));
    EXPECT_EQ(ff.strength(), 1.5);
    EXPECT_FALSE(ff.setStrength(kNaN));
    EXPECT_EQ(ff.strength(), 1.5);
}

TEST(LatencyFeedForward, FollowsTheSteeringRateThroughA3HzLowPass)
{
    fp::LatencyFeedForward ff;
    const double dt = 10.0;
    const double delay = 12.0;
    // What remains of the distance after one frame of a 3 Hz low-pass, exp(-2 * pi * 3 * dt), with
    // dt in milliseconds: about 0.83 for 10 ms.
    const double g = std::exp(-dt * 6 * M_PI / 1000);
    double expected = 0.0;
    for (int frame = 1; frame <= 20; ++frame) {
        ff.setSteeringRate(0.002);
        const double ramp = std::min(frame / 5.0, 1.0);
        // The enable level and the strength both ramp up from 0 over 50 ms, so their product grows
        // with the square of the ramp. In frame 1 it is 0.2 * 0.15 = 0.03 instead of 0.75.
        const double target = ramp * (0.75 * ramp) * delay * -1.035 * 0.002;
        expected += (1 - g) * (target - expected);
        EXPECT_NEAR(ff.process(dt, delay, 35.0, false, false), expected, 1e-15) << frame;
    }
    EXPECT_EQ(ff.groupDelayMs(), delay);
    EXPECT_EQ(ff.speedGain(), -1.035);
}

TEST(LatencyFeedForward, NeverAddsMoreThanFullScale)
{
    fp::LatencyFeedForward ff;
    ff.setStrength(1.5);
    // The low-pass state has to be bounded along with the output. A state near 1e300 would need
    // almost 700 time constants to come back down to 1, and the fade below would not finish in its
    // 32 frames.
    for (const double rate : {1e300, -1e300}) {
        ff.setSteeringRate(rate);
        double out = 0.0;
        for (int frame = 0; frame < 20; ++frame)
            out = ff.process(10.0, 200.0, 60.0, false, false);
        EXPECT_EQ(std::fabs(out), 1.0) << rate;
    }
    // From there it fades like any other feed-forward: the 50 ms ramp, then five time constants
    // of the 3 Hz low-pass take it below 1 %, not seconds.
    ff.clearSteeringRate();
    double out = 0.0;
    for (int frame = 0; frame < 32; ++frame)
        out = ff.process(10.0, 200.0, 60.0, true, false);
    EXPECT_LT(std::fabs(out), 0.01);
}

TEST(LatencyFeedForward, BelowTenMetresPerSecondDecaysToExactlyZero)
{
    fp::LatencyFeedForward ff;
    for (int i = 0; i < 30; ++i) {
        ff.setSteeringRate(0.004);
        ff.process(10.0, 20.0, 40.0, false, false);
    }
    double previous = ff.output();
    ASSERT_NE(previous, 0.0);
    int frames = 0;
    // A low-pass alone gets ever closer to 0 without arriving within 1000 frames, so the loop ends
    // early only if the remainder is set to zero. The steering rate keeps coming in, which shows
    // that the speed gain of 0 alone causes the decay.
    while (ff.output() != 0.0 && frames < 1000) {
        ff.setSteeringRate(0.004);
        const double now = ff.process(10.0, 20.0, 5.0, false, false);
        EXPECT_LE(std::fabs(now), std::fabs(previous));
        previous = now;
        ++frames;
    }
    EXPECT_EQ(ff.output(), 0.0);
    EXPECT_LT(frames, 1000);
}

TEST(LatencyFeedForward, StaleTelemetryFadesOutOverTheRampWithoutAStep)
{
    fp::LatencyFeedForward ff;
    for (int i = 0; i < 30; ++i) {
        ff.setSteeringRate(0.004);
        ff.process(10.0, 20.0, 40.0, false, false);
    }
    const double before = ff.output();
    const double g = std::exp(-10.0 * 6 * M_PI / 1000);
    for (int frame = 1; frame <= 5; ++frame) {
        // Odd frames are flagged discontinuous and even ones stale, so either flag must suffice.
        // The target drops to 0 at once and the output shrinks by the factor g per frame from the
        // first one on, while the enable level counts down in fifths.
        const double out = ff.process(10.0, 20.0, 40.0, frame % 2 == 0, frame % 2 == 1); // stale or discontinuous
        EXPECT_NEAR(ff.enableLevel(), 1.0 - frame / 5.0, 1e-12);
        EXPECT_NEAR(out, before * std::pow(g, frame), 1e-15);
        EXPECT_FALSE(ff.steeringRateValid());
    }
    // Without time nothing moves.
    EXPECT_EQ(ff.process(0.0, 20.0, 40.0, false, false), ff.output());
    EXPECT_EQ(ff.process(kNaN, 20.0, 40.0, false, false), ff.output());
}

TEST(LatencyFeedForward, RestartKeepsTheStrength)
{
    fp::LatencyFeedForward ff;
    ff.setStrength(1.2);
    ff.setSteeringRate(0.004);
    ff.process(10.0, 20.0, 40.0, false, false);
    ff.restart();
    EXPECT_EQ(ff.output(), 0.0);
    EXPECT_EQ(ff.enableLevel(), 0.0);
    EXPECT_FALSE(ff.steeringRateValid());
    // The strength is a user setting, not signal state, so it survives the restart.
    EXPECT_EQ(ff.strength(), 1.2);
}

TEST(SmoothingStage, StartsAtSmoothness50AndFeedForward075)
{
    fp::SmoothingStage stage;
    stage.configureForRate(400);
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 36);
    EXPECT_EQ(stage.oef.parameters().anticipation, 0.5);
    EXPECT_EQ(stage.oef.parameters().grain, 0.25);
    EXPECT_EQ(stage.adaptive.smoother().parameters().timeConstantMs, 36);
    EXPECT_EQ(stage.adaptive.strength(), 0.75);
    EXPECT_EQ(stage.feedForward.strength(), 0.75);
    EXPECT_EQ(stage.oef.windowLength(), 9u);
    EXPECT_EQ(stage.adaptive.smoother().windowLength(), 9u);
    EXPECT_EQ(stage.adaptive.medianWindow(), 256u);
}

// Applies one parameter message to the stage as the math processor does.
void apply(fp::SmoothingStage& stage, fp::MathTuning& tuning, const fp::MsgSetParams& message)
{
    stage.applyParams(fp::applyParamMessage(message, tuning), tuning);
}

TEST(SmoothingStage, ParameterMessagesReachBothSmoothers)
{
    fp::SmoothingStage stage;
    fp::MathTuning tuning;
    // 120 is clamped to 100, and the one message sets both smoothers and the strength of the
    // adaptive filter.
    apply(stage, tuning, fp::MsgSetParams().setFloat(fp::GEN_SMOOTHNESS, 120.0f));
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 84);
    EXPECT_EQ(stage.adaptive.smoother().parameters().grain, 0.75);
    EXPECT_EQ(stage.adaptive.smoothness(), 100);
    EXPECT_EQ(stage.adaptive.strength(), 1.0);

    // A non-finite smoothness changes nothing (the message layer logs it).
    apply(stage, tuning, fp::MsgSetParams().add(fp::GEN_SMOOTHNESS, fp::ParamValue(kNaN)));
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 84);
    EXPECT_FALSE(stage.setSmoothness(kNaN));
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 84);

    // Components replace one setting and are copied on already clamped.
    apply(stage, tuning,
          fp::MsgSetParams()
              .add(fp::GEN_SMOOTH_TIME_CONSTANT_MS, fp::ParamValue(500.0))
              .add(fp::GEN_SMOOTH_GRAIN, fp::ParamValue(0.1)));
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 200);
    EXPECT_EQ(stage.adaptive.smoother().parameters().timeConstantMs, 200);
    EXPECT_EQ(stage.adaptive.smoother().parameters().anticipation, 0.375);
    EXPECT_EQ(stage.adaptive.smoother().parameters().grain, 0.1);
    EXPECT_EQ(stage.adaptive.strength(), 1.0); // components leave the strength alone

    // A smoothness after a component wins; a component after it applies on top.
    apply(stage, tuning,
          fp::MsgSetParams()
              .add(fp::GEN_SMOOTH_ANTICIPATION, fp::ParamValue(0.9))
              .setFloat(fp::GEN_SMOOTHNESS, 55.0f)
              .add(fp::GEN_SMOOTH_GRAIN, fp::ParamValue(0.3)));
    // The entries apply in message order: smoothness 55 replaces the anticipation of 0.9 with its
    // own 0.5, then the grain of 0.3 replaces the 0.25 that came with the smoothness.
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 40);
    EXPECT_EQ(stage.oef.parameters().anticipation, 0.5);
    EXPECT_EQ(stage.adaptive.smoother().parameters().grain, 0.3);

    apply(stage, tuning,
          fp::MsgSetParams().setBool(fp::GEN_ADAPTIVE_NOISE_FILTER, false).add(fp::GEN_STEERING_FEEDFORWARD,
                                                                                fp::ParamValue(1.25)));
    EXPECT_FALSE(stage.adaptive.enabled());
    EXPECT_EQ(stage.feedForward.strength(), 1.25);
}

// setSmootherSettings() reaches both smoothers but not the strength, which stays at 0.75, whereas
// a smoothness of 100 sent as a parameter raises it to 1.0.
TEST(SmoothingStage, StartUpSettingsLeaveTheAdaptiveStrength)
{
    fp::SmoothingStage stage;
    stage.setSmootherSettings(fp::smoothnessParameters(100));
    EXPECT_EQ(stage.oef.parameters().timeConstantMs, 84);
    EXPECT_EQ(stage.adaptive.smoother().parameters().timeConstantMs, 84);
    EXPECT_EQ(stage.adaptive.strength(), 0.75);
}

TEST(SmoothingStage, PicksItsSmootherByStageAndFilter)
{
    const fp::AdaptiveFilterInputs atRest = atSpeed(0.0);
    const fp::AdaptiveFilterInputs fast = atSpeed(40.0);
    // Stage off: the raw force (the feed-forward has no delay to make up).
    fp::SmoothingStage off;
    off.configureForRate(100);
    for (double raw : {0.0, 0.5, 0.6, 0.2}) {
        // A steering rate is present, yet the result must be exactly the raw force: the
        // feed-forward is scaled by the group delay, which is 0 while the stage is off.
        off.feedForward.setSteeringRate(0.01);
        EXPECT_EQ(off.process(raw, 0.01, false, fast, {}), raw);
        EXPECT_EQ(off.groupDelayMs(false), 0.0);
    }
    fp::SmoothingStage adaptive;
    fp::SmoothingStage plain;
    fp::OefSmoother reference = smootherAt(100, 50);
    adaptive.configureForRate(100);
    plain.configureForRate(100);
    plain.adaptive.setEnabled(false);
    for (double raw : {0.0, 0.5, 0.6, 0.2, 0.1}) {
        const double want = reference.process(raw);
        // No steering rate is set here, so the feed-forward adds nothing and the output can be
        // compared exactly with the lone smoother.
        EXPECT_EQ(plain.process(raw, 0.01, true, atRest, {}), want);
        // At rest the adaptive filter passes detail back, so it differs once the force moves.
        adaptive.process(raw, 0.01, true, atRest, {});
    }
    EXPECT_NE(adaptive.adaptive.lastOutput(), plain.oef.lastOutput());
    // The adaptive filter's smoother kept up while it was not in use.
    EXPECT_EQ(plain.adaptive.smoother().lastOutput(), plain.oef.lastOutput());
}

TEST(SmoothingStage, NewSessionRestartsFeedForwardAndLearning)
{
    fp::SmoothingStage stage;
    stage.configureForRate(100);
    fp::AdaptiveFilterInputs in = atSpeed(40.0);
    in.steeringTorque = 10.0;
    for (int i = 0; i < 30; ++i) {
        stage.feedForward.setSteeringRate(0.003);
        stage.process(0.5, 0.01, true, in, {});
    }
    ASSERT_NE(stage.feedForward.output(), 0.0);
    ASSERT_NE(stage.adaptive.noiseEstimate(), 0.02);
    // A new car drops the learned noise, but the feed-forward keeps running. Only a new session
    // clears its output as well, and the strength stays in both cases.
    stage.resetForNewCar();
    EXPECT_EQ(stage.adaptive.noiseEstimate(), 0.02);
    EXPECT_NE(stage.feedForward.output(), 0.0);
    stage.resetForNewSession();
    EXPECT_EQ(stage.feedForward.output(), 0.0);
    EXPECT_EQ(stage.feedForward.strength(), 0.75);
}

} // namespace
