// The whole input road against the stand-in game running as a process of its own.

#include "lmu/lmu_capture_session.h"

#include "platform/object_name.h"
#include "standin_restarts.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using lmu::CaptureResultKind;
using lmu::CaptureState;

// Upper bound for one pollUntil call, not a delay: a condition that holds returns at once, so the
// long limit costs time only when a test is failing anyway.
constexpr auto kPatience = std::chrono::seconds(30);
// 2,500,000 ns is the period of a 400 Hz publisher (1e9 / 400). The first test starts its game
// with --rate 400 and expects the matching mDeltaTime of 0.0025 s.
constexpr int64_t kStandinPeriodNs = 2'500'000;

class StandinGameTest : public ::testing::Test
{
protected:
    void makeSession(const lmu::CaptureConfiguration& configuration)
    {
        // The reader is built with the fixture's registry, which lets a test look at the registry
        // after the session has failed.
        session = std::make_unique<lmu::LmuCaptureSession>(configuration, readerFor(configuration, registry));
    }

    // Polls as the input worker does until `done` says so; false when it never does.
    bool pollUntil(const std::function<bool(const lmu::CaptureResult&)>& done)
    {
        // The deadline is checked between polls, so a poll already running is not cut short.
        // `done` sees every result, timeouts included, and has to filter out the kinds it does not
        // want.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const lmu::CaptureResult result = session->poll(10, kStandinPeriodNs);
            if (done(result))
                return true;
        }
        return false;
    }

    bool pollUntilState(CaptureState state)
    {
        // The result is ignored and the status read after the poll, so at least one poll runs even
        // if the session is already in that state.
        return pollUntil([&](const lmu::CaptureResult&) { return session->status().state == state; });
    }

    bool pollUntilSnapshot()
    {
        // The snapshot that ends the wait is consumed here. A test that calls this first therefore
        // examines later snapshots, not the first one of the session.
        return pollUntil([](const lmu::CaptureResult& result) { return result.kind == CaptureResultKind::Snapshot; });
    }

    // Starts a game of the test's own and a session configured for it.
    StandinProcess& startGame(QStringList arguments = {})
    {
        runningGame = std::make_unique<StandinProcess>(std::move(arguments));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(runningGame->start());
        makeSession(runningGame->configuration());
        return *runningGame;
    }

    // Declared before the session so that it is destroyed after it; members go in reverse order,
    // the game process first.
    lmu::NativeCaptureRegistry registry;
    std::unique_ptr<lmu::LmuCaptureSession> session;
    std::unique_ptr<StandinProcess> runningGame;
};

TEST_F(StandinGameTest, SnapshotsArriveFromTheRunningGame)
{
    StandinProcess& game = startGame({"--rate", "400"});
    ASSERT_TRUE(pollUntilState(CaptureState::Connected));
    EXPECT_EQ(session->status().publisherProcessId, game.processId());

    int snapshots = 0;
    bool firstChanged = false;
    // Timeouts are passed over with false, so exactly 50 snapshots are counted. At 400 Hz that is
    // about 125 ms of publishing, far inside the patience limit.
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult& result) {
        if (result.kind != CaptureResultKind::Snapshot)
            return false;
        // The post-increment makes this true for the first snapshot alone, so a later change of
        // session cannot overwrite the flag.
        if (snapshots++ == 0)
            firstChanged = result.sessionChanged;
        EXPECT_TRUE(result.snapshot.hasTelemetry);
        EXPECT_TRUE(result.snapshot.forceValid);
        EXPECT_EQ(result.snapshot.playerTelemetry.mID, standin::kFirstCarId);
        EXPECT_DOUBLE_EQ(result.snapshot.playerTelemetry.mDeltaTime, 0.0025);
        return snapshots == 50;
    }));
    EXPECT_TRUE(firstChanged);
    EXPECT_EQ(session->status().readFailures, 0u);
    EXPECT_TRUE(game.exit());
}

TEST_F(StandinGameTest, GameIsFoundWhateverTheLetterCaseOfItsImageName)
{
    StandinProcess game;
    ASSERT_TRUE(game.start());
    lmu::CaptureConfiguration configuration = game.configuration();
    // Only the configured name is changed; the running process keeps its own spelling, so the
    // connection depends on a comparison that ignores case.
    configuration.publisherImageName = QString::fromStdWString(configuration.publisherImageName).toUpper().toStdWString();
    makeSession(configuration);
    ASSERT_TRUE(pollUntilState(CaptureState::Connected));
}

TEST_F(StandinGameTest, GameExitingAndComingBack)
{
    // Held by pointer so that the first process object can be destroyed halfway through, before
    // its successor takes over the same names.
    auto game = std::make_unique<StandinProcess>();
    ASSERT_TRUE(game->start());
    // Copied by value because they are needed after game.reset() has destroyed the object they
    // came from.
    const standin::StandinNames names = game->names();
    const std::string imageName = game->imageName();
    makeSession(game->configuration());
    ASSERT_TRUE(pollUntilSnapshot());

    game->send("pause"); // the session now waits for an update that does not come
    // Waiting for the acknowledgement makes sure publishing has stopped before the exit is
    // requested.
    ASSERT_TRUE(game->waitForLine("ok pause"));
    EXPECT_TRUE(game->exit());
    // Waits for any departure from Connected instead of for WaitingForGame, so the next check sees
    // the first state after it. Going through another state first would fail the test.
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult&) { return session->status().state != CaptureState::Connected; }));
    EXPECT_EQ(session->status().state, CaptureState::WaitingForGame);
    EXPECT_EQ(session->status().reason.code, lmu::kReaderPublisherExited);
    game.reset();

    // Same object names and image name as before, because the session keeps its original
    // configuration and must find the new process with it.
    StandinProcess again({}, names, imageName);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(pollUntilState(CaptureState::Connected));
    EXPECT_EQ(session->status().publisherProcessId, again.processId());
    ASSERT_TRUE(pollUntilSnapshot());
}

TEST_F(StandinGameTest, ChangingCarIsANewSession)
{
    StandinProcess& game = startGame();
    ASSERT_TRUE(pollUntilSnapshot());
    game.send("car");
    int32_t newCar = 0;
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult& result) {
        // The session's first snapshot was consumed above, so a snapshot marked as changed here
        // comes from the car command and not from the initial connection.
        if (result.kind != CaptureResultKind::Snapshot || !result.sessionChanged)
            return false;
        newCar = result.snapshot.playerTelemetry.mID;
        return true;
    }));
    EXPECT_EQ(newCar, standin::kFirstCarId + 1);
}

TEST_F(StandinGameTest, LockHeldTooLongIsCountedAsContention)
{
    startGame({"--hold-lock-ms", "5"});
    // Three contentions show that the counter keeps rising while the session stays connected: a
    // busy lock is not treated as a failure of the reader.
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult&) { return session->status().lockContentions >= 3; }));
    EXPECT_EQ(session->status().state, CaptureState::Connected);
}

TEST_F(StandinGameTest, BadEventSlotIsAnIncompatibleLayout)
{
    startGame({"--bad-slot"});
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult&) { return session->status().readFailures > 0; }));
    EXPECT_EQ(session->status().state, CaptureState::ErrorRetry);
    EXPECT_EQ(session->status().reason.code, lmu::kReaderIncompatibleLayout);
}

TEST_F(StandinGameTest, StoppedPublishingOnlyTimesOut)
{
    StandinProcess& game = startGame({"--paused"});
    // The game is paused from its start, so reaching Connected shows that connecting does not
    // depend on a published update.
    ASSERT_TRUE(pollUntilState(CaptureState::Connected));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(session->poll(10, kStandinPeriodNs).kind, CaptureResultKind::TimedOut);
    game.send("resume");
    ASSERT_TRUE(pollUntilSnapshot());
}

TEST_F(StandinGameTest, ShrunkMappingStopsCaptureForTheProcess)
{
    StandinProcess& game = startGame();
    ASSERT_TRUE(pollUntilSnapshot());
    game.send("shrink");
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult&) { return session->status().readFailures > 0; }));
    // Touching a mapped page that lies beyond the end of its shrunken file raises SIGBUS. The
    // status carries the signal number beside the reader code, so both are compared.
    EXPECT_EQ(session->status().reason, (lmu::ReaderStatus{lmu::kReaderCopyFault, static_cast<uint32_t>(SIGBUS)}));
    EXPECT_TRUE(registry.isShutDown());
    // The retry a second later finds capture shut down: the session fails for good.
    ASSERT_TRUE(pollUntilState(CaptureState::Failed));
    // The reason has moved on from the copy fault to the stopped capture; polling from here on
    // reports Stopped instead of trying to connect again.
    EXPECT_EQ(session->status().reason.code, lmu::kReaderCaptureStopped);
    EXPECT_EQ(session->poll(10).kind, CaptureResultKind::Stopped);
}

TEST_F(StandinGameTest, ASecondGameUnderTheSameNamesRefusesAndLeavesTheFirstAlone)
{
    StandinProcess& first = startGame();
    ASSERT_TRUE(pollUntilSnapshot());

    // The second process gets an image name of its own but all five object names of the first, so
    // the refusal must come from the object names.
    QStringList arguments = {"--quiet", "--image-name", QString::fromStdString(StandinProcess::uniqueImageName())};
    // The first element spells out std::pair so that the list's element type can be deduced; the
    // other braces convert to it.
    for (const auto& [option, name] : {std::pair{"--data-map", first.names().dataMap},
                                       {"--hold-event", first.names().holdEvent},
                                       {"--data-event", first.names().dataEvent},
                                       {"--lock-map", first.names().lockMap},
                                       {"--lock-event", first.names().lockEvent}})
        arguments << option << QString::fromStdString(name);
    QProcess second;
    second.start(VANTOREL_LMU_STANDIN_PATH, arguments);
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()).trimmed(),
              QString("Another game (process %1) is publishing under the name \"%2\". Stop it first, or give this "
                      "one names of its own with --data-map, --hold-event, --data-event, --lock-map and --lock-event.")
                  .arg(first.processId())
                  .arg(QString::fromStdString(first.names().dataMap)));

    // The first game's objects are still there, and still its own.
    const uint64_t before = session->status().snapshotsRead;
    // Twenty further reads counted from now prove that publishing continues; snapshots read before
    // the second process started cannot satisfy this.
    ASSERT_TRUE(pollUntil([&](const lmu::CaptureResult&) { return session->status().snapshotsRead >= before + 20; }));
    EXPECT_EQ(session->status().publisherProcessId, first.processId());
    EXPECT_TRUE(first.exit());
}

TEST_F(StandinGameTest, ANameAnotherUserHoldsIsRefusedAndLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    const standin::StandinNames names = uniqueGameNames();
    const std::string path = platform::objectFilePath(names.lockMap, "");
    // If open fails it returns -1, and close(-1) fails as well, so this one check covers both
    // calls.
    ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);

    QProcess refused;
    refused.start(VANTOREL_LMU_STANDIN_PATH,
                  {"--quiet", "--data-map", QString::fromStdString(names.dataMap), "--hold-event",
                   QString::fromStdString(names.holdEvent), "--data-event", QString::fromStdString(names.dataEvent),
                   "--lock-map", QString::fromStdString(names.lockMap), "--lock-event",
                   QString::fromStdString(names.lockEvent)});
    ASSERT_TRUE(refused.waitForFinished(30'000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(refused.readAllStandardError()).trimmed(),
              QString("The name \"%1\" is taken by an object this stand-in may not replace: it belongs to user "
                      "4242, not to user 0.")
                  .arg(QString::fromStdString(names.lockMap)));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The stat above shows that the file still exists, and the owner shows that it was not deleted
    // and created again by root.
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_NE(::access(platform::objectFilePath(names.dataMap, "").c_str(), F_OK), 0) << "nothing of it stays";
    ::unlink(path.c_str());
}

TEST_F(StandinGameTest, KilledAndRestartedGamesAreReadAgainWithinTheRediscoveryTime)
{
    standin::RestartOptions options;
    options.standinPath = VANTOREL_LMU_STANDIN_PATH;
    options.rounds = 12;
    // With discovery tried about once a second, delays of up to 1.9 s spread the starts over
    // nearly two passes.
    options.maxStartDelayMs = 1900; // some new games are found before they publish, some after
    options.stuckAfterNs = 15'000'000'000; // room for a loaded machine: how fast is the benchmark's question
    const standin::RestartReport report = standin::runRestartRounds(options);
    ASSERT_TRUE(report.failure.empty()) << report.failure;
    // Checked before the loop, so that a run that stopped early cannot pass by having fewer rounds
    // to examine.
    ASSERT_EQ(report.rounds.size(), 12u);
    // The discovery is retried once a second (the session's own test holds it to that); here the
    // first pass after the new game published brings it back, however late that pass runs.
    for (std::size_t i = 0; i < report.rounds.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "round " << i << (report.rounds[i].raced ? " (raced)" : ""));
        EXPECT_FALSE(report.rounds[i].connectedEarly) << "connected to what the killed game left behind";
        // A negative time marks a round in which the session did not come back.
        EXPECT_GE(report.rounds[i].reattachNs, 0) << "stuck";
        EXPECT_LE(report.rounds[i].discoveriesAfterCreated, 1);
    }
}

} // namespace
