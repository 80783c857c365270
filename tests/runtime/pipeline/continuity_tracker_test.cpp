/*
 * Checks how a tracker judges each input frame against what it saw before: whether the car or
 * clock changed, whether the sample glitched or came late, and how many frames it stands for. Each
 * Sample becomes an InputFrame through frameOf, and judge gives two of them to a fresh tracker, so
 * the table cases share no state. The test on lost elapsed time keeps one tracker throughout, as
 * its verdicts build on several earlier frames.
 */
#include "runtime/pipeline/continuity_tracker.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

using namespace fp;

namespace {

constexpr int64_t kMaxAgeNs = 100 * kMs;

// The cases fill this by position, so a new field belongs at the end: in {10, 2, -1.0, 0, 0,
// false} the sixth value is hasSequence.
struct Sample
{
    int64_t receiveMs = 0;
    uint32_t sequence = 0;
    double elapsedS = -1.0; // negative: no valid elapsed time
    int32_t identity = 0;
    int32_t rewinds = 0;
    bool hasSequence = true;
    bool telemetry = true;
};

InputFrame frameOf(const Sample& s)
{
    InputFrame f;
    f.hasTelemetry = s.telemetry;
    f.telemetry.receiptNs = s.receiveMs * kMs;
    f.forceReceiptNs = s.receiveMs * kMs;
    f.telemetry.periodSeconds = 0.01;
    f.telemetry.identityEpoch = s.identity;
    f.telemetry.elapsedRewinds = s.rewinds;
    f.telemetry.elapsedTime = s.elapsedS;
    f.telemetry.elapsedTimeValid = s.elapsedS >= 0.0;
    f.telemetrySourceSequence = s.sequence;
    f.hasTelemetrySourceSequence = s.hasSequence;
    return f;
}

// The verdict on the second of two samples.
ContinuityVerdict judge(const Sample& first, const Sample& second)
{
    ContinuityTracker tracker;
    // With nothing to compare it to, the first frame must report no change, glitch or lateness,
    // even when its telemetry is absent.
    const ContinuityVerdict initial = tracker.observe(frameOf(first), kMaxAgeNs);
    EXPECT_EQ(initial.change, TelemetryChange::None);
    EXPECT_FALSE(initial.glitch || initial.late);
    return tracker.observe(frameOf(second), kMaxAgeNs);
}

TEST(ContinuityTrackerTest, Verdicts)
{
    struct Case
    {
        const char* name;
        Sample first;
        Sample second;
        TelemetryChange change;
        bool glitch;
        bool late;
        uint32_t count;
    };
    // A valid elapsed time outranks the sequence: 1.0 to 1.02 is two periods of 0.01, so the count
    // is 2 although the sequence leaps from 1 to 9. In 32-bit unsigned arithmetic 0 - 0xFFFFFFFF
    // is 1, so the wrap counts as one step. A change of car or clock outranks lateness, since the
    // 500 ms gaps there exceed the 100 ms limit.
    const Case cases[] = {
        {"next frame by elapsed time", {0, 1, 1.0}, {10, 2, 1.01}, TelemetryChange::None, false, false, 1},
        {"two frames by elapsed time", {0, 1, 1.0}, {20, 9, 1.02}, TelemetryChange::None, false, false, 2},
        {"elapsed time off the grid", {0, 1, 1.0}, {10, 2, 1.0105}, TelemetryChange::None, true, false, 1},
        {"elapsed time standing", {0, 1, 1.0}, {10, 2, 1.0}, TelemetryChange::None, true, false, 1},
        {"more than 30 ms skipped", {0, 1, 1.0}, {40, 5, 1.04}, TelemetryChange::None, true, false, 1},
        {"next frame by sequence", {0, 1}, {10, 2}, TelemetryChange::None, false, false, 1},
        {"three frames by sequence", {0, 1}, {30, 4}, TelemetryChange::None, false, false, 3},
        {"sequence wraps", {0, 0xFFFFFFFF}, {10, 0}, TelemetryChange::None, false, false, 1},
        {"sequence repeats", {0, 1}, {10, 1}, TelemetryChange::None, true, false, 1},
        {"sequence too far", {0, 1}, {40, 5}, TelemetryChange::None, true, false, 1},
        {"sequence not known", {0, 1}, {10, 2, -1.0, 0, 0, false}, TelemetryChange::None, true, false, 1},
        {"after an absent sample", {0, 1, -1.0, 0, 0, true, false}, {10, 2}, TelemetryChange::None, true, false, 1},
        {"late", {0, 1}, {101, 2}, TelemetryChange::None, false, true, 1},
        {"another car", {0, 1}, {500, 2, -1.0, 1}, TelemetryChange::VehicleOrCircuit, false, false, 1},
        {"clock back", {0, 1, 5.0}, {500, 2, 0.5, 0, 1}, TelemetryChange::ClockWentBack, false, false, 1},
    };
    for (const Case& c : cases) {
        const ContinuityVerdict v = judge(c.first, c.second);
        EXPECT_EQ(v.change, c.change) << c.name;
        EXPECT_EQ(v.glitch, c.glitch) << c.name;
        EXPECT_EQ(v.late, c.late) << c.name;
        EXPECT_EQ(v.frameCount, c.count) << c.name;
    }
}

TEST(ContinuityTrackerTest, LosingTheElapsedTimeIsAGlitch)
{
    ContinuityTracker tracker;
    tracker.observe(frameOf({0, 1, 1.0}), kMaxAgeNs);
    EXPECT_FALSE(tracker.observe(frameOf({10, 2, 1.01}), kMaxAgeNs).glitch);
    EXPECT_TRUE(tracker.observe(frameOf({20, 3}), kMaxAgeNs).glitch) << "the sequence no longer counts";
    EXPECT_TRUE(tracker.observe(frameOf({30, 4}), kMaxAgeNs).glitch);
    Sample otherCar{40, 5};
    otherCar.identity = 1;
    EXPECT_EQ(tracker.observe(frameOf(otherCar), kMaxAgeNs).change, TelemetryChange::VehicleOrCircuit);
    // The assignment puts identity back to 0, so it has to be set again or this frame would count
    // as another change.
    otherCar = {50, 6};
    otherCar.identity = 1;
    EXPECT_FALSE(tracker.observe(frameOf(otherCar), kMaxAgeNs).glitch) << "a change starts the mark afresh";
}

TEST(ContinuityTrackerTest, PeriodsInThirtyMs)
{
    // 30 ms over 10 ms gives 3; a period longer than 30 ms, zero or NaN gives 0.
    EXPECT_EQ(periodsIn30Ms(0.01), 3u);
    EXPECT_EQ(periodsIn30Ms(0.0025), 12u);
    EXPECT_EQ(periodsIn30Ms(0.031), 0u);
    EXPECT_EQ(periodsIn30Ms(0.0), 0u);
    EXPECT_EQ(periodsIn30Ms(NAN), 0u);
}

} // namespace
