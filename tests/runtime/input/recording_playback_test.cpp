// A generated recording played end to end: the game-input worker's own player loads the CSV,
// sends its rows into the frame ring as if they came from the game, pauses, resumes, loops, and
// gives way to the stand-in game as soon as that connects.

#include "runtime/input/lmu_shared_memory_source.h"

#include "support/game_names.h"
#include "recording_generator.h"
#include "runtime/core/run_time_buffers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlayerState;
namespace generator = vantorel::recording::generator;

// A ceiling for one waitFor call, not an expected duration: a wait returns as soon as its
// condition holds, so only a failing run spends the full minute.
constexpr auto kPlaybackPatience = std::chrono::seconds(60);
// One period at 400 Hz: 1,000,000,000 ns / 400 = 2,500,000 ns. It paces the polling loop and is
// also the row spacing the assertions expect.
constexpr int64_t k400HzNs = 2'500'000;
// 0.25 has an exact binary form, so a frame's force can be compared with it by plain equality
// after widening to double.
constexpr float kPlaybackGameForce = 0.25f;

class RecordingPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(game.create(names), 0);
        game.setForceOverride(kPlaybackGameForce);
        drive.rateHz = 400;
        path = folder.filePath(QStringLiteral("drive.csv"));
    }

    // The worker with its default player, and a session that finds this process as the game
    // once gameRunning is set.
    void startWorker()
    {
        lmu::CaptureConfiguration configuration = configurationFor(names, "unused");
        configuration.publisherImageName = ownImageName();
        // Discovery answers from gameRunning on every call, so a test can bring the game up in the
        // middle of a playback. The process id returned is this process's own, matching the image
        // name configured above.
        auto session = std::make_unique<lmu::LmuCaptureSession>(
            configuration, readerFor(configuration, registry), [this]() -> lmu::PublisherDiscovery {
                if (!gameRunning)
                    return {lmu::kReaderPublisherNotRunning, 0, 0, 0};
                return {lmu::kReaderReady, 0, platform::currentProcessId(), 1};
            });
        worker = std::make_unique<fp::LmuSharedMemorySource>(buffers->mathDoorbell, buffers->inputFrames,
                                                             buffers->uiTelemetry, buffers->inputStats,
                                                             buffers->inputControl, std::move(session));
        ASSERT_TRUE(worker->start(-1));
    }

    // The command is queued before the wake, so a worker that wakes at once finds it there. The
    // path goes along with Pause and Stop too.
    void send(PlaybackCommand command, bool loop = false)
    {
        fp::InputControlCmd control;
        control.kind = fp::InputControlKind::Playback;
        control.playback = {command, path, loop};
        ASSERT_TRUE(buffers->inputControl.tryPush(control));
        worker->wake();
    }

    fp::UiInputStats stats() { return buffers->inputStats.read(); }

    // Drains the ring as the math processor would until done() holds; the game publishes at
    // 400 Hz while gameRunning.
    bool waitFor(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPlaybackPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Draining comes before the check, so done() sees the frames just taken. It also makes
            // waitFor with an always-true condition a single drain of the ring.
            buffers->inputFrames.popBatch(1024, [this](fp::InputFrame& frame) { frames.push_back(frame); });
            if (done())
                return true;
            if (gameRunning)
                game.publishUpdate(k400HzNs);
            std::this_thread::sleep_for(std::chrono::nanoseconds(k400HzNs));
        }
        // A timeout is only reported, not asserted, so the caller can add its own message, such as
        // the playback error.
        return false;
    }

    bool waitForState(PlayerState state)
    {
        return waitFor([&] { return stats().playbackState == static_cast<uint8_t>(state); });
    }

    // The tests tell rows played from the file by their force source sequence; a frame without one
    // is skipped by the row checks.
    static bool recorded(const fp::InputFrame& frame) { return frame.hasForceSourceSequence; }
    long recordedFrames() const { return std::count_if(frames.begin(), frames.end(), recorded); }

    QTemporaryDir folder;
    QString path;
    generator::DriveOptions drive;
    // Members are destroyed in reverse order, so these buffers, which the worker is built on, must
    // stay declared above it.
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    standin::StandinNames names = uniqueGameNames();
    standin::StandinGame game;
    lmu::NativeCaptureRegistry registry;
    std::atomic<bool> gameRunning{false};
    // Grows across waitFor calls until a test clears it, so searches and counts cover everything
    // since the last clear.
    std::vector<fp::InputFrame> frames;
    std::unique_ptr<fp::LmuSharedMemorySource> worker; // stops first
};

TEST_F(RecordingPlaybackTest, ASixtySecondDrivePlaysPausesResumesAndGivesWayToTheGame)
{
    drive.rows = generator::rowsFor(60.0, 400);
    ASSERT_EQ(generator::writeDrive(drive, path.toStdString()), "");
    startWorker();
    send(PlaybackCommand::Play);
    // 200 rows are half a second of a sixty-second drive, which leaves the player far from the end
    // when the pause arrives.
    ASSERT_TRUE(waitFor([this] { return recordedFrames() >= 200; })) << stats().playbackError.toStdString();
    fp::UiInputStats s = stats();
    EXPECT_EQ(s.playbackState, static_cast<uint8_t>(PlayerState::Playing));
    EXPECT_TRUE(s.playbackActive);
    // The duration spans the gaps between rows, one fewer than the rows: 201 rows would give 200 *
    // 2.5 ms = 500 ms.
    EXPECT_EQ(s.playbackDurationNs, static_cast<int64_t>(drive.rows - 1) * k400HzNs);
    EXPECT_GT(s.playbackPositionNs, 0);

    // Each recorded frame is its row of the file: the force, the car, the 400 Hz timing.
    for (const fp::InputFrame& frame : frames) {
        if (!recorded(frame))
            continue;
        // Sequences count from 1 and rows from 0, so sequence 1 is row 0. The row is generated
        // again from the same options, which gives an expected value that does not depend on the
        // CSV reader.
        const vantorel::recording::RecordingRow row = generator::driveRow(drive, frame.forceSourceSequence - 1);
        ASSERT_EQ(frame.force, row.force->value);
        ASSERT_TRUE(frame.hasTelemetry);
        // The assertion macros take their arguments by reference, which a packed field cannot be
        // bound to, hence the local copy.
        const double steering = row.telemetry->vehicle.mUnfilteredSteering; // the record is packed
        ASSERT_EQ(frame.telemetry.steering, steering);
        ASSERT_EQ(frame.timing, (fp::FrameTiming{k400HzNs, k400HzNs, 192.0, true}));
        ASSERT_FALSE(frame.synthetic);
    }
    const auto first = std::find_if(frames.begin(), frames.end(), recorded);
    EXPECT_EQ(first->forceSourceSequence, 1u);

    // Pause: no recorded frame more, the position holds.
    send(PlaybackCommand::Pause);
    ASSERT_TRUE(waitForState(PlayerState::Paused));
    // The frames played before the pause may still wait in the ring, however long this thread
    // slept between taking frames and reading the state.
    ASSERT_TRUE(waitFor([] { return true; }));
    const uint32_t lastBeforePause = std::find_if(frames.rbegin(), frames.rend(), recorded)->forceSourceSequence;
    const long recordedAtPause = recordedFrames();
    const int64_t pausedAt = stats().playbackPositionNs;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitFor([] { return true; }));
    // Playing on through the 200 ms sleep would add about 80 rows, so allowing one late frame
    // still tells a paused player from a running one.
    EXPECT_LE(recordedFrames(), recordedAtPause + 1);
    EXPECT_EQ(stats().playbackPositionNs, pausedAt);

    // Resume where it paused, the jump announced.
    frames.clear();
    send(PlaybackCommand::Play);
    ASSERT_TRUE(waitFor([this] { return recordedFrames() >= 20; }));
    const auto resumed = std::find_if(frames.begin(), frames.end(), recorded);
    // With 200 as the last sequence seen, the resumed frame may be 200, 201 or 202: repeated,
    // next, or one past a late frame.
    EXPECT_LE(resumed->forceSourceSequence, lastBeforePause + 2);
    EXPECT_GE(resumed->forceSourceSequence, lastBeforePause);
    EXPECT_TRUE(resumed->forceDiscontinuity && resumed->telemetryDiscontinuity);
    EXPECT_EQ(stats().playbackState, static_cast<uint8_t>(PlayerState::Playing));

    // Live input always wins.
    gameRunning = true;
    ASSERT_TRUE(waitForState(PlayerState::TakenOver));
    s = stats();
    EXPECT_EQ(s.playbackError, QStringLiteral("LMU input took over recording playback"));
    EXPECT_FALSE(s.playbackActive);
    frames.clear();
    ASSERT_TRUE(waitFor([this] {
        return std::any_of(frames.begin(), frames.end(), [](const fp::InputFrame& f) {
            return f.hasForce && !f.synthetic && f.force == static_cast<double>(kPlaybackGameForce);
        });
    }));
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), recorded), 0);
}

TEST_F(RecordingPlaybackTest, ALoopStartsTheRecordingAgainAsANewSession)
{
    drive.rows = generator::rowsFor(0.5, 400);
    ASSERT_EQ(generator::writeDrive(drive, path.toStdString()), "");
    startWorker();
    send(PlaybackCommand::Play, true);
    const auto starts = [this] {
        return std::count_if(frames.begin(), frames.end(),
                             [](const fp::InputFrame& f) { return recorded(f) && f.forceSourceSequence == 1; });
    };
    // Three starts mean two completed passes, so the loop below has at least two seams to check.
    ASSERT_TRUE(waitFor([&] { return starts() >= 3; })) << stats().playbackError.toStdString();
    EXPECT_EQ(stats().playbackState, static_cast<uint8_t>(PlayerState::Playing));
    EXPECT_TRUE(stats().playbackLoop);

    // Each pass is a session of its own, the rows in order within it.
    std::vector<const fp::InputFrame*> recordedOnly;
    for (const fp::InputFrame& frame : frames) {
        if (recorded(frame))
            recordedOnly.push_back(&frame);
    }
    for (std::size_t i = 1; i < recordedOnly.size(); ++i) {
        const fp::InputFrame& previous = *recordedOnly[i - 1];
        const fp::InputFrame& frame = *recordedOnly[i];
        if (frame.forceSourceSequence == 1) {
            // A new pass may begin only after the last row of the one before, so a row lost at the
            // seam fails here.
            EXPECT_EQ(previous.forceSourceSequence, drive.rows);
            EXPECT_GT(frame.inputEpoch, previous.inputEpoch);
        } else {
            EXPECT_EQ(frame.forceSourceSequence, previous.forceSourceSequence + 1);
        }
    }

    send(PlaybackCommand::Stop);
    ASSERT_TRUE(waitForState(PlayerState::Idle));
    EXPECT_FALSE(stats().playbackActive);
}

TEST_F(RecordingPlaybackTest, ABrokenFileShowsTheReadersMessage)
{
    generator::RecordingTable table = generator::makeTable({});
    // Emptying one required number is enough to fail the load. The table's index 3 is what the
    // reader's message calls row 7.
    table.cell(3, "ffb_value") = "";
    const std::string csv = table.csv();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(csv.data(), static_cast<qint64>(csv.size()));
    // Closing flushes the text to disk before the worker is told to open the file.
    file.close();
    startWorker();
    send(PlaybackCommand::Play);
    ASSERT_TRUE(waitForState(PlayerState::Failed));
    EXPECT_EQ(stats().playbackError, path + QStringLiteral(": row 7: ffb_value: invalid number or out of range"));
}

} // namespace
