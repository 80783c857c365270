/*
 * Drives a capture session through its states without a running game. The fixture gives the
 * session a scripted reader and a discovery function; each poll then makes one step: discover and
 * open, wait for Hold, or wait for Data and read. Tests queue results in the reader before a poll,
 * then check the returned kind, the session's status and the calls the reader recorded. Queued
 * results are used up in order, so a poll too many or too few shifts every later expectation.
 */
#include "lmu/lmu_capture_session.h"

#include "platform/steady_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using lmu::CaptureResultKind;
using lmu::CaptureState;
using lmu::ReaderStatus;

// A reader that plays back scripted results and records how the session called it. An empty
// script means a quiet game: waits time out after their time-out, opens and reads succeed.
class ScriptedReader : public lmu::LmuSharedMemoryReader
{
public:
    ScriptedReader()
        : LmuSharedMemoryReader(L"data", L"hold", L"dataEvent", L"lock", L"lockEvent")
    {
    }

    ReaderStatus open(uint32_t processId, std::wstring_view imageName) override
    {
        // The view is copied into a string of its own, because the text it points to need not
        // outlive the call.
        opened.emplace_back(processId, std::wstring(imageName));
        const ReaderStatus status = take(openResults, ReaderStatus{});
        // Whether the reader is open follows the scripted status, so a failed open leaves it
        // closed, as the session would find it after a real failure.
        isOpen_ = status.ok();
        return status;
    }
    void close() override
    {
        isOpen_ = false;
        ++closes;
    }
    bool isOpen() const override { return isOpen_; }
    ReaderStatus readSnapshot(lmu::CaptureSnapshot& out, int64_t lockDeadlineNs, int64_t budgetDeadlineNs) override
    {
        // Deadlines are recorded for failed reads too, so the size of this list is the number of
        // reads tried.
        deadlines.emplace_back(lockDeadlineNs, budgetDeadlineNs);
        const auto [status, snapshot] = take(reads, {ReaderStatus{}, lmu::CaptureSnapshot{}});
        out = snapshot;
        return status;
    }
    lmu::ReaderWaitResult wait(int32_t kind, int64_t timeoutMs) override
    {
        waitKinds.push_back(kind);
        waitTimeouts.push_back(timeoutMs);
        // With nothing scripted the wait really sleeps for its time-out. That lets the clock
        // advance, which the test of the one-second discovery interval depends on, and keeps its
        // polling loop from spinning.
        if (waits.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return {lmu::kWaitOutcomeTimedOut, 0};
        }
        // A scripted outcome is returned at once whatever kind was asked for. This is how a test
        // can deliver Data while the session is waiting for Hold.
        return take(waits, lmu::ReaderWaitResult{});
    }
    // Stop, wake and clear are only counted and do not change what wait returns. A test that wants
    // a wait to end with stop or wake has to queue that outcome itself.
    void requestStop() override { ++stopRequests; }
    void wake() override { ++wakes; }
    void clearStop() override { ++stopClears; }

    // Script, filled by the tests: each open, wait or read takes one entry from the front of its
    // queue.
    std::deque<ReaderStatus> openResults;
    std::deque<lmu::ReaderWaitResult> waits;
    std::deque<std::pair<ReaderStatus, lmu::CaptureSnapshot>> reads;

    // Record, filled by the calls: one entry per call in call order, so back() is the latest.
    std::vector<std::pair<uint32_t, std::wstring>> opened;
    std::vector<int32_t> waitKinds;
    std::vector<int64_t> waitTimeouts;
    std::vector<std::pair<int64_t, int64_t>> deadlines;
    int closes = 0;
    int stopRequests = 0;
    int wakes = 0;
    int stopClears = 0;

private:
    template <typename T>
    static T take(std::deque<T>& queue, T fallback)
    {
        if (queue.empty())
            return fallback;
        // The value is copied out before pop_front, which destroys the element that front() refers
        // to.
        T value = queue.front();
        queue.pop_front();
        return value;
    }

    bool isOpen_ = false;
};

// Sets just the three values that the test of sessionChanged varies; the rest keeps its defaults.
lmu::CaptureSnapshot carSnapshot(bool hasTelemetry, uint8_t playerIndex, int32_t vehicleId)
{
    lmu::CaptureSnapshot snapshot;
    snapshot.hasTelemetry = hasTelemetry;
    snapshot.playerIndex = playerIndex;
    snapshot.playerTelemetry.mID = vehicleId;
    return snapshot;
}

// The session is declared last and so destroyed first, while the members its discovery function
// uses still exist.
class SessionTest : public ::testing::Test
{
protected:
    SessionTest()
    {
        auto owned = std::make_unique<ScriptedReader>();
        // The plain pointer is taken before ownership moves into the session. It stays usable for
        // as long as the session lives, and the tests use it to script and inspect the reader.
        reader = owned.get();
        session = std::make_unique<lmu::LmuCaptureSession>(lmu::CaptureConfiguration{}, std::move(owned), [this] {
            // Discovery notes the time of each call and returns the member as it is at that
            // moment, so a test can change the answer between polls.
            discoveryTimesNs.push_back(platform::steadyNowNs());
            return discovery;
        });
    }

    // Connects and leaves the session waiting for the Hold event.
    void connect()
    {
        // One poll does both discovery and open, so the session is connected after a single call
        // and no wait has been recorded. Needs a fresh or reset session whose discovery reports
        // one game.
        ASSERT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
        ASSERT_EQ(session->status().state, CaptureState::Connected);
    }

    // One full update: Hold, then Data and the read.
    lmu::CaptureResult update(std::optional<int64_t> periodNs = std::nullopt)
    {
        // Both outcomes are queued up front: the first poll takes Hold and reports nothing new,
        // the second takes Data and reads. Call it with no other waits queued, and queue any
        // scripted read before the call, otherwise a default snapshot is read successfully.
        reader->waits.push_back({lmu::kWaitOutcomeHold, 0});
        reader->waits.push_back({lmu::kWaitOutcomeData, 0});
        EXPECT_EQ(session->poll(10, periodNs).kind, CaptureResultKind::NothingNew);
        return session->poll(10, periodNs);
    }

    // By default discovery finds exactly one game, with process id 4242 and no error.
    lmu::PublisherDiscovery discovery{lmu::kReaderReady, 0, 4242, 1};
    std::vector<int64_t> discoveryTimesNs;
    ScriptedReader* reader = nullptr;
    std::unique_ptr<lmu::LmuCaptureSession> session;
};

TEST(CaptureState, EveryReaderStatusLeadsToItsState)
{
    for (int32_t code = 0; code <= 27; ++code) {
        // ErrorRetry is the rule and the branches are the exceptions: one code means the native
        // input is unavailable, three fail for good and four wait for the game. The remaining
        // twenty, 0 among them, retry.
        CaptureState expected = CaptureState::ErrorRetry;
        if (code == 1)
            expected = CaptureState::NativeInputUnavailable;
        else if (code == 2 || code == 18 || code == 23)
            expected = CaptureState::Failed;
        else if (code == 3 || code == 4 || code == 5 || code == 8)
            expected = CaptureState::WaitingForGame;
        EXPECT_EQ(lmu::captureStateForStatus(code), expected) << code;
    }
}

TEST_F(SessionTest, OpensTheFoundGameByItsImageName)
{
    connect();
    ASSERT_EQ(reader->opened.size(), 1u);
    EXPECT_EQ(reader->opened[0].first, 4242u);
    EXPECT_EQ(reader->opened[0].second, L"Le Mans Ultimate.exe");
    EXPECT_EQ(session->status().publisherProcessId, 4242u);
    EXPECT_EQ(session->status().reason, ReaderStatus{});
    EXPECT_TRUE(reader->waitKinds.empty()); // discovery and open return without waiting
}

TEST_F(SessionTest, AbsentGameIsLookedForAgainOnlyAfterASecond)
{
    // Set before the first poll, because that poll runs discovery at once.
    discovery = {lmu::kReaderPublisherNotRunning, 0, 0, 0};
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
    EXPECT_EQ(session->status().reason.code, lmu::kReaderPublisherNotRunning);

    // This poll falls inside the second after the first discovery, so it waits for stop or wake
    // only and does not look for the game again.
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::TimedOut);
    EXPECT_EQ(reader->waitKinds.back(), lmu::kWaitStopWake);
    EXPECT_LE(reader->waitTimeouts.back(), 10);
    EXPECT_EQ(session->poll(60'000).kind, CaptureResultKind::TimedOut);
    EXPECT_LE(reader->waitTimeouts.back(), 1000); // shortened to the next discovery
    while (discoveryTimesNs.size() < 2)
        session->poll(10);
    // The times are taken inside the discovery function, so this measures the gap between the two
    // calls themselves, in nanoseconds.
    EXPECT_GE(discoveryTimesNs[1] - discoveryTimesNs[0], 1'000'000'000);
}

TEST_F(SessionTest, DiscoveryOutcomesMapToWaitingStates)
{
    // A Ready answer is checked against its other fields: with two games it becomes
    // MultiplePublishers, and with process id 0 it becomes PublisherNotRunning. The error number,
    // 13 in the first case, is passed on in the reason.
    const std::pair<lmu::PublisherDiscovery, ReaderStatus> cases[] = {
        {{lmu::kReaderDiscoveryFailed, 13, 0, 0}, {lmu::kReaderDiscoveryFailed, 13}},
        {{lmu::kReaderMultiplePublishers, 0, 9, 2}, {lmu::kReaderMultiplePublishers, 0}},
        {{lmu::kReaderReady, 0, 9, 2}, {lmu::kReaderMultiplePublishers, 0}},
        {{lmu::kReaderReady, 0, 0, 1}, {lmu::kReaderPublisherNotRunning, 0}},
    };
    for (const auto& [found, reason] : cases) {
        // Without the reset the next poll would wait for the discovery interval to pass instead of
        // asking again.
        session->reset();
        discovery = found;
        EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
        EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
        EXPECT_EQ(session->status().reason, reason);
    }
    EXPECT_TRUE(reader->opened.empty());
}

TEST_F(SessionTest, FailedOpenEntersTheStateOfItsStatus)
{
    const std::pair<ReaderStatus, CaptureState> cases[] = {
        {{lmu::kReaderPublisherMismatch, 0}, CaptureState::ErrorRetry},
        {{lmu::kReaderPublisherExited, 0}, CaptureState::WaitingForGame},
        {{lmu::kReaderNativeInputUnavailable, 0}, CaptureState::NativeInputUnavailable},
        {{lmu::kReaderCaptureStopped, 0}, CaptureState::Failed},
    };
    for (const auto& [status, state] : cases) {
        // The reset lets each case discover and open at once, whatever state the case before it
        // ended in.
        session->reset();
        reader->openResults.push_back(status);
        EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
        EXPECT_EQ(session->status().state, state);
        EXPECT_EQ(session->status().reason, status);
        // Discovery did find process 4242, but its id is not kept in the status when the open
        // fails.
        EXPECT_EQ(session->status().publisherProcessId, 0u);
    }
}

TEST_F(SessionTest, NativeInputUnavailableOnlyWaitsForStopAndWake)
{
    reader->openResults.push_back({lmu::kReaderNativeInputUnavailable, 0});
    session->poll(10);
    reader->waits.push_back({lmu::kWaitOutcomeWoken, 0});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Woken);
    EXPECT_EQ(reader->waitKinds.back(), lmu::kWaitStopWake);
    // Still the one call made before the open: the poll that was woken did not run discovery
    // again.
    EXPECT_EQ(discoveryTimesNs.size(), 1u);
}

TEST_F(SessionTest, ReadsOnlyAfterHoldThenData)
{
    connect();
    reader->waits.push_back({lmu::kWaitOutcomeData, 0}); // Data without Hold: consumed, no read
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::NothingNew);
    reader->waits.push_back({lmu::kWaitOutcomeHold, 0});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::NothingNew);
    reader->waits.push_back({lmu::kWaitOutcomeData, 0});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Snapshot);
    // The Data outcome that came first did not move the session on, so Hold is asked for twice
    // before the wait for Data.
    EXPECT_EQ(reader->waitKinds, (std::vector<int32_t>{lmu::kWaitHold, lmu::kWaitHold, lmu::kWaitData}));
    EXPECT_EQ(reader->deadlines.size(), 1u);
    EXPECT_EQ(session->status().snapshotsRead, 1u);
    session->poll(10);
    EXPECT_EQ(reader->waitKinds.back(), lmu::kWaitHold); // the next update starts with Hold again
}

TEST_F(SessionTest, ReadBudgetFollowsTheDetectedPeriod)
{
    // The budget is four fifths of the period, with the fraction dropped: 5,000,003 ns gives
    // 4,000,002. Without a period it is 2 ms, and a zero or negative period gives 0.
    const std::pair<std::optional<int64_t>, int64_t> cases[] = {
        {std::nullopt, 2'000'000},     {2'500'000, 2'000'000}, {5'000'000, 4'000'000},
        {10'000'000, 8'000'000},       {5'000'003, 4'000'002}, {0, 0},
        {-5, 0},
    };
    connect();
    for (const auto& [period, budget] : cases) {
        EXPECT_EQ(lmu::readBudgetNs(period), budget);
        ASSERT_EQ(update(period).kind, CaptureResultKind::Snapshot);
        // For a 10 ms period the budget is 8 ms, so its deadline lies 6 ms after the lock's. For
        // period 0 the difference is -2 ms: the budget then ends before the lock deadline.
        const auto [lockDeadline, budgetDeadline] = reader->deadlines.back();
        // Both deadlines count from the same Data event: the lock spin gets 2 ms.
        EXPECT_EQ(budgetDeadline - lockDeadline, budget - 2'000'000);
    }
}

TEST_F(SessionTest, SessionChangedFollowsThePlayersCar)
{
    connect();
    // The order matters, as each row is compared with the one before it. The change from car 8 to
    // no telemetry counts as a new session, but once telemetry is missing, going from index 2 and
    // id 8 to index 5 and id 9 does not.
    const std::pair<lmu::CaptureSnapshot, bool> cases[] = {
        {carSnapshot(true, 1, 7), true}, // first after connecting
        {carSnapshot(true, 1, 7), false},
        {carSnapshot(true, 1, 8), true},
        {carSnapshot(true, 2, 8), true},
        {carSnapshot(false, 2, 8), true},
        {carSnapshot(false, 5, 9), false}, // without telemetry index and id do not count
    };
    for (const auto& [snapshot, changed] : cases) {
        reader->reads.push_back({ReaderStatus{}, snapshot});
        const lmu::CaptureResult result = update();
        ASSERT_EQ(result.kind, CaptureResultKind::Snapshot);
        EXPECT_EQ(result.sessionChanged, changed) << snapshot.playerTelemetry.mID;
        EXPECT_EQ(session->status().hasTelemetry, snapshot.hasTelemetry);
    }
}

TEST_F(SessionTest, ContentionAndReadFailuresAreCounted)
{
    connect();
    // A lock held by someone else costs only this update: it is counted, and the connection stays
    // open.
    reader->reads.push_back({{lmu::kReaderLockContention, 0}, {}});
    EXPECT_EQ(update().kind, CaptureResultKind::NothingNew);
    EXPECT_EQ(session->status().lockContentions, 1u);
    EXPECT_EQ(session->status().state, CaptureState::Connected);

    // Any other failed read here means leaving the connection: the reader is closed, and the
    // status and its error number 7 become the reason.
    reader->reads.push_back({{lmu::kReaderCopyFault, 7}, {}});
    EXPECT_EQ(update().kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().readFailures, 1u);
    EXPECT_EQ(session->status().state, CaptureState::ErrorRetry);
    EXPECT_EQ(session->status().reason, (ReaderStatus{lmu::kReaderCopyFault, 7}));
    EXPECT_FALSE(reader->isOpen());
}

TEST_F(SessionTest, CaptureStoppedForTheProcessFailsTheSessionForGood)
{
    connect();
    reader->reads.push_back({{lmu::kReaderCaptureStopped, 0}, {}});
    EXPECT_EQ(update().kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().state, CaptureState::Failed);
    // Noted after the failure so that the polls below can be shown to return Stopped at once,
    // without calling the reader's wait.
    const std::size_t waits = reader->waitKinds.size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Stopped);
    EXPECT_EQ(reader->waitKinds.size(), waits); // no more waiting
    EXPECT_EQ(session->status().state, CaptureState::Failed);
}

TEST_F(SessionTest, GameExitingWhileWaitedOnIsWaitingAgain)
{
    connect();
    // The game ends while the session waits for Hold: the process id is cleared and the reader
    // closed. Discovery would still report a game, but it is not asked again straight away.
    reader->waits.push_back({lmu::kWaitOutcomePublisherExited, 0});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
    EXPECT_EQ(session->status().reason.code, lmu::kReaderPublisherExited);
    EXPECT_EQ(session->status().publisherProcessId, 0u);
    EXPECT_FALSE(reader->isOpen());
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::TimedOut); // next discovery a second later
    EXPECT_EQ(discoveryTimesNs.size(), 1u);
}

TEST_F(SessionTest, FailedWaitIsRetriedWhenOpenAndFatalWhenNot)
{
    connect();
    // The first failure happens on an open reader, so it leads to a retry and keeps the error
    // number 9. The second comes while the session waits to retry.
    reader->waits.push_back({lmu::kWaitOutcomeFailed, 9});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().state, CaptureState::ErrorRetry);
    EXPECT_EQ(session->status().reason, (ReaderStatus{lmu::kReaderWaitFailed, 9}));

    // Not open: the session's own stop and wake events are broken.
    reader->waits.push_back({lmu::kWaitOutcomeFailed, 9});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::StateChanged);
    EXPECT_EQ(session->status().state, CaptureState::Failed);
}

TEST_F(SessionTest, StopAndReset)
{
    connect();
    reader->waits.push_back({lmu::kWaitOutcomeWoken, 0});
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Woken);
    session->wake();
    EXPECT_EQ(reader->wakes, 1);

    session->requestStop();
    EXPECT_EQ(reader->stopRequests, 1);
    // No stop outcome is queued and the scripted reader only counts the request, so the session
    // itself must remember that it was asked to stop.
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Stopped);
    EXPECT_EQ(session->status().state, CaptureState::Stopped);
    EXPECT_FALSE(reader->isOpen());
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Stopped);

    // Reset also clears the reader's stop once, and the connect below then succeeds on its first
    // poll, without a discovery interval to sit out.
    session->reset();
    EXPECT_EQ(reader->stopClears, 1);
    EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
    EXPECT_EQ(session->status().snapshotsRead, 0u);
    connect();
    // The other way to stop: the wait itself reports it, with no requestStop on the session since
    // the reset.
    reader->waits.push_back({lmu::kWaitOutcomeStop, 0}); // the reader's stop event
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Stopped);
    EXPECT_EQ(session->status().state, CaptureState::Stopped);
}

TEST_F(SessionTest, WaitTimingDescribesTheWait)
{
    // Filled with sevens so that a poll without a wait must overwrite the fields; values left from
    // an earlier call would show.
    lmu::WaitTiming timing{7, 7, 7, 7};
    session->poll(10, std::nullopt, &timing); // discovery and open: no wait
    EXPECT_EQ(timing.waitOutcome, lmu::kWaitOutcomeTimedOut);
    EXPECT_EQ(timing.waitStartNs, 0);

    reader->waits.push_back({lmu::kWaitOutcomeHold, 0});
    session->poll(10, std::nullopt, &timing);
    EXPECT_EQ(timing.waitKind, lmu::kWaitHold);
    EXPECT_EQ(timing.waitOutcome, lmu::kWaitOutcomeHold);
    EXPECT_GT(timing.waitStartNs, 0);
    // Equal times are allowed, as a scripted wait returns at once and the clock may not have
    // moved.
    EXPECT_GE(timing.waitEndNs, timing.waitStartNs);
}

TEST(DefaultSession, LooksForTheGameUnderItsDefaultNames)
{
    // Only built and never polled, so the test looks at names and the starting state and does not
    // need the game.
    const std::unique_ptr<lmu::LmuCaptureSession> session = lmu::makeDefaultCaptureSession();
    EXPECT_EQ(session->configuration().publisherImageName, L"Le Mans Ultimate.exe");
    EXPECT_EQ(session->configuration().dataMapName, L"LMU_Data");
    EXPECT_EQ(session->configuration().lockEventName, L"LMU_SharedMemoryLockEvent");
    EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
}

} // namespace
