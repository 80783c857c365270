/*
 * Checks how fp::SlewRateLimiter bounds the speed at which a force may change and how it takes
 * over new settings. Forces are fractions of full scale while rates are percent per millisecond,
 * so a rate of 2.5 allows 0.025 per ms, or 0.25 in a 10 ms step. The limiter carries its output,
 * its velocity and two configurations, live and target, from call to call. setTarget() changes
 * only the target; process() or applyPendingConfig() then moves the live values toward it, while
 * restart() takes the target over at once.
 */
#include "runtime/pipeline/slew_rate_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A jerk or knee of 0 switches that limit off, which leaves the bare rate limit. The default
// smoothing of 0 makes a new target apply in one go.
fp::SlewRateConfig config(double rise, double fall, double jerk, double knee, double smoothing = 0.0)
{
    fp::SlewRateConfig c;
    c.risePercentPerMs = rise;
    c.fallPercentPerMs = fall;
    c.jerkPercentPerMs2 = jerk;
    c.softKneePercent = knee;
    c.smoothingFactor = smoothing;
    return c;
}

// The limiter is taken by reference, so the caller can go on from the state the last input left,
// for example to read the velocity.
std::vector<double> run(fp::SlewRateLimiter& limiter, const std::vector<double>& inputs, double dtMs)
{
    std::vector<double> out;
    for (double x : inputs)
        out.push_back(limiter.process(x, dtMs));
    return out;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tolerance = 1e-12)
{
    // A size mismatch leaves the helper here, before the loop could index past the end of the
    // shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "step " << i;
}

TEST(SlewRateLimiter, DefaultsAreTheProcessorsStartingValues)
{
    // These are also the values that sanitised() puts in place of NaN settings, as
    // SanitisesSettings checks.
    const fp::SlewRateLimiter limiter;
    const fp::SlewRateConfig& c = limiter.liveConfig();
    EXPECT_EQ(c.risePercentPerMs, 2.5);
    EXPECT_EQ(c.fallPercentPerMs, 3.0);
    EXPECT_EQ(c.jerkPercentPerMs2, 0.15);
    EXPECT_EQ(c.softKneePercent, 30.0);
    EXPECT_EQ(c.smoothingFactor, 0.1);
    EXPECT_TRUE(c.enabled);
    EXPECT_FALSE(limiter.pending());
    EXPECT_EQ(limiter.output(), 0.0);
}

TEST(SlewRateLimiter, RisesAtTheRiseRate)
{
    // Four steps of 0.25 reach the target exactly, and the fifth stays there.
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    expectNear(run(limiter, {1, 1, 1, 1, 1}, 10.0), {0.25, 0.5, 0.75, 1.0, 1.0});
}

TEST(SlewRateLimiter, CrossingZeroFallsThenRises)
{
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    limiter.restart(0.1);
    // 3.33 ms at the fall rate reach zero, the remaining 6.67 ms run at the rise rate.
    EXPECT_NEAR(limiter.process(-1.0, 10.0), 0.1 - (0.1 + 0.025 * (10.0 - 0.1 / 0.03)), 1e-12);
    EXPECT_NEAR(limiter.output(), -0.1667, 1e-4);
    // Growing further below zero is a rise.
    EXPECT_NEAR(limiter.process(-1.0, 10.0), -0.1667 - 0.25, 1e-4);
    // Back toward zero is a fall.
    limiter.restart(-0.5);
    // Moving from -0.5 toward zero uses the fall rate: 0.03 per ms for 10 ms gives 0.3 and ends at
    // -0.2, still short of zero, so the rise rate plays no part.
    EXPECT_NEAR(limiter.process(0.5, 10.0), -0.2, 1e-12);
}

TEST(SlewRateLimiter, SoftKneeBendsIntoTheLimit)
{
    // Limit 0.25 per 10 ms, knee 30 %: the knee spans 0.175 .. 0.325.
    struct Case
    {
        double target;
        double expected;
    };
    // The knee reaches 30 % of 0.25, that is 0.075, to either side of the limit. Inside it a
    // wanted step x becomes x - (x - 0.175)² / 0.3, so 0.25 gives 0.23125. At 0.325 the same
    // formula gives 0.25, so the curve meets the limit without a jump.
    const Case cases[] = {
        {0.17, 0.17},                              // below the knee: exact
        {0.175, 0.175},                            // at its lower edge: exact
        {0.25, 0.25 - 0.075 * 0.075 / (2 * 0.15)}, // inside: the parabola
        {0.325, 0.25},                             // at its upper edge: the limit
        {0.9, 0.25},                               // beyond: the limit
        {-0.9, -0.25},                             // the same downward from zero (rise rate)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A new limiter for each case, since the expected values are steps taken from an output of
        // 0.
        fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 30.0));
        EXPECT_NEAR(limiter.process(c.target, 10.0), c.expected, 1e-12);
    }
}

TEST(SlewRateLimiter, JerkLimitsTheChangeOfRate)
{
    // The first frame moves 0.015 * 10 = 0.15. In the second the velocity could double to 0.03,
    // but the rise rate caps it at 0.025, which adds 0.25 and gives 0.4.
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.15, 0.0));
    // From rest the velocity may reach 0.0015 * 10 = 0.015 per ms in one 10 ms frame.
    expectNear(run(limiter, {1, 1}, 10.0), {0.15, 0.4});
    EXPECT_NEAR(limiter.velocity(), 0.025, 1e-12);
    // A reversal starts again from rest rather than from the opposite velocity.
    EXPECT_NEAR(limiter.process(-1.0, 10.0), 0.4 - 0.15, 1e-12);
    EXPECT_NEAR(limiter.velocity(), -0.015, 1e-12);
}

TEST(SlewRateLimiter, NeverOvershootsTheTarget)
{
    // The upper bound is compared without a tolerance, so an overshoot by a rounding error would
    // fail too. Jerk limit and knee are both on, because the approach to the target has to end
    // exactly with them as well.
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.15, 30.0));
    for (int i = 0; i < 100; ++i) {
        const double y = limiter.process(0.3, 10.0);
        ASSERT_LE(y, 0.3);
    }
    EXPECT_NEAR(limiter.output(), 0.3, 1e-12);
}

TEST(SlewRateLimiter, DisabledFollowsTheInputExactly)
{
    fp::SlewRateConfig c = config(2.5, 3.0, 0.15, 30.0);
    c.enabled = false;
    fp::SlewRateLimiter limiter(c);
    // A tolerance of 0.0 asks for the very same values, not close ones.
    expectNear(run(limiter, {1.0, -0.7, 0.123}, 10.0), {1.0, -0.7, 0.123}, 0.0);
    EXPECT_EQ(limiter.velocity(), 0.0);
}

TEST(SlewRateLimiter, NonFiniteInputRepeatsTheLastOutput)
{
    // One step leaves the output at 0.25. A non-finite input holds it there and sets the velocity
    // to 0, so movement resumes from rest.
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    limiter.process(1.0, 10.0);
    EXPECT_EQ(limiter.process(std::numeric_limits<double>::quiet_NaN(), 10.0), 0.25);
    EXPECT_EQ(limiter.process(std::numeric_limits<double>::infinity(), 10.0), 0.25);
    EXPECT_EQ(limiter.velocity(), 0.0);
}

TEST(SlewRateLimiter, NoTimeStepNoMovement)
{
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.15, 30.0));
    limiter.restart(0.2);
    // A velocity worked out as movement over time would be 0 / 0 for the first value, hence the
    // check that it stays finite.
    for (double dt : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(limiter.process(1.0, dt), 0.2);
        EXPECT_TRUE(std::isfinite(limiter.velocity()));
    }
}

TEST(SlewRateLimiter, SanitisesSettings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is replaced by the default of its field, while a number out of range goes to the nearest
    // bound: 0 for the rates and the jerk, 0 to 50 for the knee, and 1 at the top of the smoothing
    // factor.
    const fp::SlewRateConfig c = fp::SlewRateLimiter::sanitised(config(nan, nan, nan, nan, nan));
    EXPECT_EQ(c.risePercentPerMs, 2.5);
    EXPECT_EQ(c.fallPercentPerMs, 3.0);
    EXPECT_EQ(c.jerkPercentPerMs2, 0.15);
    EXPECT_EQ(c.softKneePercent, 30.0);
    EXPECT_EQ(c.smoothingFactor, 0.1);
    const fp::SlewRateConfig d = fp::SlewRateLimiter::sanitised(config(-1, -2, -3, 80, 7));
    EXPECT_EQ(d.risePercentPerMs, 0.0);
    EXPECT_EQ(d.fallPercentPerMs, 0.0);
    EXPECT_EQ(d.jerkPercentPerMs2, 0.0);
    EXPECT_EQ(d.softKneePercent, 50.0);
    EXPECT_EQ(d.smoothingFactor, 1.0);
    EXPECT_EQ(fp::SlewRateLimiter::sanitised(config(1, 1, 1, -4, -0.5)).softKneePercent, 0.0);
}

TEST(SlewRateLimiter, SmoothingFactorZeroAppliesAtOnce)
{
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    limiter.setTarget(config(5.0, 6.0, 0.0, 0.0, 0.0));
    EXPECT_TRUE(limiter.pending());
    EXPECT_EQ(limiter.liveConfig().risePercentPerMs, 2.5); // setTarget leaves the live values
    // process() takes the pending settings over before it moves: 0.05 per ms for 10 ms gives 0.5,
    // where the old rate would have given 0.25.
    EXPECT_NEAR(limiter.process(1.0, 10.0), 0.5, 1e-12);
    EXPECT_FALSE(limiter.pending());
}

TEST(SlewRateLimiter, SmoothingFactorBlendsPerMillisecondAndSnaps)
{
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    // The factor 0.1 of the target governs the blend, although the live factor is still 0. After 1
    // ms a tenth of each distance is covered: 2.5 to 2.75, 3.0 to 2.8 and the knee from 0 to 2.
    limiter.setTarget(config(5.0, 1.0, 0.5, 20.0, 0.1));
    limiter.applyPendingConfig(1.0);
    EXPECT_NEAR(limiter.liveConfig().risePercentPerMs, 2.75, 1e-12);
    EXPECT_NEAR(limiter.liveConfig().fallPercentPerMs, 2.8, 1e-12);
    EXPECT_NEAR(limiter.liveConfig().softKneePercent, 2.0, 1e-12);
    limiter.applyPendingConfig(10.0);
    // One call of 10 ms equals ten calls of 1 ms: of the remaining 2.25, the share 0.9^10 is left,
    // giving about 4.22.
    EXPECT_NEAR(limiter.liveConfig().risePercentPerMs, 5.0 - 2.25 * std::pow(0.9, 10.0), 1e-12);
    int steps = 0;
    while (limiter.pending() && steps < 1000) {
        limiter.applyPendingConfig(10.0);
        ++steps;
    }
    EXPECT_FALSE(limiter.pending());
    EXPECT_LT(steps, 20); // 0.9^(10 n) below 1e-6 relative: n <= 14
    EXPECT_EQ(limiter.liveConfig().risePercentPerMs, 5.0);
    EXPECT_EQ(limiter.liveConfig().softKneePercent, 20.0);
}

TEST(SlewRateLimiter, EnableSwitchesWithoutBlendingAndRestartTakesTheTarget)
{
    fp::SlewRateLimiter limiter(config(2.5, 3.0, 0.0, 0.0));
    limiter.setTarget(config(5.0, 3.0, 0.0, 0.0, 0.5));
    // The switch is written to both configurations at once, while the rates stay pending until
    // restart().
    limiter.setEnabled(false);
    EXPECT_FALSE(limiter.liveConfig().enabled);
    EXPECT_FALSE(limiter.targetConfig().enabled);
    EXPECT_EQ(limiter.liveConfig().risePercentPerMs, 2.5);
    limiter.setEnabled(true);
    limiter.restart(0.4);
    EXPECT_FALSE(limiter.pending());
    EXPECT_EQ(limiter.output(), 0.4);
    EXPECT_EQ(limiter.liveConfig().risePercentPerMs, 5.0);
}

} // namespace
