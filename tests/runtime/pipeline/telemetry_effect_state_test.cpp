/*
 * Feeds hand-built telemetry frames to updateEffectDrivers and checks the brake, steering, curb
 * and front lock-up values it leaves in a TelemetryEffectState. A frame starts from free rolling
 * or from a locking wheel, and a test then spoils or changes single fields. State carries over
 * from one update to the next, so most tests send a plain driving frame first to clear the initial
 * staleness. Expected levels come from onePoleStep with the old value, the target, the step and
 * the time constant, both in milliseconds. Force-frame decay is tested directly through decay().
 */
#include "runtime/pipeline/one_pole.h"
#include "runtime/pipeline/telemetry_effect_state.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {


// A car at 30 m/s on tarmac with ABS switched off, front wheels loaded and rolling freely.
fp::InputFrame drivingFrame()
{
    fp::InputFrame frame;
    frame.hasTelemetry = true;
    fp::TelemetrySample& t = frame.telemetry;
    // This is the 10 ms step in the onePoleStep expectations below.
    t.periodSeconds = 0.01;
    t.forwardVelocity = 30.0;
    t.velocityValid = true;
    // 1 stands for ABS off. The lock-up table below uses 2 for on and 0 for unknown, and both
    // block lock-up detection.
    t.absSetting = 1;
    for (int w = 0; w < 4; ++w) {
        t.wheels[w].tireLoad = 3000.0;
        t.wheels[w].longitudinalGroundVelocity = 30.0;
        t.wheels[w].rollingSpeed = 30.0;
    }
    return frame;
}

// The same car braking with the left front wheel at 50 % slip.
fp::InputFrame lockingFrame()
{
    fp::InputFrame frame = drivingFrame();
    frame.telemetry.brake = 0.8;
    // Slip is the missing share of ground speed: (30 - 15) / 30 = 0.5.
    frame.telemetry.wheels[0].rollingSpeed = 15.0;
    return frame;
}

// Returns true when the telemetry was unusable. The default verdict reports no glitch and no
// change, so a test passes one only when continuity matters.
bool update(fp::TelemetryEffectState& s, const fp::InputFrame& frame, fp::ContinuityVerdict verdict = {})
{
    return fp::updateEffectDrivers(s, frame, verdict);
}

TEST(TelemetryEffectState, StartsStaleWithLockDataMissing)
{
    const fp::TelemetryEffectState s;
    EXPECT_TRUE(s.stale);
    EXPECT_TRUE(s.lockDataMissing);
    EXPECT_EQ(s.lockLevel, 0.0);
}

TEST(TelemetryEffectState, MissingOrBrokenTelemetryIsUnusable)
{
    fp::TelemetryEffectState s;
    // A good update must clear the stale flag first, because a new state is already stale and the
    // checks below would prove nothing.
    update(s, drivingFrame());
    ASSERT_FALSE(s.stale);

    fp::InputFrame none = drivingFrame();
    none.hasTelemetry = false;
    EXPECT_TRUE(update(s, none));
    EXPECT_FALSE(s.stale); // nothing new is not a reason to distrust the old state

    // Still without telemetry, so the discontinuity flag is the one difference that turns the
    // state stale.
    fp::InputFrame jump = none;
    jump.telemetryDiscontinuity = true;
    EXPECT_TRUE(update(s, jump));
    EXPECT_TRUE(s.stale);

    // The unary plus turns each lambda into a plain function pointer. Without it the list would
    // hold four different types and the loop variable could not be deduced.
    for (auto spoil : {+[](fp::TelemetrySample& t) { t.brake = kNaN; },
                       +[](fp::TelemetrySample& t) { t.throttle = kNaN; },
                       +[](fp::TelemetrySample& t) { t.steeringRate = kNaN; },
                       +[](fp::TelemetrySample& t) { t.periodSeconds = 0.0; }}) {
        fp::TelemetryEffectState fresh;
        update(fresh, drivingFrame());
        fp::InputFrame bad = drivingFrame();
        spoil(bad.telemetry);
        EXPECT_TRUE(update(fresh, bad));
        EXPECT_TRUE(fresh.stale);
    }

    fp::TelemetryEffectState glitched;
    update(glitched, drivingFrame());
    fp::ContinuityVerdict glitch;
    glitch.glitch = true;
    fp::InputFrame turning = drivingFrame();
    turning.telemetry.steeringRate = 3.0;
    // Usable, but not continuous: the steering speed across the gap is not trusted.
    EXPECT_FALSE(update(glitched, turning, glitch));
    EXPECT_EQ(glitched.steeringActivity, 0.0);
    EXPECT_FALSE(glitched.stale);
}

TEST(TelemetryEffectState, FollowsBrakeAbsAndCurbs)
{
    fp::TelemetryEffectState s;
    fp::InputFrame frame = drivingFrame();
    frame.telemetry.brake = 0.01; // below 0.02 counts as off
    EXPECT_FALSE(update(s, frame));
    EXPECT_EQ(s.brakeLevel, 0.0);
    frame.telemetry.brake = 0.6;
    frame.telemetry.absActive = true;
    // Bit 0x04 raises onCurb alone and 0x20 further down raises onFlatCurb alone, so the two flags
    // must stay separate.
    frame.telemetry.surfaceFlags = 0x04;
    update(s, frame);
    // The brake level rises with 30 ms but falls with 120 ms, as the release below shows.
    EXPECT_DOUBLE_EQ(s.brakeLevel, fp::onePoleStep(0.0, 0.6, 10, 30));
    EXPECT_TRUE(s.absActive);
    EXPECT_TRUE(s.onCurb);
    EXPECT_FALSE(s.onFlatCurb);
    frame.telemetry.brake = 0.0;
    frame.telemetry.surfaceFlags = 0x20;
    // Taken before the update, since the fall starts from the level reached so far.
    const double before = s.brakeLevel;
    update(s, frame);
    EXPECT_DOUBLE_EQ(s.brakeLevel, fp::onePoleStep(before, 0.0, 10, 120));
    EXPECT_FALSE(s.onCurb);
    EXPECT_TRUE(s.onFlatCurb);
}

TEST(TelemetryEffectState, SteeringActivityCountsPerGameFrame)
{
    fp::TelemetryEffectState s;
    fp::InputFrame frame = drivingFrame();
    frame.telemetry.steeringRate = 3.0;
    update(s, frame);
    EXPECT_EQ(s.steeringActivity, 0.0); // the first update after staleness only clears it
    fp::ContinuityVerdict skipped;
    // A rate of 3.0 spread over 3 game frames gives the target 1.0. The filter step stays at 10 ms
    // here, unlike the lock-up level, which advances by the skipped time too.
    skipped.frameCount = 3;
    update(s, frame, skipped);
    EXPECT_DOUBLE_EQ(s.steeringActivity, fp::onePoleStep(0.0, 1.0, 10, 20));
}

TEST(TelemetryEffectState, FrontLockUpRisesWithSlipUnderBraking)
{
    fp::TelemetryEffectState s;
    update(s, drivingFrame());
    EXPECT_FALSE(update(s, lockingFrame()));
    EXPECT_TRUE(s.frontLockSeen);
    EXPECT_FALSE(s.lockDataMissing);
    // 50 % slip is past the smoothstep's top (35 %): full target, rising with 40 ms.
    EXPECT_DOUBLE_EQ(s.lockLevel, fp::onePoleStep(0.0, 1.0, 10, 40));

    // Skipped game frames advance the lock-up level by their time as well.
    const double before = s.lockLevel;
    fp::ContinuityVerdict skipped;
    // Two game frames of 10 ms each make the 20 ms step expected below.
    skipped.frameCount = 2;
    update(s, lockingFrame(), skipped);
    EXPECT_DOUBLE_EQ(s.lockLevel, fp::onePoleStep(before, 1.0, 20, 40));

    // Off the brake the level falls with 150 ms and snaps to 0 near rest.
    fp::InputFrame released = lockingFrame();
    released.telemetry.brake = 0.0;
    const double high = s.lockLevel;
    update(s, released);
    EXPECT_DOUBLE_EQ(s.lockLevel, fp::onePoleStep(high, 0.0, 10, 150));
    // The limit of 300 steps is 3 s, twenty times the 150 ms fall, so the loop ends even if the
    // level never snaps to zero.
    for (int i = 0; i < 300 && s.lockLevel != 0.0; ++i)
        update(s, released);
    EXPECT_EQ(s.lockLevel, 0.0);
}

TEST(TelemetryEffectState, NoLockUpWhereWheelSpeedsSayNothing)
{
    struct Case
    {
        const char* name;
        void (*spoil)(fp::TelemetrySample&);
        // Expected lockDataMissing. A new state starts with it true, so rows with false also show
        // that the update cleared it.
        bool dataMissing;
    };
    const Case cases[] = {
        {"forward speed 8 m/s", [](fp::TelemetrySample& t) { t.forwardVelocity = 8.0; }, false},
        {"velocity not valid", [](fp::TelemetrySample& t) { t.velocityValid = false; }, false},
        {"ABS switched on", [](fp::TelemetrySample& t) { t.absSetting = 2; }, true},
        {"ABS unknown", [](fp::TelemetrySample& t) { t.absSetting = 0; }, true},
        {"a wheel on a curb", [](fp::TelemetrySample& t) { t.surfaceFlags = 0x08; }, true},
        {"front wheels unloaded", [](fp::TelemetrySample& t) { t.wheels[0].tireLoad = t.wheels[1].tireLoad = 0.0; },
         true},
        {"rim speed unknown", [](fp::TelemetrySample& t) { t.wheels[0].rollingSpeed = kNaN; }, false},
        {"wheel too slow", [](fp::TelemetrySample& t) { t.wheels[0].longitudinalGroundVelocity = 1.9; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fp::TelemetryEffectState s;
        // Unspoiled, this frame raises the lock level, as the test above shows, so a level of zero
        // comes from the spoiled field.
        fp::InputFrame frame = lockingFrame();
        c.spoil(frame.telemetry);
        // The first update ends the staleness, and the second gives the level a chance to rise on
        // a continuous sample.
        update(s, frame);
        update(s, frame);
        EXPECT_EQ(s.lockLevel, 0.0);
        EXPECT_EQ(s.lockDataMissing, c.dataMissing);
    }
}

TEST(TelemetryEffectState, ClockResetMarksTheSessionChangeUntilUsableTelemetry)
{
    fp::TelemetryEffectState s;
    update(s, drivingFrame());
    for (int i = 0; i < 5; ++i)
        update(s, lockingFrame());
    ASSERT_GT(s.lockLevel, 0.0);
    fp::InputFrame none = drivingFrame();
    none.hasTelemetry = false;
    fp::ContinuityVerdict reset;
    reset.change = fp::TelemetryChange::ClockWentBack;
    // The verdict is acted on even though the frame has no telemetry and the update reports it as
    // unusable.
    EXPECT_TRUE(update(s, none, reset));
    EXPECT_TRUE(s.sessionChanged);
    EXPECT_FALSE(s.frontLockSeen);

    // Force frames meanwhile let only the lock-up level decay.
    s.brakeLevel = 0.5;
    const double lock = s.lockLevel;
    // With false the brake level is left alone. With true, as in the next test, the brake and
    // steering levels run down too and the state turns stale.
    s.decay(10.0, false);
    EXPECT_DOUBLE_EQ(s.lockLevel, fp::onePoleStep(lock, 0.0, 10, 150));
    EXPECT_EQ(s.brakeLevel, 0.5);

    // The session mark stays until a usable sample arrives, and this is the first one after the
    // reset.
    update(s, drivingFrame());
    EXPECT_FALSE(s.sessionChanged);
}

TEST(TelemetryEffectState, StaleDecayRunsEverythingDown)
{
    fp::TelemetryEffectState s;
    // Cleared by hand because a new state is stale, so the last check can show that decay sets the
    // flag.
    s.stale = false;
    s.brakeLevel = 0.5;
    s.steeringActivity = 2.0;
    // Starts right at the rest limit, so a single step falls below it and must give exactly zero,
    // not a small remainder.
    s.lockLevel = 1e-4;
    s.decay(10.0, true);
    EXPECT_DOUBLE_EQ(s.brakeLevel, fp::onePoleStep(0.5, 0.0, 10, 120));
    EXPECT_DOUBLE_EQ(s.steeringActivity, fp::onePoleStep(2.0, 0.0, 10, 20));
    EXPECT_EQ(s.lockLevel, 0.0); // at rest below 1e-4
    EXPECT_TRUE(s.stale);
}

} // namespace
