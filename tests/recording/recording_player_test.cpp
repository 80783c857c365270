/*
 * Checks playback of recordings from the play command to the last frame, with in-memory recordings
 * and hand-fed clock values in place of files and real time. A command given to apply starts a
 * load on a loader thread, service takes over the finished result, and takeDueFrame hands out the
 * frame that is due at the given time. Tests must wait for the loader body to end before they call
 * service, since the threads are real even though the clock is not. A bench shared with those
 * threads supplies the loader, can hold it at a gate and records what it saw.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "app/core/file_operation_lifetime.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "recording/recording_player.h"

namespace vantorel::recording {
namespace {

using namespace std::chrono_literals;
using fileio::FileOperationLifetime;
using fileio::liveFileOperationCount;

// Nanoseconds in a millisecond. Times given to the player are plain integers in this unit,
// independent of the real clock.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kPeriodNs = 10 * kMs;
// Far enough above zero that the commands sent a few milliseconds before it still have positive
// times.
constexpr int64_t kT0 = 1'000'000 * kMs;               // worker time at which test loads complete
// Chosen apart from kT0, so a receipt time that was passed on without being moved to the worker's
// clock can't match by accident.
constexpr int64_t kRecordedOriginNs = 7'000'000 * kMs; // recorded receipt time of the first row
constexpr int64_t kForceLagNs = 100'000;               // each row's force is read 0.1 ms after its telemetry
constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
// Real time, unlike the constants above. It bounds the waits on loader threads, so a load that
// hangs ends in a failed check instead of a stuck run.
constexpr auto kWaitBound = 10s;

// Keys for the bench's results. No file is opened under these names.
const QString kPathA = QStringLiteral("/recordings/a.csv");
const QString kPathB = QStringLiteral("/recordings/b.csv");

enum class Carries { Both, TelemetryOnly, ForceOnly };

// Builds a row whose receipt times follow its offset. At 10 ms the telemetry has 7'000'010 ms and
// the force 7'000'010.1 ms. A stream that the row doesn't carry keeps the defaults of the frame.
PlaybackFrame makeFrame(int64_t offsetNs, Carries carries = Carries::Both, bool boundary = false)
{
    PlaybackFrame frame;
    frame.offsetNs = offsetNs;
    // The 48 Hz limit must stay below the 50 Hz Nyquist limit of a 10 ms period, because the
    // player refuses a recording whose frames break that rule.
    frame.input.timing = {kPeriodNs, kPeriodNs, 48.0, true};
    frame.boundary = boundary;
    if (carries != Carries::ForceOnly) {
        frame.input.hasTelemetry = true;
        frame.input.telemetry.receiptNs = kRecordedOriginNs + offsetNs;
        frame.uiTelemetryValid = true;
        frame.uiTelemetry.valid = true;
        // The display copy has the same receipt time as the input telemetry, so both must be moved
        // by the same amount.
        frame.uiTelemetry.receiptNs = kRecordedOriginNs + offsetNs;
    }
    if (carries != Carries::TelemetryOnly) {
        frame.input.hasForce = true;
        frame.input.forceReceiptNs = kRecordedOriginNs + offsetNs + kForceLagNs;
        frame.input.force = 0.25;
    }
    return frame;
}

// Rows every 10 ms from offset 0: the last one at (frameCount - 1) * 10 ms.
std::shared_ptr<PlaybackRecording> makeRecording(int frameCount)
{
    auto recording = std::make_shared<PlaybackRecording>();
    // Equal to the telemetry receipt of the first row, so that row lands exactly on the time at
    // which playback starts.
    recording->firstReceiptNs = kRecordedOriginNs;
    for (int i = 0; i < frameCount; ++i)
        recording->frames.push_back(makeFrame(i * kPeriodNs));
    return recording;
}

// In-memory recordings behind a loader that the test can hold at its start, and a thread factory
// that reports each loader thread whose body has returned. Shared with the threads, so a detached
// loader thread may outlive the test fixture.
struct LoaderBench : std::enable_shared_from_this<LoaderBench>
{
    // Guards the fields below while a loader thread runs. The tests set results and gate flags
    // before the load that uses them starts, when no loader is reading them.
    std::mutex mutex;
    // The _any variant is required: std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed;
    // What a load of each path returns. A path without an entry gives the error "No such
    // recording".
    std::map<QString, RecordingLoadResult> results;
    bool gated = false;      // loads wait at their start until released
    bool honourStop = true;  // a gated load ends on a stop request with the cancel text
    QStringList paths;       // every load started, in order
    int finishedBodies = 0;  // loader thread bodies that have returned
    bool stopSeen = false;   // the last load ended with its stop requested
    // Taken inside the loader thread, so a test can tell that the file-operation token existed
    // during the load and not just before or after it.
    int32_t liveCountSeen = 0;
    bool crashHandlersSeen = false;

    // The returned function owns a reference to the bench, so gate, mutex and results stay valid
    // for as long as a player or thread holds it.
    RecordingLoader loader()
    {
        return [self = shared_from_this()](const QString& path, std::stop_token stop) -> RecordingLoadResult {
            std::unique_lock lock(self->mutex);
            // Recorded ahead of the gate, which lets waitStarted see a load that is still being
            // held.
            self->paths << path;
            self->liveCountSeen = liveFileOperationCount();
            self->crashHandlersSeen = crash::threadCrashState().registered;
            self->changed.notify_all();
            // The first wait also wakes on a stop request. The second ignores it and stays until
            // release(), like a loader that is slow to react.
            if (self->honourStop)
                self->changed.wait(lock, stop, [&] { return !self->gated; });
            else
                self->changed.wait(lock, [&] { return !self->gated; });
            // Read after the wait, so it includes a stop that came while the load was held.
            self->stopSeen = stop.stop_requested();
            // With honourStop off, the recording is returned despite the stop, and discarding it
            // is left to the player.
            if (self->stopSeen && self->honourStop)
                return {nullptr, QStringLiteral("Recording loading canceled")};
            const auto found = self->results.find(path);
            return found != self->results.end() ? found->second
                                                : RecordingLoadResult{nullptr, QStringLiteral("No such recording")};
        };
    }

    // Goes through the player's own startLoaderThread, so the threads are set up as in normal use,
    // and adds a count after the body.
    RecordingPlayer::ThreadFactory threadFactory()
    {
        return [self = shared_from_this()](RecordingPlayer::ThreadBody body) {
            return RecordingPlayer::startLoaderThread([self, body = std::move(body)] {
                body();
                // Counted after body() has returned, so once waitFinished succeeds the player's
                // part of the thread is done and service can collect the result.
                std::lock_guard lock(self->mutex);
                ++self->finishedBodies;
                self->changed.notify_all();
            });
        };
    }

    // Opens the gate for good. Later loads pass it too unless a test sets gated again.
    void release()
    {
        std::lock_guard lock(mutex);
        gated = false;
        changed.notify_all();
    }

    // Counts loads since the bench was made, not since the last call. Returns false when the bound
    // passes first.
    bool waitStarted(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWaitBound, [&] { return paths.size() >= count; });
    }

    // Also a running total: a second load needs waitFinished(2), as waitFinished(1) would succeed
    // at once on the first.
    bool waitFinished(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWaitBound, [&] { return finishedBodies >= count; });
    }

    int finished()
    {
        std::lock_guard lock(mutex);
        return finishedBodies;
    }

    int started()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(paths.size());
    }
};

// The live count offers nothing to wait on here, so it is polled every millisecond. Needed where a
// detached thread may drop its token shortly after its body was counted.
bool waitForNoFileOperations()
{
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (liveFileOperationCount() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

PlaybackControl play(const QString& path, bool loop = false)
{
    return {PlaybackCommand::Play, path, loop};
}

// Pause and Stop act on the current playback, so they carry no path.
const PlaybackControl kPause{PlaybackCommand::Pause, {}, false};
const PlaybackControl kStop{PlaybackCommand::Stop, {}, false};

class RecordingPlayerTest : public ::testing::Test
{
protected:
    // The default recording has rows at 0, 10 and 20 ms, which makes its duration 20 ms.
    void SetUp() override { bench->results[kPathA] = {makeRecording(3), {}}; }

    // Plays kPathA and completes its load at kT0.
    void playLoaded(bool loop = false)
    {
        // The fixture's bench keeps counting over several loads, so the wait is for one more than
        // the count before this play.
        const int finished = bench->finished();
        // Sent 5 ms before the load completes, so a playback that measured from the command
        // instead of from service(kT0) would be 5 ms off.
        player->apply(play(kPathA, loop), kT0 - 5 * kMs);
        ASSERT_TRUE(bench->waitFinished(finished + 1));
        player->service(kT0);
        ASSERT_EQ(player->status().state, PlayerState::Playing);
    }

    // Declared before the player and therefore destroyed after it.
    std::shared_ptr<LoaderBench> bench = std::make_shared<LoaderBench>();
    std::unique_ptr<RecordingPlayer> player =
        std::make_unique<RecordingPlayer>(bench->loader(), bench->threadFactory());
};

TEST_F(RecordingPlayerTest, PlaysRecordedFramesOnTheWorkerClock)
{
    player->apply(play(kPathA), kT0 - 5 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Loading);
    EXPECT_TRUE(player->isActive());
    // Nothing has a due time while loading, so the idle value is returned instead of a time until
    // a frame.
    EXPECT_EQ(player->nextDueIn(kT0), RecordingPlayer::kIdleDueInNs);
    ASSERT_TRUE(bench->waitFinished(1));
    player->service(kT0);

    const PlaybackStatus& status = player->status();
    EXPECT_EQ(status.state, PlayerState::Playing);
    EXPECT_EQ(status.path, kPathA);
    EXPECT_EQ(status.durationNs, 2 * kPeriodNs);
    EXPECT_EQ(bench->liveCountSeen, 1) << "the loader thread holds a file-operation token";
    EXPECT_TRUE(bench->crashHandlersSeen);
    EXPECT_EQ(liveFileOperationCount(), 0) << "the token ends with the joined thread";

    auto first = player->takeDueFrame(kT0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sessionStart);
    EXPECT_EQ(first->frame.input.telemetry.receiptNs, kT0);
    EXPECT_EQ(first->frame.uiTelemetry.receiptNs, kT0);
    // Both receipts are moved by the same amount, so the force keeps its lag of 0.1 ms behind the
    // telemetry.
    EXPECT_EQ(first->frame.input.forceReceiptNs, kT0 + kForceLagNs);
    // The first frame has no predecessor on this clock, so both streams are marked as jumping.
    EXPECT_TRUE(first->frame.input.telemetryDiscontinuity);
    EXPECT_TRUE(first->frame.input.forceDiscontinuity);
    EXPECT_FALSE(player->takeDueFrame(kT0)) << "the second row is due 10 ms later";
    // 4 ms in, the row at 10 ms is 6 ms away.
    EXPECT_EQ(player->nextDueIn(kT0 + 4 * kMs), 6 * kMs);

    // Fetched 2 ms late, the row still gets its scheduled receipt of kT0 + 10 ms, so late polling
    // doesn't distort the recorded spacing. The position, in contrast, follows the clock to 12 ms.
    auto second = player->takeDueFrame(kT0 + 12 * kMs);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->sessionStart);
    EXPECT_EQ(second->frame.input.telemetry.receiptNs, kT0 + kPeriodNs);
    EXPECT_FALSE(second->frame.input.telemetryDiscontinuity);
    EXPECT_FALSE(second->frame.input.forceDiscontinuity);
    EXPECT_EQ(player->status().positionNs, 12 * kMs);
    // The row at 20 ms is 5 ms overdue by now, and the result is 0 rather than a negative wait.
    EXPECT_EQ(player->nextDueIn(kT0 + 25 * kMs), 0) << "an overdue frame is due now";
}

// The last row at offset D with period P ends playback at elapsed D + P; with loop the recording
// starts over as a new input session on a fresh clock origin.
TEST_F(RecordingPlayerTest, EndsOrLoopsOnePeriodAfterTheLastRow)
{
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        // Resets the player between the two rounds, which share one fixture.
        player->apply(kStop, kT0);
        playLoaded();
        // Sent while playing and without a path: the flag changes on the running playback and no
        // new load is needed.
        if (loop)
            player->apply({PlaybackCommand::SetLoop, {}, true}, kT0);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(player->takeDueFrame(kT0 + i * kPeriodNs));

        // The last row is at 20 ms and holds for its 10 ms period, so the end is at 30 ms. One
        // nanosecond earlier nothing is due and the wait is 1.
        const int64_t endNs = kT0 + 3 * kPeriodNs;
        EXPECT_FALSE(player->takeDueFrame(endNs - 1));
        EXPECT_EQ(player->nextDueIn(endNs - 1), 1);
        EXPECT_EQ(player->status().positionNs, 2 * kPeriodNs) << "the position stops at the duration";

        // The same call that notices the end also starts the next round: with loop on it returns
        // row 0 at once, with endNs as the new origin.
        auto restart = player->takeDueFrame(endNs);
        if (!loop) {
            EXPECT_FALSE(restart);
            EXPECT_EQ(player->status().state, PlayerState::Idle);
            EXPECT_FALSE(player->isActive());
            EXPECT_EQ(player->nextDueIn(endNs), RecordingPlayer::kIdleDueInNs);
            continue;
        }
        ASSERT_TRUE(restart);
        EXPECT_TRUE(restart->sessionStart);
        EXPECT_EQ(restart->frame.offsetNs, 0);
        EXPECT_EQ(restart->frame.input.telemetry.receiptNs, endNs);
        EXPECT_TRUE(restart->frame.input.telemetryDiscontinuity);
        EXPECT_TRUE(restart->frame.input.forceDiscontinuity);
        EXPECT_EQ(player->status().state, PlayerState::Playing);
        EXPECT_EQ(player->status().positionNs, 0);
    }
}

TEST_F(RecordingPlayerTest, PauseWhileLoadingStartsPausedAtZero)
{
    bench->gated = true;
    player->apply(play(kPathA), kT0 - 5 * kMs);
    player->apply(kPause, kT0 - 4 * kMs);
    // The state shows the pause at once although the loader is still held at the gate. The player
    // stays active because the load goes on.
    EXPECT_EQ(player->status().state, PlayerState::Paused);
    EXPECT_TRUE(player->isActive());
    bench->release();
    ASSERT_TRUE(bench->waitFinished(1));

    player->service(kT0);
    EXPECT_EQ(player->status().state, PlayerState::Paused);
    EXPECT_EQ(player->status().positionNs, 0);
    EXPECT_EQ(player->status().durationNs, 2 * kPeriodNs);
    // A full second passes without a frame, so the clock doesn't advance the position during the
    // pause.
    EXPECT_FALSE(player->takeDueFrame(kT0 + 1000 * kMs));
    EXPECT_EQ(player->nextDueIn(kT0 + 1000 * kMs), RecordingPlayer::kIdleDueInNs);

    const int64_t resumeNs = kT0 + 2000 * kMs;
    // Play with the path that is already loaded resumes. The position is 0, so the first row is
    // due right away and its receipt is the resume time, not kT0.
    player->apply(play(kPathA), resumeNs);
    auto first = player->takeDueFrame(resumeNs);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sessionStart) << "no frame of this playback was delivered before the pause";
    EXPECT_EQ(first->frame.input.telemetry.receiptNs, resumeNs);
    EXPECT_EQ(bench->started(), 1) << "resuming reuses the loaded recording";
}

TEST_F(RecordingPlayerTest, ResumeContinuesAtThePausedPositionWithDiscontinuities)
{
    playLoaded();
    ASSERT_TRUE(player->takeDueFrame(kT0));

    // Paused 15 ms in: the row at 10 ms was never delivered, so the position stays at 10 ms.
    player->apply(kPause, kT0 + 15 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Paused);
    EXPECT_EQ(player->status().positionNs, 10 * kMs);
    EXPECT_FALSE(player->takeDueFrame(kT0 + 500 * kMs));

    const int64_t resumeNs = kT0 + 1000 * kMs;
    // The origin is set so that the position of 10 ms falls on resumeNs. The row at 10 ms is
    // therefore due at once, and the next one 10 ms later.
    player->apply(play(kPathA), resumeNs);
    EXPECT_EQ(player->status().state, PlayerState::Playing);
    auto resumed = player->takeDueFrame(resumeNs);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->frame.offsetNs, 10 * kMs);
    // A resume continues the input session. It is the discontinuity flags that tell the consumer
    // about the gap in time.
    EXPECT_FALSE(resumed->sessionStart);
    EXPECT_TRUE(resumed->frame.input.telemetryDiscontinuity);
    EXPECT_TRUE(resumed->frame.input.forceDiscontinuity);
    EXPECT_EQ(resumed->frame.input.telemetry.receiptNs, resumeNs);
    EXPECT_EQ(resumed->frame.input.forceReceiptNs, resumeNs + kForceLagNs);

    auto next = player->takeDueFrame(resumeNs + kPeriodNs);
    ASSERT_TRUE(next);
    // The flags belong to the first frame after the resume; from the next one on the spacing is
    // regular again.
    EXPECT_FALSE(next->frame.input.telemetryDiscontinuity);
    EXPECT_FALSE(next->frame.input.forceDiscontinuity);
    EXPECT_EQ(next->frame.input.telemetry.receiptNs, resumeNs + kPeriodNs);
}

// A segment's first row starts a new input session. Its jump reaches each stream on that
// stream's next value: a force-only boundary row leaves the telemetry flag for the next telemetry.
TEST_F(RecordingPlayerTest, SegmentBoundaryStartsASession)
{
    // Three rows: both streams at 0 ms, a boundary with force alone at 10 ms, and telemetry alone
    // at 20 ms.
    auto recording = makeRecording(1);
    recording->frames.push_back(makeFrame(kPeriodNs, Carries::ForceOnly, true));
    recording->frames.push_back(makeFrame(2 * kPeriodNs, Carries::TelemetryOnly));
    bench->results[kPathA] = {recording, {}};
    playLoaded();

    ASSERT_TRUE(player->takeDueFrame(kT0));
    auto boundary = player->takeDueFrame(kT0 + kPeriodNs);
    ASSERT_TRUE(boundary);
    EXPECT_TRUE(boundary->sessionStart);
    EXPECT_TRUE(boundary->frame.input.forceDiscontinuity);
    auto telemetry = player->takeDueFrame(kT0 + 2 * kPeriodNs);
    ASSERT_TRUE(telemetry);
    EXPECT_FALSE(telemetry->sessionStart);
    // This row isn't a boundary itself. The flag is the one left pending from the row before,
    // which had no telemetry to carry it.
    EXPECT_TRUE(telemetry->frame.input.telemetryDiscontinuity);
}

TEST_F(RecordingPlayerTest, StopDuringALoadDiscardsItsResult)
{
    bench->gated = true;
    bench->honourStop = false; // the loader delivers its recording although it was cancelled
    player->apply(play(kPathA), kT0 - 5 * kMs);
    // Without this wait the stop could come before the loader had started, and the case of a
    // running load would not be covered.
    ASSERT_TRUE(bench->waitStarted(1));
    player->apply(kStop, kT0 - 4 * kMs);
    // Stop takes effect at once, without waiting for the thread that is still at the gate.
    EXPECT_EQ(player->status().state, PlayerState::Idle);
    EXPECT_FALSE(player->isActive());
    bench->release();
    ASSERT_TRUE(bench->waitFinished(1));
    EXPECT_TRUE(bench->stopSeen);

    // This call collects the late recording. It must leave the player idle instead of starting to
    // play.
    player->service(kT0);
    EXPECT_EQ(player->status().state, PlayerState::Idle);
    EXPECT_EQ(player->status().positionNs, 0);
    EXPECT_FALSE(player->takeDueFrame(kT0 + 1000 * kMs));
}

TEST_F(RecordingPlayerTest, PlayOfAnotherPathSupersedesTheLoadInFlight)
{
    bench->results[kPathB] = {makeRecording(5), {}};
    bench->gated = true;
    bench->honourStop = false;
    player->apply(play(kPathA), kT0 - 5 * kMs);
    ASSERT_TRUE(bench->waitStarted(1));
    // Path and loop flag of the new request show at once, while the old thread is still running.
    player->apply(play(kPathB, true), kT0 - 4 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Loading);
    EXPECT_EQ(player->status().path, kPathB);
    EXPECT_TRUE(player->status().loop);
    player->service(kT0 - 3 * kMs);
    EXPECT_EQ(bench->started(), 1) << "the next load waits until the cancelled one is joined";

    bench->release();
    ASSERT_TRUE(bench->waitFinished(1));
    // Joins the first loader, drops its recording and starts the load of the second path, which is
    // why the state is still Loading.
    player->service(kT0 - 2 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Loading) << "the superseded recording is discarded";
    ASSERT_TRUE(bench->waitFinished(2));
    player->service(kT0);
    EXPECT_EQ(player->status().state, PlayerState::Playing);
    // Five rows end at 40 ms. The 20 ms of the first recording would show that the wrong result
    // was taken.
    EXPECT_EQ(player->status().durationNs, 4 * kPeriodNs);
    EXPECT_EQ(bench->paths, (QStringList{kPathA, kPathB}));
}

TEST_F(RecordingPlayerTest, DestroyingDuringALongLoadReturnsAtOnce)
{
    for (const bool honourStop : {true, false}) {
        SCOPED_TRACE(honourStop ? "loader stops at its next row" : "loader runs on");
        // A new bench for each round starts the counts at 0 and closes the gate again. The old
        // player's functions still hold the old bench, so replacing it here leaves them valid.
        bench = std::make_shared<LoaderBench>();
        bench->results[kPathA] = {makeRecording(3), {}};
        bench->gated = true;
        bench->honourStop = honourStop;
        player = std::make_unique<RecordingPlayer>(bench->loader(), bench->threadFactory());
        player->apply(play(kPathA), kT0);
        ASSERT_TRUE(bench->waitStarted(1));

        player.reset(); // must not wait for the gated loader
        // Checked just for the loader that ignores the stop. The other one may already have ended,
        // so its count at this point could be 0 or 1.
        if (!honourStop) {
            EXPECT_EQ(liveFileOperationCount(), 1) << "the detached loader still holds its token";
            bench->release();
        }
        ASSERT_TRUE(bench->waitFinished(1));
        // Destruction requests the stop in both rounds, even when the loader pays no attention to
        // it.
        EXPECT_TRUE(bench->stopSeen);
        EXPECT_TRUE(waitForNoFileOperations());
    }
}

// Recorded receipt times are moved onto the worker's clock exactly; a time that would land before
// the clock's zero or beyond 64 bits ends playback instead of wrapping.
TEST_F(RecordingPlayerTest, ReceiptThatCannotBeRebasedFailsPlayback)
{
    // A receipt is moved as receipt - firstReceiptNs + kT0, and the result must lie between 0 and
    // the 64-bit maximum. Each case breaks this for one stream and leaves the other valid. In the
    // last, telemetry becomes 2 * kT0 - 2 * kT0 + kT0 = kT0, but force becomes 0 - 2 * kT0 + kT0 =
    // -kT0. In the second, force would be the maximum plus kT0 / 2.
    struct Case
    {
        const char* name;
        int64_t firstReceiptNs;
        int64_t telemetryReceiptNs;
        int64_t forceReceiptNs;
        const char* error;
    };
    const Case cases[] = {
        {"telemetry overflows", 0, kMaxNs, 0, "Telemetry receipt clock cannot be rebased"},
        {"force overflows", 0, 0, kMaxNs - kT0 / 2, "Force receipt clock cannot be rebased"},
        {"telemetry before the clock's zero", kMaxNs, 0, kMaxNs, "Telemetry receipt clock cannot be rebased"},
        {"force before the clock's zero", 2 * kT0, 2 * kT0, 0, "Force receipt clock cannot be rebased"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = makeRecording(1);
        recording->firstReceiptNs = c.firstReceiptNs;
        recording->frames[0].input.telemetry.receiptNs = c.telemetryReceiptNs;
        recording->frames[0].input.forceReceiptNs = c.forceReceiptNs;
        bench->results[kPathA] = {recording, {}};
        // Leaves the Failed state of the previous case before the next load.
        player->apply(kStop, kT0);
        playLoaded();

        // The load itself succeeds, and playLoaded sees Playing. The failure appears when the
        // frame is taken, since that is when its receipts are moved.
        EXPECT_FALSE(player->takeDueFrame(kT0));
        EXPECT_EQ(player->status().state, PlayerState::Failed);
        EXPECT_EQ(player->status().error, QString::fromUtf8(c.error));
        EXPECT_FALSE(player->isActive());
        EXPECT_EQ(player->nextDueIn(kT0), RecordingPlayer::kIdleDueInNs);
    }
}

TEST_F(RecordingPlayerTest, LoadFailuresEndInFailedWithTheirText)
{
    auto empty = std::make_shared<PlaybackRecording>();
    auto unlocked = makeRecording(2);
    // The bad timing is in the second frame, so looking at the first one is not enough to accept a
    // recording.
    unlocked->frames[1].input.timing.valid = false;
    auto aboveNyquist = makeRecording(2);
    aboveNyquist->frames[0].input.timing.maxFrequencyHz = 96.0; // 96 Hz at 100 Hz input

    struct Case
    {
        const char* name;
        RecordingLoadResult result;
        const char* error;
    };
    const Case cases[] = {
        {"reader error", {nullptr, QStringLiteral("The recording has no header")}, "The recording has no header"},
        {"failure without a text", {nullptr, {}}, "Recording loading failed"},
        {"no frames", {empty, {}}, "The recording has no samples"},
        {"unlocked timing", {unlocked, {}}, "Recording frame has missing or invalid timing"},
        {"equaliser above Nyquist", {aboveNyquist, {}}, "Recording frame has missing or invalid timing"},
    };
    // The bench's count runs on over the cases, so the wait has to ask for one more each time.
    int loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench->results[kPathA] = c.result;
        // Play after a failure starts a new load without a Stop in between.
        player->apply(play(kPathA), kT0);
        ASSERT_TRUE(bench->waitFinished(++loads));
        player->service(kT0);
        EXPECT_EQ(player->status().state, PlayerState::Failed);
        EXPECT_EQ(player->status().error, QString::fromUtf8(c.error));
        EXPECT_FALSE(player->takeDueFrame(kT0 + 1000 * kMs));
    }
}

TEST_F(RecordingPlayerTest, LoaderThreadThatDoesNotStartFailsPlayback)
{
    // Created outside the factory, so the expected text is taken from the very exception that gets
    // thrown.
    const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again), "pthread_create");
    struct Case
    {
        const char* name;
        // The three factories cover a default-constructed std::thread, which isn't joinable, a
        // std::system_error with a text, and a thrown value with no text to show.
        RecordingPlayer::ThreadFactory factory;
        QString error;
    };
    const Case cases[] = {
        {"no thread", [](RecordingPlayer::ThreadBody) { return std::thread(); },
         QStringLiteral("Recording loader did not start")},
        {"system error", [&](RecordingPlayer::ThreadBody) -> std::thread { throw refused; },
         QString::fromUtf8(refused.what())},
        {"other exception", [](RecordingPlayer::ThreadBody) -> std::thread { throw 42; },
         QStringLiteral("Recording loader could not start")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlayer failing(bench->loader(), c.factory);
        failing.apply(play(kPathA), kT0);
        EXPECT_EQ(failing.status().state, PlayerState::Failed);
        EXPECT_EQ(failing.status().error, c.error);
        // The token belongs to the body, which is destroyed without having run, and the count must
        // drop with it.
        EXPECT_EQ(liveFileOperationCount(), 0) << "the unstarted body releases its token";
        // There is no thread to join after a failed start, so service must leave the state as it
        // is.
        failing.service(kT0);
        EXPECT_EQ(failing.status().state, PlayerState::Failed);
    }
    EXPECT_EQ(bench->started(), 0);
}

TEST_F(RecordingPlayerTest, LiveInputTakesOverAndPlayLoadsAgain)
{
    playLoaded();
    ASSERT_TRUE(player->takeDueFrame(kT0));
    // Ends playback from outside the command path. The state differs from Failed, although the
    // reason is given in the same error field.
    player->takeOver();
    EXPECT_EQ(player->status().state, PlayerState::TakenOver);
    EXPECT_EQ(player->status().error, QStringLiteral("LMU input took over recording playback"));
    EXPECT_FALSE(player->isActive());
    EXPECT_FALSE(player->takeDueFrame(kT0 + 1000 * kMs));

    // Unlike after a pause, playing the same path doesn't resume: the recording is loaded a second
    // time, and the old error text is cleared at once.
    player->apply(play(kPathA), kT0 + 2000 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Loading);
    EXPECT_TRUE(player->status().error.isEmpty());
    ASSERT_TRUE(bench->waitFinished(2));
    player->service(kT0 + 3000 * kMs);
    EXPECT_EQ(player->status().state, PlayerState::Playing);
    EXPECT_EQ(bench->started(), 2);
}

// The default factory: a plain thread registered with crash capture, seen only through the
// player's own polling as the worker would.
TEST(RecordingPlayerDefaultThreadTest, LoadsOnACrashRegisteredThread)
{
    auto bench = std::make_shared<LoaderBench>();
    bench->results[kPathA] = {makeRecording(2), {}};
    // No thread factory is passed, so the bench doesn't count finished bodies and waitFinished
    // would run into its bound. The loop below polls service instead.
    RecordingPlayer player(bench->loader());
    player.apply(play(kPathA), kT0);
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (player.status().state == PlayerState::Loading && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        // The time passed in is the same on each round, so the loop can complete the load but
        // can't move playback forward.
        player.service(kT0);
    }
    EXPECT_EQ(player.status().state, PlayerState::Playing);
    EXPECT_TRUE(bench->crashHandlersSeen);
    EXPECT_EQ(liveFileOperationCount(), 0);
}

} // namespace
} // namespace vantorel::recording
