/*
 * Drives the input producer by hand on one thread, with receipt times and the current time passed
 * in as plain numbers, so that time-outs can be tested to the nanosecond. Capture results go in
 * through toInputFrame, and the tests read back the frames on the ring, the producer's flags and
 * the statistics it publishes. Game force passes only after a known update period has been locked,
 * so most tests call lock() first. When data goes stale or the input ends, zero-force heartbeats
 * take the place of game force. The last tests follow the counters of the capture report from
 * start to finish.
 */
#include "runtime/input/input_frame_producer.h"

#include "lmu/lmu_shared_memory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Must not be 0, since the producer rejects a receipt time of 0 as no time at all.
constexpr int64_t kStartNs = 1'000'000'000;
constexpr int64_t kProducerPeriodNs = 2'500'000;
constexpr int64_t kMs = 1'000'000;

int64_t gCpuNs = 0;
// Each reading is 1 µs after the last, so a difference between two readings is above zero on any
// machine. The counter runs on across tests, which leaves only differences with a meaning.
int64_t fakeCpuTimeNs()
{
    return gCpuNs += 1000;
}

// One game update as the capture session hands it over: force and telemetry read at receiptNs.
lmu::CaptureResult update(int64_t receiptNs, double deltaTime = 0.0025, float force = 0.5f)
{
    lmu::CaptureResult result;
    result.kind = lmu::CaptureResultKind::Snapshot;
    lmu::CaptureSnapshot& s = result.snapshot;
    s.forceUpdated = true;
    s.forceValid = true;
    s.forceReceiptNs = receiptNs;
    s.force = force;
    s.telemetryUpdated = true;
    s.hasTelemetry = true;
    s.telemetryReceiptNs = receiptNs;
    s.gameVersion = 3;
    // This is the value the period lock is made from. The spacing of the receipt times does not
    // have to match it.
    s.playerTelemetry.mDeltaTime = deltaTime;
    s.playerTelemetry.mElapsedTime = static_cast<double>(receiptNs) * 1e-9;
    std::strcpy(s.playerTelemetry.mVehicleName, "Oreca 07");
    std::strcpy(s.playerTelemetry.mTrackName, "Sarthe");
    s.playerTelemetry.mLocalVel.z = -40.0;
    return result;
}

// Only the update flag is cleared. hasTelemetry and a current receipt time stay set, so the
// telemetry can age in these tests only if the producer goes by telemetryUpdated.
lmu::CaptureResult forceOnly(int64_t receiptNs, float force = 0.5f)
{
    lmu::CaptureResult result = update(receiptNs, 0.0025, force);
    result.snapshot.telemetryUpdated = false;
    return result;
}

// The producer with the rings it feeds; the test plays the worker and the math processor.
class ProducerTest : public ::testing::Test
{
protected:
    // The worker normally fills in the capture state. Without Connected a report could not start
    // counting.
    ProducerTest() { producer.sources().capture.state = lmu::CaptureState::Connected; }

    std::vector<fp::InputFrame> drain()
    {
        std::vector<fp::InputFrame> taken;
        // The limit must be at least the ring's capacity, because the full-ring test relies on one
        // drain leaving nothing behind.
        frames->popBatch(2048, [&](fp::InputFrame& frame) { taken.push_back(frame); });
        return taken;
    }

    // The one frame a step pushed.
    fp::InputFrame only()
    {
        std::vector<fp::InputFrame> taken = drain();
        EXPECT_EQ(taken.size(), 1u);
        // A wrong count is recorded as a failure but does not end the test, so an empty ring must
        // still yield some frame to return.
        return taken.empty() ? fp::InputFrame{} : taken.back();
    }

    void feed(const lmu::CaptureResult& result, int64_t now) { producer.toInputFrame(result, now); }
    // Handles an update at the very moment it was received, so it has no age when the producer
    // sees it.
    void feed(int64_t receiptNs) { feed(update(receiptNs), receiptNs); }

    // Locks 2.5 ms with one update at kStartNs and takes what that pushed.
    void lock()
    {
        feed(kStartNs);
        // A failing ASSERT leaves only this helper. The calling test carries on and may report
        // further failures that follow from this one.
        ASSERT_TRUE(producer.periodLocked());
        // Also takes away the session's first frame, which is marked discontinuous, so that later
        // tests start from a continuous stretch.
        drain();
    }

    fp::Doorbell doorbell;
    std::unique_ptr<fp::InputFrameRing> frames = std::make_unique<fp::InputFrameRing>();
    fp::UiTelemetryRing uiTelemetry;
    fp::UiSnapshot<fp::UiInputStats> stats;
    std::atomic<uint8_t> workerState{2};
    // Built from the members above, so it has to stay declared after them: they are then
    // constructed before it and outlive it.
    fp::InputFrameProducer producer{doorbell, *frames, uiTelemetry, stats, workerState, &fakeCpuTimeNs};
};

TEST_F(ProducerTest, PeriodLocksWithinAMicrosecondOfAKnownRate)
{
    struct Case
    {
        double deltaTime;
        int64_t periodNs; // 0: stays unlocked
        double eqUpperHz;
        bool unsupported;
    };
    // 0.0025004 s is 0.4 µs from 2.5 ms and locks, while 0.0025011 s is 1.1 µs away and does not.
    // 20 ms is a clear rate but not one of the known ones, so it is reported as unsupported,
    // whereas 0 and NaN count as no rate yet. The EQ limit is 0.48 of the update rate: 400 Hz
    // gives 192 Hz.
    const Case cases[] = {
        {0.0025004, 2'500'000, 192.0, false}, {0.0025011, 0, 0.0, true}, {0.005, 5'000'000, 96.0, false},
        {0.0099995, 10'000'000, 48.0, false}, {0.02, 0, 0.0, true},      {0.0, 0, 0.0, false},
        {std::nan(""), 0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deltaTime);
        // Each case gets its own producer and rings, because a period locked by one case would
        // still hold in the next.
        auto ring = std::make_unique<fp::InputFrameRing>();
        fp::UiTelemetryRing ui;
        fp::InputFrameProducer p{doorbell, *ring, ui, stats, workerState, &fakeCpuTimeNs};
        p.sources().capture.state = lmu::CaptureState::Connected;
        p.toInputFrame(update(kStartNs, c.deltaTime), kStartNs);

        std::vector<fp::InputFrame> pushed;
        ring->popBatch(8, [&](fp::InputFrame& frame) { pushed.push_back(frame); });
        if (c.periodNs == 0) {
            EXPECT_FALSE(p.periodLocked());
            EXPECT_EQ(p.unsupportedPeriod(), c.unsupported);
            EXPECT_TRUE(pushed.empty()); // no game force without a period
            // The count is of force received, not force passed on, so it rises although the ring
            // stays empty.
            EXPECT_EQ(p.forceFrames(), 1u);
            EXPECT_FALSE(ui.empty()); // the UI still sees the car
            continue;
        }
        ASSERT_TRUE(p.periodLocked());
        EXPECT_EQ(p.timing(), (fp::FrameTiming{c.periodNs, c.periodNs, c.eqUpperHz, true}));
        EXPECT_TRUE(p.timing().isValid());
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_TRUE(pushed[0].hasForce);
        EXPECT_TRUE(pushed[0].hasTelemetry);
        EXPECT_EQ(pushed[0].force, 0.5);
        EXPECT_EQ(pushed[0].timing, p.timing());
        // Consumers see the locked period, not the raw reading: 0.0025 for a reported 0.0025004.
        EXPECT_DOUBLE_EQ(pushed[0].telemetry.periodSeconds, static_cast<double>(c.periodNs) / 1e9);
        EXPECT_TRUE(pushed[0].forceDiscontinuity); // the first of a session
        EXPECT_TRUE(pushed[0].telemetryDiscontinuity);
    }
}

TEST_F(ProducerTest, GapsLongerThan30msAreDiscontinuities)
{
    struct Case
    {
        int64_t gapNs;
        bool discontinuous;
    };
    // A gap of exactly 30 ms is still continuous. A receipt time that goes back by even 1 ns is
    // not.
    const Case cases[] = {{kProducerPeriodNs, false}, {30 * kMs, false}, {31 * kMs, true}, {-1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapNs);
        lock();
        // Lies 10 ms after the locking update, so this frame is continuous and the gap under test
        // is the only possible cause of a mark on the next one.
        const int64_t previous = kStartNs + 10 * kMs;
        feed(previous);
        ASSERT_FALSE(only().forceDiscontinuity);
        feed(previous + c.gapNs);
        const fp::InputFrame frame = only();
        EXPECT_EQ(frame.forceDiscontinuity, c.discontinuous);
        EXPECT_EQ(frame.telemetryDiscontinuity, c.discontinuous);
        // Ends the session so that lock() can start again at kStartNs, which by now lies in the
        // past. The drain removes the heartbeat this pushes.
        producer.endInput(previous + 100 * kMs);
        drain();
    }
}

TEST_F(ProducerTest, StaleTelemetryStripsTheForceAndHeartbeatsRunOnThePeriodGrid)
{
    lock();
    int64_t t = kStartNs;
    // Forty steps of 2.5 ms end exactly 100 ms after the last telemetry. That is the default
    // time-out itself, and data of exactly that age is not yet stale.
    for (int i = 0; i < 40; ++i) {
        t += kProducerPeriodNs;
        feed(forceOnly(t), t);
    }
    // 100 ms after the last telemetry the force still arrives but is not passed on.
    EXPECT_EQ(drain().size(), 40u);
    EXPECT_FALSE(producer.zeroInjection());
    t += kProducerPeriodNs;
    // At 102.5 ms the telemetry is too old. The force is fresh, so forceStale stays false, yet it
    // is withheld because its telemetry guard has tripped.
    feed(forceOnly(t, 0.9f), t);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(producer.telemetryStale());
    EXPECT_FALSE(producer.forceStale());
    ASSERT_TRUE(producer.zeroInjection());
    const int64_t staleAt = t;
    // The first heartbeat is due at the moment the guard trips, so there is no wait of one period
    // before the first zero.
    EXPECT_EQ(producer.nextHeartbeatNs(), staleAt);

    // The worker pushes each heartbeat when it is due, a little late; the grid stays put.
    std::vector<int64_t> scheduled;
    for (int i = 0; i < 4; ++i) {
        // Every second beat is pushed 0.7 ms late. If the next time were counted from the push,
        // the schedule would drift by that amount.
        const int64_t now = producer.nextHeartbeatNs() + (i % 2) * 700'000;
        ASSERT_TRUE(producer.heartbeatDue(now));
        EXPECT_TRUE(producer.pushHeartbeat(now));
        scheduled.push_back(producer.nextHeartbeatNs());
    }
    EXPECT_EQ(scheduled, (std::vector<int64_t>{staleAt + kProducerPeriodNs, staleAt + 2 * kProducerPeriodNs,
                                               staleAt + 3 * kProducerPeriodNs, staleAt + 4 * kProducerPeriodNs}));
    for (const fp::InputFrame& heartbeat : drain()) {
        EXPECT_TRUE(heartbeat.hasForce);
        EXPECT_EQ(heartbeat.force, 0.0);
        EXPECT_TRUE(heartbeat.synthetic);
        EXPECT_TRUE(heartbeat.forceDiscontinuity);
        EXPECT_FALSE(heartbeat.hasTelemetry);
    }
    EXPECT_EQ(producer.heartbeatFrames(), 4u);

    // Telemetry returns: game force flows again, starting a new stretch.
    t = scheduled.back();
    feed(t);
    const fp::InputFrame back = only();
    EXPECT_TRUE(back.hasForce);
    EXPECT_FALSE(back.synthetic);
    EXPECT_TRUE(back.forceDiscontinuity);
    EXPECT_FALSE(producer.zeroInjection());
}

TEST_F(ProducerTest, StaleGuardsFollowThePolicy)
{
    lock();
    fp::StaleDataPolicy policy;
    policy.zeroOnStaleTelemetry = false;
    // The setter holds the time-out between 30 and 2000 ms, and policy() returns the value in use,
    // not the one asked for.
    policy.timeoutMs = 10; // applied as 30
    producer.setPolicy(policy);
    EXPECT_EQ(producer.policy().timeoutMs, 30);
    policy.timeoutMs = 5000;
    producer.setPolicy(policy);
    EXPECT_EQ(producer.policy().timeoutMs, 2000);
    policy.timeoutMs = 30;
    producer.setPolicy(policy);

    // 50 ms without telemetry exceeds the 30 ms time-out, so the flag is set. With its guard
    // switched off the flag neither strips the force nor starts the zeros.
    const int64_t t = kStartNs + 50 * kMs;
    feed(forceOnly(t), t);
    EXPECT_TRUE(only().hasForce); // telemetry is stale but not guarded
    EXPECT_TRUE(producer.telemetryStale());
    EXPECT_FALSE(producer.zeroInjection());

    // The force was received at t, so at t + 30 ms its age equals the time-out and is still
    // accepted. One nanosecond later it is stale, and the force guard, left on by default, starts
    // the zeros.
    producer.evaluateStaleState(t + 30 * kMs);
    EXPECT_FALSE(producer.forceStale());
    producer.evaluateStaleState(t + 30 * kMs + 1);
    EXPECT_TRUE(producer.forceStale());
    EXPECT_TRUE(producer.zeroInjection());
}

// A recorded frame carries the recording's own receipt times. One that lies far ahead of the
// worker's clock is no sign of fresh input: trusting it would keep a paused or finished playback's
// last force on the wheel for as long as the recording claims.
TEST_F(ProducerTest, AReceiptFarAheadOfNowIsNoSignOfFreshInput)
{
    struct Case
    {
        const char* name;
        int64_t aheadNs;
        bool staleAtOnce;
    };
    // The time-out is the default 100 ms. A receipt up to that far ahead of now is accepted, and 1
    // ns more makes both force and telemetry stale on arrival.
    const Case cases[] = {
        {"a force read just after its row's time", 1 * kMs, false},
        {"one time-out ahead", 100 * kMs, false},
        {"past one time-out ahead", 100 * kMs + 1, true},
        {"an hour ahead", 3'600'000 * kMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock();
        const int64_t now = kStartNs + 10 * kMs;
        fp::InputFrame recorded;
        recorded.hasForce = true;
        recorded.force = 0.6;
        recorded.forceReceiptNs = now + c.aheadNs;
        recorded.hasTelemetry = true;
        recorded.telemetry.receiptNs = now + c.aheadNs;
        producer.emitFrame(recorded, nullptr, now, false);
        EXPECT_EQ(producer.zeroInjection(), c.staleAtOnce);
        EXPECT_EQ(only().hasForce, !c.staleAtOnce) << "a force whose telemetry is stale is not passed on";

        // Paused: nothing more arrives, and the guard takes over within its time-out of the
        // receipt, or of now when the receipt claims to lie further ahead.
        producer.evaluateStaleState(now + std::min(c.aheadNs, 100 * kMs) + 101 * kMs);
        EXPECT_TRUE(producer.forceStale());
        EXPECT_TRUE(producer.telemetryStale());
        EXPECT_TRUE(producer.zeroInjection());
        // Returns the producer to its unlocked start, so that the next case can lock at kStartNs
        // again.
        producer.resetInput();
    }
}

TEST(HeartbeatGrid, NextBeatIsOnTheGridWhicheverSideOfNowItsBaseLies)
{
    struct Case
    {
        int64_t now;
        int64_t base;
        int64_t expected;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The grid step is 10. With the base at or behind now, the result is later than now, so 100
    // gives 110 and not 100. With the base ahead, the grid is carried backwards from it: from 100
    // down to 80 for a now of 75. In the last case the next multiple of 10 would exceed the int64
    // range.
    const Case cases[] = {
        {100, 100, 110}, {107, 100, 110}, {129, 100, 130}, // base behind now
        {97, 100, 100},  {75, 100, 80},                    // base ahead of now
        {kMax - 3, 0, kMax},                               // saturates
    };
    for (const Case& c : cases)
        EXPECT_EQ(fp::nextOnGrid(c.now, c.base, 10), c.expected) << c.now << " " << c.base;
}

TEST_F(ProducerTest, FullRingCountsADropAndMarksTheNextFrameDiscontinuous)
{
    lock();
    // pushHeartbeat does not check whether a beat is due, so the same time can be used to fill the
    // ring to its last slot.
    for (uint64_t i = 0; i < fp::InputFrameRing::capacity(); ++i)
        ASSERT_TRUE(producer.pushHeartbeat(kStartNs));
    const uint64_t heartbeats = producer.heartbeatFrames();

    // A push that finds the ring full returns false and counts as a drop, not as a heartbeat. The
    // game frame after it is the second drop.
    EXPECT_FALSE(producer.pushHeartbeat(kStartNs));
    EXPECT_EQ(producer.heartbeatFrames(), heartbeats);
    feed(kStartNs + kProducerPeriodNs); // continuous, but lost
    EXPECT_EQ(producer.inputDrops(), 2u);
    // The producer keeps its counters to itself until publishStats copies them out, so readers
    // still see the old value here.
    EXPECT_EQ(stats.read().inputDrops, 0u);
    producer.publishStats(kStartNs + kProducerPeriodNs);
    EXPECT_EQ(stats.read().inputDrops, 2u);

    drain();
    // This update follows the previous one by a single period. The mark comes from the lost
    // frames, since the consumer never saw what lay between.
    feed(kStartNs + 2 * kProducerPeriodNs);
    const fp::InputFrame next = only();
    EXPECT_TRUE(next.forceDiscontinuity);
    EXPECT_TRUE(next.telemetryDiscontinuity);
    feed(kStartNs + 3 * kProducerPeriodNs);
    EXPECT_FALSE(only().forceDiscontinuity);
}

TEST_F(ProducerTest, CarChangeStartsANewEpochWithTheSameConverter)
{
    lock();
    // Later epochs are compared as offsets from this one, because the starting value is not part
    // of what is tested.
    const uint64_t epoch = producer.inputEpoch();
    feed(kStartNs + kProducerPeriodNs);
    EXPECT_EQ(only().inputEpoch, epoch);

    lmu::CaptureResult other = update(kStartNs + 2 * kProducerPeriodNs);
    // Only the vehicle name differs, which is enough to count as another car.
    std::strcpy(other.snapshot.playerTelemetry.mVehicleName, "Porsche 963");
    feed(other, kStartNs + 2 * kProducerPeriodNs);
    const fp::InputFrame changed = only();
    EXPECT_EQ(changed.inputEpoch, epoch + 1);
    EXPECT_EQ(changed.telemetry.identityEpoch, 2); // a fresh converter would say 1
    EXPECT_TRUE(changed.forceDiscontinuity);
    EXPECT_TRUE(changed.telemetryDiscontinuity);

    // A new session of the capture (another player car slot) starts over with a new converter,
    // and announces itself even when the update carries nothing usable.
    lmu::CaptureResult session = update(kStartNs + 3 * kProducerPeriodNs);
    session.sessionChanged = true;
    session.snapshot.forceValid = false;
    session.snapshot.hasTelemetry = false;
    // The frame carries neither force nor telemetry. It is pushed for its epoch alone, so
    // consumers learn of the new session before any data arrives.
    feed(session, kStartNs + 3 * kProducerPeriodNs);
    const fp::InputFrame announced = only();
    EXPECT_EQ(announced.inputEpoch, epoch + 2);
    EXPECT_FALSE(announced.hasForce);
    EXPECT_FALSE(announced.hasTelemetry);
    feed(kStartNs + 4 * kProducerPeriodNs);
    // The identity count is back at 1 because the converter was replaced, where the car change
    // above had counted on to 2.
    EXPECT_EQ(only().telemetry.identityEpoch, 1);
}

TEST_F(ProducerTest, UnusableUpdatesAreRejectedAndCounted)
{
    lock();
    // Rejected twice over: the force is NaN, and the telemetry is flagged as updated but absent.
    lmu::CaptureResult nan = update(kStartNs + kProducerPeriodNs, 0.0025, std::nanf(""));
    nan.snapshot.hasTelemetry = false;
    feed(nan, kStartNs + kProducerPeriodNs);
    // A receipt time of 0 makes both halves unusable, which brings each reject counter to 2.
    lmu::CaptureResult untimed = update(0);
    feed(untimed, kStartNs + 2 * kProducerPeriodNs);
    EXPECT_TRUE(drain().empty());
    producer.publishStats(kStartNs + 2 * kProducerPeriodNs);
    const fp::UiInputStats s = stats.read();
    EXPECT_EQ(s.forceRejects, 2u);
    EXPECT_EQ(s.telemetryRejects, 2u);
    // The one accepted force is from lock(). Rejected ones are not counted as received.
    EXPECT_EQ(s.forceFrames, 1u);
}

TEST_F(ProducerTest, UiTelemetrySlotKeepsTheOldestAndCountsTheRest)
{
    lock();
    // The slot is still occupied by the record from lock(), so this record and the next are
    // dropped and counted while the older one stays.
    feed(kStartNs + kProducerPeriodNs);
    feed(kStartNs + 2 * kProducerPeriodNs);
    std::vector<fp::ToUiTelemetry> shown;
    uiTelemetry.popBatch(1, [&](fp::ToUiTelemetry& record) { shown.push_back(record); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].receiptNs, kStartNs); // taken by nobody until now
    EXPECT_EQ(std::string(shown[0].vehicleName), "Oreca 07");
    producer.publishStats(kStartNs + 2 * kProducerPeriodNs);
    EXPECT_EQ(stats.read().uiTelemetryDrops, 2u);
}

TEST_F(ProducerTest, EndOfInputUnlocksAndSendsOneHeartbeat)
{
    lock();
    const uint64_t epoch = producer.inputEpoch();
    // The zero frame goes out at once, without waiting for a heartbeat to fall due. It already
    // carries the new epoch and an invalid timing, so one frame tells the consumer that the old
    // input is over.
    EXPECT_TRUE(producer.endInput(kStartNs + 5 * kMs));
    EXPECT_FALSE(producer.periodLocked());
    EXPECT_TRUE(producer.zeroInjection());
    const fp::InputFrame heartbeat = only();
    EXPECT_TRUE(heartbeat.synthetic);
    EXPECT_EQ(heartbeat.inputEndCount, 1u);
    EXPECT_EQ(heartbeat.inputEpoch, epoch + 1);
    EXPECT_FALSE(heartbeat.timing.valid);
    // Unlocked, the heartbeats keep a 10 ms grid.
    EXPECT_EQ(producer.nextHeartbeatNs(), kStartNs + 15 * kMs);
}

TEST_F(ProducerTest, ReportCountsOnlyAConnectedLockedLiveInput)
{
    using State = fp::InputCaptureReportState;
    producer.startReport(kStartNs, 1);
    EXPECT_EQ(producer.report().state, State::Unavailable); // no period yet

    lock();
    // Playback alone is enough to refuse a report, even with a live connection and a locked
    // period.
    producer.sources().playbackActive = true;
    producer.startReport(kStartNs, 1);
    EXPECT_EQ(producer.report().state, State::Unavailable);
    producer.sources().playbackActive = false;

    producer.startReport(kStartNs, 1);
    EXPECT_EQ(producer.report().state, State::Counting);
    // A span of zero length gives nothing to divide the counts by, so the report ends as
    // interrupted and not as finished.
    producer.finishReport(kStartNs); // in the same nanosecond
    EXPECT_EQ(producer.report().state, State::Interrupted);

    producer.startReport(kStartNs, 1);
    producer.resetInput();
    EXPECT_EQ(producer.report().state, State::Interrupted);
    EXPECT_FALSE(producer.reportCounting());
}

TEST_F(ProducerTest, FinishedReportHoldsTheCountsSinceItsStart)
{
    lock();
    // These counters run on from before the report, so the report has to subtract their values at
    // its start: 15 − 10 gives 5 observations and 2 − 1 gives 1 lock miss.
    producer.sources().capture.snapshotsRead = 10;
    producer.sources().capture.lockContentions = 1;
    producer.startReport(kStartNs, 7);
    ASSERT_TRUE(producer.reportCounting());

    const int64_t lockWaits[] = {1000, 3000, 2000};
    const int64_t copies[] = {500, 700, 600};
    for (int i = 0; i < 3; ++i) {
        lmu::CaptureResult result = update(kStartNs + (i + 1) * kProducerPeriodNs);
        result.snapshot.lockWaitNs = lockWaits[i];
        result.snapshot.copyNs = copies[i];
        feed(result, kStartNs + (i + 1) * kProducerPeriodNs);
    }
    lmu::CaptureResult untimed = update(kStartNs + 4 * kProducerPeriodNs);
    // A negative wait means it was not measured. The snapshot still counts as received force and
    // telemetry, making 4, but adds no lock sample, leaving 3.
    untimed.snapshot.lockWaitNs = -1;
    feed(untimed, kStartNs + 4 * kProducerPeriodNs);

    const int64_t t = kStartNs;
    // A wait is given as kind, outcome, start and end. The stop at 17 to 18 ms is left out of the
    // wait samples, so the remaining five add up to 1 + 1 + 10 + 1 + 1 = 14 ms.
    producer.countWait({lmu::kWaitHold, lmu::kWaitOutcomeHold, t, t + 1 * kMs});
    producer.countWait({lmu::kWaitData, lmu::kWaitOutcomeData, t + 2 * kMs, t + 3 * kMs});
    producer.countWait({lmu::kWaitHold, lmu::kWaitOutcomeTimedOut, t + 6 * kMs, t + 16 * kMs});
    producer.countWait({lmu::kWaitData, lmu::kWaitOutcomeStop, t + 17 * kMs, t + 18 * kMs}); // forgets
    producer.countWait({lmu::kWaitData, lmu::kWaitOutcomeTimedOut, t + 30 * kMs, t + 31 * kMs});
    producer.countWait({lmu::kWaitHold, lmu::kWaitOutcomeWoken, t + 31 * kMs, t + 32 * kMs});

    producer.sources().capture.snapshotsRead = 15;
    producer.sources().capture.lockContentions = 2;
    producer.finishReport(kStartNs + 1000 * kMs);

    const fp::InputCaptureReport& r = producer.report();
    EXPECT_EQ(r.state, fp::InputCaptureReportState::Finished);
    EXPECT_EQ(r.startNs, kStartNs);
    EXPECT_EQ(r.spanNs, 1000 * kMs);
    EXPECT_EQ(r.periodNs, kProducerPeriodNs);
    EXPECT_EQ(r.observations, 5u);
    EXPECT_EQ(r.lockMisses, 1u);
    EXPECT_EQ(r.forceReceived, 4u);
    EXPECT_EQ(r.telemetryReceived, 4u);
    EXPECT_EQ(r.lockSamples, 3u);
    EXPECT_EQ(r.lockWaitTotalNs, 6000u);
    EXPECT_EQ(r.maxLockWaitNs, 3000u);
    EXPECT_EQ(r.maxLockCopyNs, 700u);
    EXPECT_EQ(r.holdWakes, 1u);
    EXPECT_EQ(r.dataWakes, 1u);
    EXPECT_EQ(r.holdTimeouts, 1u);
    EXPECT_EQ(r.dataTimeouts, 1u);
    EXPECT_EQ(r.controlWakes, 1u);
    EXPECT_EQ(r.waitSamples, 5u);
    EXPECT_EQ(r.waitTotalNs, static_cast<uint64_t>(14 * kMs));
    // The gaps counted are 1 to 2 ms, 3 to 6 ms and 31 to 31 ms: 1 + 3 + 0 = 4 ms in three
    // samples. Neither the gap before the stop nor the one after it is included.
    EXPECT_EQ(r.betweenWaitSamples, 3u); // not across the forgotten wait
    EXPECT_EQ(r.betweenWaitTotalNs, static_cast<uint64_t>(4 * kMs));
    EXPECT_EQ(r.maxBetweenWaitNs, static_cast<uint64_t>(3 * kMs));
    // Only the 3 ms gap reaches the 2.5 ms period, meaning the reader was busy for longer than one
    // game update.
    EXPECT_EQ(r.betweenWaitAtLeastPeriod, 1u);
    EXPECT_TRUE(r.readerCpuValid);
    // The fake clock moves on by 1 µs at each reading, so start and finish cannot read the same
    // value.
    EXPECT_GT(r.readerCpuNs, 0u);
    EXPECT_EQ(r.taskIndex, 7u);
}

} // namespace
