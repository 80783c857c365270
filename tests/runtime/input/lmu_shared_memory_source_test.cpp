// The game-input worker on its own thread against the stand-in game, which the test plays
// inside its own process: the test publishes the game's updates and drains the rings as the
// math processor and the runtime controller would.

#include "runtime/input/lmu_shared_memory_source.h"

#include "platform/mmcss.h"
#include "recording/playback_recording.h"
#include "runtime/core/run_time_buffers.h"
#include "support/game_names.h"
#include "support/log_lines.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace {

using lmu::CaptureState;
using testsupport::countLines;
using testsupport::takeLogLines;

// An upper bound that is used up only when a test is failing. A passing wait ends as soon as its
// condition holds.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr int64_t kPeriodNs = 2'500'000;
// The game's force and the recorded one differ so that a frame's origin can be told from its force
// alone. Both are exact in binary, so comparing with == is sound even after the conversion from
// float to double.
constexpr float kGameForce = 0.25f;
constexpr double kRecordedForce = 0.75;
constexpr int64_t kRecordedPeriodNs = 10'000'000;
// The recording's clock has its own origin, unrelated to the clock of the running worker, so its
// receipt times have to be moved before they can be judged for age.
constexpr int64_t kRecordedOriginNs = 5'000'000'000;
// Nothing is opened under this path, because the loader handed to the player ignores it. It serves
// to check that the path reaches the statistics.
const QString kRecordingPath = QStringLiteral("/recordings/lap.csv");

// A recording of `rows` updates 10 ms apart, each with telemetry and force.
std::shared_ptr<vantorel::recording::PlaybackRecording> makeRecording(int rows)
{
    auto recording = std::make_shared<vantorel::recording::PlaybackRecording>();
    recording->firstReceiptNs = kRecordedOriginNs;
    for (int i = 0; i < rows; ++i) {
        vantorel::recording::PlaybackFrame frame;
        frame.offsetNs = i * kRecordedPeriodNs;
        frame.input.timing = {kRecordedPeriodNs, kRecordedPeriodNs, 48.0, true};
        frame.input.hasTelemetry = true;
        frame.input.telemetry.receiptNs = kRecordedOriginNs + frame.offsetNs;
        frame.input.hasForce = true;
        frame.input.forceReceiptNs = kRecordedOriginNs + frame.offsetNs;
        frame.input.force = kRecordedForce;
        // The first frame alone begins a stretch, and the rest continue it.
        frame.boundary = i == 0;
        recording->frames.push_back(frame);
    }
    return recording;
}

bool isRecorded(const fp::InputFrame& frame)
{
    return frame.hasForce && frame.force == kRecordedForce;
}

class InputWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(game.create(names), 0);
        game.setForceOverride(kGameForce);
        // Throws away lines logged by earlier tests, so that a case counts only its own.
        takeLogLines();
        // A case whose release failed on purpose leaves its registration counted.
        registrationsBefore = platform::mmcssActiveRegistrations();
    }

    // Registrations this case made and has not reverted.
    int registrations() const { return platform::mmcssActiveRegistrations() - registrationsBefore; }

    void TearDown() override
    {
        // The worker is destroyed after TearDown. If a failed test left the gate shut, its thread
        // would still be blocked in discover() and could not finish.
        openGate();
        // The faults are held process-wide and would otherwise reach the next test.
        platform::setMmcssFaultsForTesting({});
    }

    // A worker whose session finds this process as the game while gameRunning is set.
    void makeWorker()
    {
        lmu::CaptureConfiguration configuration = configurationFor(names, "unused");
        // The test process plays the game, so the session must look for this process's own image
        // name.
        configuration.publisherImageName = ownImageName();
        auto session = std::make_unique<lmu::LmuCaptureSession>(configuration, readerFor(configuration, registry),
                                                                 [this] { return discover(); });
        // The loader reads the recording member when it is called, so a test can substitute
        // another recording as long as it does so before sending Play.
        auto player = std::make_unique<vantorel::recording::RecordingPlayer>(
            [this](const QString&, std::stop_token) {
                return vantorel::recording::RecordingLoadResult{recording, QString()};
            });
        worker = std::make_unique<fp::LmuSharedMemorySource>(buffers->mathDoorbell, buffers->inputFrames,
                                                             buffers->uiTelemetry, buffers->inputStats,
                                                             buffers->inputControl, std::move(session),
                                                             std::move(player));
    }

    void startWorker()
    {
        makeWorker();
        ASSERT_TRUE(worker->start(-1));
    }

    // Called by the session on the worker's thread. It first reports that it was entered and then
    // blocks while the gate is shut, which lets a test hold the worker in the middle of a pass.
    lmu::PublisherDiscovery discover()
    {
        {
            std::unique_lock lock(gateMutex);
            discoveryEntered = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [this] { return !discoveryGated; });
        }
        if (!gameRunning)
            return {lmu::kReaderPublisherNotRunning, 0, 0, 0};
        // Reports this process as the publisher, which is the process id the statistics are later
        // compared with.
        return {lmu::kReaderReady, 0, platform::currentProcessId(), 1};
    }

    void openGate()
    {
        // The flag changes under the mutex that the waiter checks it with, so the wake-up cannot
        // slip in between its check and its sleep.
        std::lock_guard lock(gateMutex);
        discoveryGated = false;
        gateChanged.notify_all();
    }

    fp::UiInputStats stats() { return buffers->inputStats.read(); }

    // Whether the worker's thread, found by its name, runs raised: at a real-time policy or
    // a nice value below the one the process started at (the suite may run under nice or renice).
    static bool inputThreadRaised()
    {
        // Read once, at the first call and from the test's thread, as the normal value that the
        // worker's thread is compared with.
        static const int startedNice = ::getpriority(PRIO_PROCESS, 0);
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            // Linux keeps 15 characters of a thread name, so the comparison uses just that much. A
            // thread that ended since the directory was listed has no readable file and is passed
            // over.
            if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Vantorel LMU in"))
                continue;
            // The kernel may return the policy combined with the reset-on-fork flag, which has to
            // be masked out before comparing.
            const int policy = ::sched_getscheduler(task.toInt()) & ~SCHED_RESET_ON_FORK;
            // On Linux, getpriority accepts a thread id and returns that thread's own nice value,
            // not one for the whole process.
            return policy == SCHED_FIFO || ::getpriority(PRIO_PROCESS, task.toUInt()) < startedNice;
        }
        ADD_FAILURE() << "no input thread";
        return false;
    }

    // Waits, the game publishing at 400 Hz when `publishing`, until done() holds.
    bool waitFor(const std::function<bool()>& done, bool publishing = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            takeFrames();
            if (done())
                return true;
            if (publishing)
                game.publishUpdate(kPeriodNs);
            std::this_thread::sleep_for(std::chrono::nanoseconds(kPeriodNs));
        }
        return false;
    }

    // Collects what the worker pushed, as the math processor would.
    void takeFrames()
    {
        buffers->inputFrames.popBatch(1024, [this](fp::InputFrame& frame) { frames.push_back(frame); });
    }

    bool haveGameForce() const
    {
        return std::any_of(frames.begin(), frames.end(),
                           [](const fp::InputFrame& f) { return f.hasForce && !f.synthetic; });
    }

    // Connecting needs no game updates, but the first game force does, since the period is locked
    // from published telemetry. So the second wait publishes and the first does not.
    bool connectAndLock()
    {
        return waitFor([this] { return stats().captureState == 2; })
            && waitFor([this] { return haveGameForce(); }, true);
    }

    // The game writes a layout the reader refuses: the session leaves the connected state.
    bool disconnect()
    {
        // Updates go on during the wait, so that the reader has occasion to look at the layout it
        // will refuse.
        game.setBadEventSlot(true);
        return waitFor([this] { return stats().captureState != 2; }, true);
    }

    void sendControl(const fp::InputControlCmd& command)
    {
        // The command must be queued before the wake-up. The other way round, the worker could
        // wake, find nothing and go back to sleep.
        ASSERT_TRUE(buffers->inputControl.tryPush(command));
        worker->wake();
    }

    void sendPlayback(vantorel::recording::PlaybackCommand what)
    {
        fp::InputControlCmd command;
        command.kind = fp::InputControlKind::Playback;
        command.playback = {what, kRecordingPath, false};
        sendControl(command);
    }

    bool waitForPlaybackState(vantorel::recording::PlayerState state)
    {
        return waitFor([&] { return stats().playbackState == static_cast<uint8_t>(state); });
    }

    long recordedFrames() const { return std::count_if(frames.begin(), frames.end(), isRecorded); }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    standin::StandinNames names = uniqueGameNames();
    standin::StandinGame game;
    lmu::NativeCaptureRegistry registry;
    // Atomic because the test changes it while the worker's thread reads it in discover().
    std::atomic<bool> gameRunning{true};
    // Guards discoveryGated and discoveryEntered once the worker is running.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool discoveryGated = false;
    bool discoveryEntered = false;
    // Frames gather here over the whole test. A case that wants to see only what follows some
    // event has to clear it first.
    std::vector<fp::InputFrame> frames;
    int registrationsBefore = 0;
    // 10'000 rows at 10 ms last 100 s, longer than any single wait, so playback does not run out
    // by itself in the middle of a test.
    std::shared_ptr<vantorel::recording::PlaybackRecording> recording = makeRecording(10'000);
    std::unique_ptr<fp::LmuSharedMemorySource> worker; // stops first
};

TEST_F(InputWorkerTest, StopOnANeverStartedWorkerReturnsAtOnce)
{
    makeWorker();
    worker->stop();
    const fp::UiInputStats s = stats();
    // stop() publishes a final set of statistics even though no thread ever ran, so a reader finds
    // a definite stopped state instead of an unwritten one.
    EXPECT_NE(s.publishedNs, 0);
    EXPECT_EQ(s.workerState, fp::kWorkerIdle);
    EXPECT_EQ(s.captureState, static_cast<int32_t>(CaptureState::Stopped));
    EXPECT_TRUE(s.forceStale);
    EXPECT_TRUE(s.telemetryStale);
    // A second stop() must change nothing and must not wait for a thread that does not exist.
    worker->stop();
    EXPECT_EQ(worker->workerState(), fp::kWorkerIdle);
}

TEST_F(InputWorkerTest, LiveGameDrivesFramesAndJoinsProAudioWhileConnected)
{
    startWorker();
    ASSERT_TRUE(connectAndLock());
    EXPECT_EQ(registrations(), 1);
    EXPECT_TRUE(inputThreadRaised()) << "joining \"Pro Audio\" raises the thread for real";
    fp::UiInputStats s = stats();
    EXPECT_EQ(s.workerState, fp::kWorkerRunning);
    EXPECT_EQ(s.publisherProcessId, platform::currentProcessId());
    EXPECT_EQ(s.timing, (fp::FrameTiming{kPeriodNs, kPeriodNs, 192.0, true}));

    // Zero-force heartbeats may come before the game's first frame, so the search skips synthetic
    // frames.
    const auto live = std::find_if(frames.begin(), frames.end(),
                                   [](const fp::InputFrame& f) { return f.hasForce && !f.synthetic; });
    ASSERT_NE(live, frames.end());
    EXPECT_EQ(live->force, static_cast<double>(kGameForce));
    EXPECT_TRUE(live->hasTelemetry);
    EXPECT_NEAR(live->telemetry.forwardVelocity, 50.0, 10.0);
    EXPECT_TRUE(live->timing.valid);
    EXPECT_GT(buffers->mathDoorbell.load(), 0u);
    std::vector<fp::ToUiTelemetry> shown;
    buffers->uiTelemetry.popBatch(1, [&](fp::ToUiTelemetry& record) { shown.push_back(record); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_STREQ(shown[0].vehicleName, "Standin Hypercar #7");

    // Losing the game ends the input: zeros follow at once and the scheduling class is left.
    frames.clear();
    ASSERT_TRUE(disconnect());
    ASSERT_TRUE(waitFor([this] {
        return std::any_of(frames.begin(), frames.end(),
                           [](const fp::InputFrame& f) { return f.synthetic && f.inputEndCount == 1; });
    }));
    EXPECT_EQ(registrations(), 0);
    EXPECT_FALSE(inputThreadRaised());
    s = stats();
    EXPECT_FALSE(s.timing.valid);
    EXPECT_TRUE(s.zeroInjection);

    // The log is read after stop(), when the worker has finished adding to it.
    worker->stop();
    EXPECT_EQ(stats().workerState, fp::kWorkerIdle);
    EXPECT_EQ(stats().captureState, static_cast<int32_t>(CaptureState::Stopped));
    const std::vector<testsupport::LogLine> lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogDebug,
                         "LMU capture registered with MMCSS Pro Audio (task_index=1, relative_priority=Critical)"),
              1);
    EXPECT_EQ(countLines(lines, kLogDebug, "LMU capture released MMCSS Pro Audio scheduling"), 1);
    EXPECT_EQ(countLines(lines, kLogDebug, "Native LMU input state changed: state=2 reason=ready native_code=0"), 1);
}

TEST_F(InputWorkerTest, WithoutAGameTheMathProcessorGetsZerosOnATenMillisecondGrid)
{
    gameRunning = false;
    startWorker();
    ASSERT_TRUE(waitFor([this] { return frames.size() >= 5; }));
    for (const fp::InputFrame& frame : frames) {
        // With no publisher there is no period either, so the frames carry zero force and an
        // invalid timing.
        EXPECT_TRUE(frame.synthetic);
        EXPECT_EQ(frame.force, 0.0);
        EXPECT_FALSE(frame.timing.valid);
    }
    // A late wake-up may merge beats, but none comes before its place on the grid.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].forceReceiptNs - frames[0].forceReceiptNs, static_cast<int64_t>(i) * 10'000'000) << i;
    const fp::UiInputStats s = stats();
    EXPECT_TRUE(s.zeroInjection);
    EXPECT_EQ(s.captureState, static_cast<int32_t>(CaptureState::WaitingForGame));
    // One less than the five frames seen, because the published statistics can trail the ring.
    EXPECT_GE(s.heartbeatFrames, 4u);
}

TEST_F(InputWorkerTest, FailedReleaseOfProAudioEndsInputWithSafetyZeros)
{
    startWorker();
    ASSERT_TRUE(connectAndLock());
    // Set only after the connection, so that joining succeeds and just the release fails. The
    // three values are the errors for registering, setting the priority and releasing.
    platform::setMmcssFaultsForTesting({0, 0, 1234});
    frames.clear();
    ASSERT_TRUE(disconnect());
    // A thread that cannot leave the raised scheduling class must not run on, so the worker ends
    // by itself here, without a call to stop().
    ASSERT_TRUE(waitFor([this] { return stats().workerState == fp::kWorkerFinished; }));

    const fp::UiInputStats s = stats();
    EXPECT_EQ(s.captureState, static_cast<int32_t>(CaptureState::Failed));
    EXPECT_EQ(s.captureReason, lmu::kReaderCannotReleaseScheduling);
    EXPECT_EQ(s.nativeCode, 1234u);
    // The worker has ended and injects no more zeros. What protects the consumer now is that the
    // last frame it received is a zero, as checked below.
    EXPECT_FALSE(s.zeroInjection);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().synthetic);
    EXPECT_EQ(frames.back().force, 0.0);
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning,
                         "AvRevertMmThreadCharacteristics for LMU Pro Audio failed (error=1234); stopping LMU input"),
              1);

    // stop() still has to be called after the worker ended by itself. It moves the state from
    // finished to idle.
    worker->stop();
    EXPECT_EQ(stats().workerState, fp::kWorkerIdle);
    EXPECT_EQ(stats().captureState, static_cast<int32_t>(CaptureState::Stopped));
}

TEST_F(InputWorkerTest, FailedRegistrationWithProAudioIsLoggedAndInputCarriesOn)
{
    struct Case
    {
        platform::MmcssFaults faults;
        const char* warning;
    };
    // In the first case the registration itself fails. In the second it succeeds but the priority
    // cannot be set, and the count of 0 below shows that the registration is then given back and
    // not kept half done.
    const Case cases[] = {
        {{5, 0, 0}, "AvSetMmThreadCharacteristicsW for LMU Pro Audio failed (error=5)"},
        {{0, 6, 0}, "AvSetMmThreadPriority for LMU Pro Audio failed (error=6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        platform::setMmcssFaultsForTesting(c.faults);
        // Otherwise the previous round's game force would satisfy connectAndLock() before this
        // worker had passed on any.
        frames.clear();
        startWorker();
        ASSERT_TRUE(connectAndLock());
        EXPECT_EQ(registrations(), 0);
        EXPECT_FALSE(inputThreadRaised());
        EXPECT_EQ(stats().workerState, fp::kWorkerRunning);
        worker->stop();
        EXPECT_EQ(countLines(takeLogLines(), kLogWarning, c.warning), 1);
    }
}

TEST_F(InputWorkerTest, ReportCountsLiveInputOnlyOnceAPeriodIsLocked)
{
    gameRunning = false;
    startWorker();
    fp::InputControlCmd command;
    command.kind = fp::InputControlKind::CaptureReport;
    command.reportAction = fp::InputReportAction::StartCounting;
    sendControl(command);
    // A request made without a locked period is answered at once and not kept for later, which is
    // why the same command is sent again after the connection.
    ASSERT_TRUE(waitFor([this] { return stats().captureReport.state == fp::InputCaptureReportState::Unavailable; }));

    gameRunning = true; // found at the next discovery, within a second
    ASSERT_TRUE(connectAndLock());
    sendControl(command);
    ASSERT_TRUE(waitFor([this] { return stats().captureReport.state == fp::InputCaptureReportState::Counting; }));
    const uint64_t forceBefore = stats().forceFrames;
    // Taking the count first makes the wait cover 20 updates received while the report is
    // counting, which gives the lower bounds below.
    ASSERT_TRUE(waitFor([&] { return stats().forceFrames >= forceBefore + 20; }, true));
    command.reportAction = fp::InputReportAction::FinishReport;
    sendControl(command);
    ASSERT_TRUE(waitFor([this] { return stats().captureReport.state == fp::InputCaptureReportState::Finished; }));

    const fp::InputCaptureReport r = stats().captureReport;
    EXPECT_GT(r.spanNs, 0);
    EXPECT_EQ(r.periodNs, kPeriodNs);
    EXPECT_GE(r.observations, 20u);
    EXPECT_GE(r.forceReceived, 20u);
    EXPECT_GE(r.lockSamples, 20u);
    EXPECT_GE(r.dataWakes, 20u);
    EXPECT_GT(r.waitSamples, 0u);
    EXPECT_TRUE(r.readerCpuValid);
    // The same index as in the registration log line, so the report names the scheduling
    // registration that the thread runs under.
    EXPECT_EQ(r.taskIndex, 1u);
}

TEST_F(InputWorkerTest, CommandsAreTakenAtMost64APass)
{
    // 64 commands wait before the start; 6 more come while the first pass runs.
    fp::InputControlCmd policy;
    policy.kind = fp::InputControlKind::StaleDataPolicy;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(buffers->inputControl.tryPush(policy));
    gameRunning = false;
    // Written without the mutex, which is possible here because the worker's thread does not exist
    // yet.
    discoveryGated = true;
    startWorker();
    {
        std::unique_lock lock(gateMutex);
        // Once discovery has been entered, the worker has passed the step that takes commands and
        // stays blocked until openGate(). The queue sizes checked below can therefore not change
        // under the test.
        ASSERT_TRUE(gateChanged.wait_for(lock, kPatience, [this] { return discoveryEntered; }));
    }
    // All 64 were taken before discovery in a single pass.
    EXPECT_EQ(buffers->inputControl.sizeApprox(), 0u);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(buffers->inputControl.tryPush(policy));
    EXPECT_EQ(buffers->inputControl.sizeApprox(), 6u); // the worker is still in its first pass
    openGate();
    EXPECT_TRUE(waitFor([this] { return buffers->inputControl.sizeApprox() == 0; }));
}

using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlayerState;

TEST_F(InputWorkerTest, PlayWhileTheGameIsConnectedIsTakenOverAtOnce)
{
    startWorker();
    ASSERT_TRUE(connectAndLock());
    sendPlayback(PlaybackCommand::Play);
    ASSERT_TRUE(waitForPlaybackState(PlayerState::TakenOver));
    const fp::UiInputStats s = stats();
    EXPECT_EQ(s.playbackError, QStringLiteral("LMU input took over recording playback"));
    EXPECT_FALSE(s.playbackActive);
    // The refused playback must not disturb the game input, so the count of live updates has to
    // keep rising from here.
    const uint64_t liveBefore = s.forceFrames;
    ASSERT_TRUE(waitFor([&] { return stats().forceFrames >= liveBefore + 10; }, true));
    EXPECT_EQ(recordedFrames(), 0);
}

TEST_F(InputWorkerTest, GameConnectingDuringPlaybackStopsItInTheSamePass)
{
    gameRunning = false;
    startWorker();
    sendPlayback(PlaybackCommand::Play);
    // Playback sets the pace by itself, so this wait does not publish anything.
    ASSERT_TRUE(waitFor([this] { return recordedFrames() >= 3; }));
    fp::UiInputStats s = stats();
    EXPECT_EQ(s.playbackState, static_cast<uint8_t>(PlayerState::Playing));
    EXPECT_TRUE(s.playbackActive);
    EXPECT_EQ(s.playbackPath, kRecordingPath);
    const auto recorded = std::find_if(frames.begin(), frames.end(), isRecorded);
    // A recorded frame keeps the timing stored with it, 10 ms here, and is not converted to the
    // 2.5 ms of the live game.
    EXPECT_EQ(recorded->timing, (fp::FrameTiming{kRecordedPeriodNs, kRecordedPeriodNs, 48.0, true}));
    EXPECT_FALSE(recorded->synthetic);

    gameRunning = true; // found at the next discovery, within a second
    // The predicate stores the very publication that first shows the connection. Reading the
    // statistics again afterwards could skip over a short moment in which game and playback were
    // both shown as active.
    ASSERT_TRUE(waitFor([&] { return (s = stats()).captureState == 2; }));
    // Whatever publication first shows the game, it already shows the playback taken over.
    EXPECT_EQ(s.playbackState, static_cast<uint8_t>(PlayerState::TakenOver));
    EXPECT_FALSE(s.playbackActive);
    ASSERT_TRUE(waitFor([this] {
        return std::any_of(frames.begin(), frames.end(), [](const fp::InputFrame& f) {
            return f.hasForce && f.force == static_cast<double>(kGameForce);
        });
    }, true));

    // Every recorded frame came before the game's first, which starts a session of its own.
    const fp::InputFrame& lastRecorded = *std::find_if(frames.rbegin(), frames.rend(), isRecorded);
    const auto firstLive = std::find_if(frames.begin(), frames.end(), [](const fp::InputFrame& f) {
        return f.hasForce && f.force == static_cast<double>(kGameForce);
    });
    EXPECT_TRUE(std::none_of(firstLive, frames.end(), isRecorded));
    // The higher epoch tells the consumer not to carry filter or telemetry history over from the
    // recording to the game.
    EXPECT_GT(firstLive->inputEpoch, lastRecorded.inputEpoch);
}

TEST_F(InputWorkerTest, StopEndsPlaybackWithANewInputSession)
{
    gameRunning = false;
    startWorker();
    sendPlayback(PlaybackCommand::Play);
    ASSERT_TRUE(waitFor([this] { return recordedFrames() >= 3; }));
    sendPlayback(PlaybackCommand::Stop);
    ASSERT_TRUE(waitForPlaybackState(PlayerState::Idle));
    // The timing came from the recording, so it loses its validity together with the playback.
    const fp::UiInputStats s = stats();
    EXPECT_FALSE(s.playbackActive);
    EXPECT_FALSE(s.timing.valid);
    // Only zeros follow, in a session of their own.
    const uint64_t heartbeatsBefore = s.heartbeatFrames;
    ASSERT_TRUE(waitFor([&] { return stats().heartbeatFrames >= heartbeatsBefore + 3; }));
    // base() of a reverse iterator points one past the element found. The loop thus starts at the
    // first frame after the last recorded one, and base() − 1 is that recorded frame itself.
    const auto lastRecorded = std::find_if(frames.rbegin(), frames.rend(), isRecorded);
    for (auto after = lastRecorded.base(); after != frames.end(); ++after) {
        EXPECT_FALSE(isRecorded(*after));
        EXPECT_GT(after->inputEpoch, (lastRecorded.base() - 1)->inputEpoch);
    }
}

TEST_F(InputWorkerTest, ReceiptThatCannotBeRebasedStopsPlayback)
{
    // Put in place before the worker exists, so the loader cannot pick up the longer default
    // recording.
    recording = makeRecording(3);
    // Leaves 1000 ns below the int64 limit, so moving this time forward by more than a microsecond
    // would overflow. Row 0 is untouched, which is why exactly one recorded frame gets through
    // before playback fails.
    recording->frames[1].input.telemetry.receiptNs = std::numeric_limits<int64_t>::max() - 1000;
    gameRunning = false;
    startWorker();
    sendPlayback(PlaybackCommand::Play);
    ASSERT_TRUE(waitForPlaybackState(PlayerState::Failed));
    EXPECT_EQ(stats().playbackError, QStringLiteral("Telemetry receipt clock cannot be rebased"));
    // The failure can be published after the last turn of the wait emptied the ring, so whatever
    // is left is collected before counting.
    takeFrames();
    EXPECT_EQ(recordedFrames(), 1);
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning,
                         "Recording playback stopped: Telemetry receipt clock cannot be rebased"),
              1);
}

TEST_F(InputWorkerTest, PlaybackIsRefusedWhileNativeInputHasFailed)
{
    // Done before the start, so the session fails on its first attempt to open the reader and
    // never gets as far as a connection.
    registry.releaseForCrash(); // as a crash handler would: the reader may never open again
    startWorker();
    ASSERT_TRUE(waitFor([this] { return stats().captureState == static_cast<int32_t>(CaptureState::Failed); }));
    sendPlayback(PlaybackCommand::Play);
    ASSERT_TRUE(waitForPlaybackState(PlayerState::Failed));
    EXPECT_EQ(stats().playbackError,
              QStringLiteral("Native input failed; playback is stopped while safety zeros continue"));
    // A failed capture does not end the worker's thread. The count must keep rising, because the
    // consumer depends on these zeros while neither game nor playback can supply a force.
    const uint64_t heartbeatsBefore = stats().heartbeatFrames;
    ASSERT_TRUE(waitFor([&] { return stats().heartbeatFrames >= heartbeatsBefore + 3; }));
    EXPECT_TRUE(stats().zeroInjection);
    EXPECT_EQ(recordedFrames(), 0);
}

} // namespace
