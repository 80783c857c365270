// Absurd values from the game, found by fuzzing the input path and the force pipeline, through
// the whole road from the game's update to the force for the wheel with the default stages.

#include <gtest/gtest.h>

#include <limits>

#include "runtime/core/game_value_bounds.h"
#include "runtime/engine/game_chain_fixture.h"

namespace {

using namespace gamechain;

// Update rates in Hz, so one frame lasts 10, 5 or 2.5 ms. Frame counts and tolerances below are
// derived from the rate, which keeps the drive the same length in seconds at each one.
constexpr int kRates[] = {100, 200, 400};

// Three seconds of driving, 300 frames at 100 Hz and 1200 at 400 Hz. The length must stay beyond
// spikeFrame(), or the spike would never be applied.
SceneRun drive(int rateHz, Road road)
{
    SceneRun run;
    run.rateHz = rateHz;
    run.frames = rateHz * 3;
    run.road = road;
    return run;
}

// The frame a spike lands on: well into the drive, where the force is far from 0.
int spikeFrame(int rateHz)
{
    // 2.25 s in: frame 225 of 300 at 100 Hz, 900 of 1200 at 400 Hz. That leaves 0.75 s of frames
    // after the spike in which the force can settle.
    return rateHz * 2 + rateHz / 4;
}

TEST(GameValueBounds, AnAbsurdForceIsRejectedAndNeverMovesTheWheel)
{
    struct Case
    {
        double force;
        Road road; // the game's float carries up to 3.4e38; a recording carries a double
    };
    // Live values stay within what a float can hold. 1.79e308 is still a finite double, so a check
    // for infinity or NaN alone would let it through.
    const Case cases[] = {
        {1e6, Road::Live},     {-1e6, Road::Live},     {3.4e38, Road::Live},
        {1e6, Road::Recorded}, {-3.4e38, Road::Recorded}, {1.79e308, Road::Recorded},
    };
    for (const int rate : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, force " << c.force);
            const SceneRun run = drive(rate, c.road);
            const int at = spikeFrame(rate);
            // The same scene without the spike. Rejects and forces are judged against this run, so
            // whatever the scene itself causes cancels out.
            const SceneResult reference = runScene(run);
            const SceneResult spiked = runScene(run, [&](int frame, Update& u) {
                if (frame == at)
                    u.force = c.force;
            });
            EXPECT_EQ(spiked.forceRejects, reference.forceRejects + 1);
            // Only the frame without a force differs: the wheel keeps the force before it.
            EXPECT_LE(timeAway(reference.forces, spiked.forces, at, 1.0 / rate), 1.0 / rate);
        }
    }
}

TEST(GameValueBounds, AnAbsurdTelemetryValueIsRejectedAndSettlesWithinOneSmoothingWindow)
{
    struct Case
    {
        const char* what;
        // A plain function pointer: the lambdas below capture nothing, so each one carries its
        // absurd value in its own body.
        void (*change)(Update&);
    };
    // The first two cases spoil both steering fields, the third only the unfiltered one, and the
    // last a single wheel. One bad field is therefore enough to have the update rejected.
    const Case cases[] = {
        {"steering 1e4", [](Update& u) { u.record.mUnfilteredSteering = u.record.mFilteredSteering = 1e4; }},
        {"steering 1e300", [](Update& u) { u.record.mUnfilteredSteering = u.record.mFilteredSteering = -1e300; }},
        {"steering at the double's end",
         [](Update& u) { u.record.mUnfilteredSteering = std::numeric_limits<double>::max(); }},
        {"speed 3.4e38", [](Update& u) { u.record.mLocalVel.z = -3.4e38; }},
        {"shaft torque 1e9", [](Update& u) { u.record.mSteeringShaftTorque = 1e9; }},
        {"wheel speeds 1e5", [](Update& u) { u.record.mWheel[0].mLateralGroundVel = 1e5; }},
    };
    for (const int rate : kRates) {
        for (const Road road : {Road::Live, Road::Recorded}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.what);
                const SceneRun run = drive(rate, road);
                const int at = spikeFrame(rate);
                const SceneResult reference = runScene(run);
                const SceneResult spiked = runScene(run, [&](int frame, Update& u) {
                    if (frame == at)
                        c.change(u);
                });
                // The reject count is compared on the live road only; for a recording the test
                // relies on the force comparison below.
                if (road == Road::Live) {
                    EXPECT_EQ(spiked.telemetryRejects, reference.telemetryRejects + 1);
                }
                // A wider allowance than the single frame given to a bad force: a lost telemetry
                // update may affect the force for up to one smoothing window.
                EXPECT_LE(timeAway(reference.forces, spiked.forces, at, 1.0 / rate), kSmoothingWindowS);
            }
        }
    }
}

// The counterpart to the rejection tests: values exactly on the limit must pass, so a bound that
// excluded its own end value would fail here.
TEST(GameValueBounds, ValuesAtTheEdgeOfWhatTheGameMaySendAreTaken)
{
    for (const int rate : kRates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const SceneRun run = drive(rate, Road::Recorded);
        const int at = spikeFrame(rate);
        const SceneResult reference = runScene(run);
        const SceneResult edge = runScene(run, [&](int frame, Update& u) {
            if (frame == at) {
                // Both edge values are negative, so the limits have to hold by magnitude and not
                // just on the positive side.
                u.force = -fp::kMaxGameForce;
                u.record.mUnfilteredSteering = u.record.mFilteredSteering = -1.0;
            }
        });
        EXPECT_EQ(edge.forceRejects, reference.forceRejects);
        EXPECT_EQ(edge.telemetryRejects, reference.telemetryRejects);
        const double away = timeAway(reference.forces, edge.forces, at, 1.0 / rate);
        // Unchanged reject counts alone would also fit values that were dropped silently; a force
        // that differs from the reference shows they reached the pipeline.
        EXPECT_GT(away, 0.0) << "the values were used";
        EXPECT_LE(away, kSmoothingWindowS);
    }
}

// Uses a fresh chain instead of a whole scene, so the reject count can be checked as an absolute
// 1. The rejected first update must leave the period unlocked, and the next ordinary update is
// then enough to lock it.
TEST(GameValueBounds, AnAbsurdRecordDoesNotLockThePeriod)
{
    GameChain chain(400);
    Update update = chain.sceneUpdate(0);
    update.record.mLocalVel.x = 1e9;
    chain.live(update);
    EXPECT_FALSE(chain.producer().periodLocked());
    EXPECT_EQ(chain.stats().telemetryRejects, 1u);
    chain.live(chain.sceneUpdate(1));
    EXPECT_TRUE(chain.producer().periodLocked());
}

} // namespace
