#include "lmu/lmu_shared_memory_reader.h"

#include "lmu/game_data_layout.h"
#include "platform/named_object.h"
#include "platform/object_name.h"
#include "platform/steady_time.h"
#include "support/game_names.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lmu::ReaderStatus;

// Five seconds, long enough that a test on a slow machine does not run into a deadline by
// accident.
constexpr int64_t kGenerousNs = 5'000'000'000;
// 2.5 ms, the spacing of updates at 400 Hz.
constexpr int64_t kPeriodNs = 2'500'000;

// The game runs inside the test process: the test publishes updates itself, and the reader
// opens the test process as the publisher.
class ReaderTest : public ::testing::Test
{
protected:
    // The objects must exist before a reader can open them, and one update is published so that
    // the first read finds data. If creation fails, the assertion keeps the test body from
    // running.
    void SetUp() override
    {
        ASSERT_EQ(game.create(names), 0);
        game.publishUpdate(kPeriodNs);
    }

    ReaderStatus open(lmu::LmuSharedMemoryReader& target) const
    {
        return target.open(platform::currentProcessId(), ownImageName());
    }

    // Turns a relative lock budget into two absolute deadlines from a single clock reading: one
    // for getting the lock and one for the whole read. Shortening the first leaves the second at
    // five seconds.
    ReaderStatus read(lmu::CaptureSnapshot& snapshot, int64_t lockInNs = kGenerousNs)
    {
        const int64_t now = platform::steadyNowNs();
        return reader->readSnapshot(snapshot, now + lockInNs, now + kGenerousNs);
    }

    // The order of these members matters. The configuration is built from the names and the reader
    // from the configuration and the registry; destruction runs backwards, so the reader goes
    // first while the registry and the game still exist.
    standin::StandinNames names = uniqueGameNames();
    standin::StandinGame game;
    lmu::NativeCaptureRegistry registry;
    lmu::CaptureConfiguration configuration = configurationFor(names, "unused");
    std::unique_ptr<lmu::LmuSharedMemoryReader> reader = readerFor(configuration, registry);
};

TEST_F(ReaderTest, CopiesTheHeaderAndThePlayersRecord)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    EXPECT_TRUE(reader->isOpen());
    // Taken before the read, so the receipt time checked below cannot come from an earlier moment.
    const int64_t before = platform::steadyNowNs();
    lmu::CaptureSnapshot snapshot;
    ASSERT_EQ(read(snapshot), ReaderStatus{});

    EXPECT_EQ(snapshot.gameVersion, 1);
    EXPECT_EQ(snapshot.force, game.lastForce());
    EXPECT_EQ(snapshot.playerIndex, standin::kPlayerIndex);
    EXPECT_TRUE(snapshot.hasTelemetry);
    EXPECT_TRUE(snapshot.forceUpdated);
    EXPECT_TRUE(snapshot.forceValid);
    EXPECT_TRUE(snapshot.telemetryUpdated);
    EXPECT_GE(snapshot.forceReceiptNs, before);
    // Force and telemetry come from one copy and therefore carry the same time stamp.
    EXPECT_EQ(snapshot.telemetryReceiptNs, snapshot.forceReceiptNs);
    EXPECT_GE(snapshot.lockWaitNs, 0);
    EXPECT_GE(snapshot.copyNs, 0);
    EXPECT_EQ(snapshot.playerTelemetry.mID, standin::kFirstCarId);
    // The published period in seconds: 2,500,000 ns is 0.0025 s.
    EXPECT_DOUBLE_EQ(snapshot.playerTelemetry.mDeltaTime, 0.0025);
    EXPECT_EQ(lmu::telemetryText(snapshot.playerTelemetry.mVehicleName), "Standin Hypercar #7");
    EXPECT_EQ(lmu::telemetryText(snapshot.playerTelemetry.mWheel[3].mTerrainName), "ROAD");
    // The reader must have given the game's lock back once the call returns.
    EXPECT_EQ(game.lockBusy(), 0);
}

TEST_F(ReaderTest, EventSlotAboveSixteenIsAnIncompatibleLayout)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    game.setBadEventSlot(true);
    game.publishUpdate(kPeriodNs);
    lmu::CaptureSnapshot snapshot;
    EXPECT_EQ(read(snapshot).code, lmu::kReaderIncompatibleLayout);
    // The lock is released on the refusal path too; otherwise the game could not publish the next
    // update.
    EXPECT_EQ(game.lockBusy(), 0);
    game.setBadEventSlot(false); // empty slots (16) are fine
    game.publishUpdate(kPeriodNs);
    // The bad layout did not close the reader: the next good update is read without opening it
    // again.
    EXPECT_EQ(read(snapshot), ReaderStatus{});
}

// The raw bytes the game publishes about the player, and whether they should lead to a telemetry
// copy. The hasVehicle field is a byte and not a bool because a value such as 2 is one of the
// cases.
struct PlayerSlotCase
{
    uint8_t vehicleCount;
    uint8_t playerIndex;
    uint8_t hasVehicle;
    bool expectTelemetry;
};

TEST_F(ReaderTest, PlayerSlotDecidesWhetherTelemetryIsCopied)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // The index must lie below the count (3/1 passes, 3/3 does not) and the flag must be exactly
    // 1. A count of 255 does not widen the range: index 103 is accepted and 104 is not, so there
    // is a fixed limit of 104 records.
    const PlayerSlotCase cases[] = {
        {3, 1, 1, true},     {3, 3, 1, false},   {3, 1, 0, false},  {3, 1, 2, false},
        {255, 104, 1, false}, {255, 103, 1, true}, {0, 0, 1, false},
    };
    for (const PlayerSlotCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.vehicleCount) << "/" << int(c.playerIndex) << "/"
                                          << int(c.hasVehicle));
        game.setPlayerSlot(c.vehicleCount, c.playerIndex, c.hasVehicle);
        game.publishUpdate(kPeriodNs);
        // A new snapshot for each row, so a car id copied for an earlier row cannot be taken for
        // this one's.
        lmu::CaptureSnapshot snapshot;
        ASSERT_EQ(read(snapshot), ReaderStatus{});
        EXPECT_EQ(snapshot.hasTelemetry, c.expectTelemetry);
        // The force counts as valid only together with a player record, although it still counts
        // as updated.
        EXPECT_EQ(snapshot.forceValid, c.expectTelemetry);
        EXPECT_TRUE(snapshot.forceUpdated);
        EXPECT_EQ(snapshot.playerIndex, c.playerIndex);
        if (!c.expectTelemetry) {
            EXPECT_EQ(snapshot.playerTelemetry.mID, 0);
        }
    }
}

TEST_F(ReaderTest, NonFiniteForceIsInvalidButStillAnUpdate)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // Neither value can be used as a force, but the read succeeds and the telemetry is still
    // copied.
    for (const float force : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        game.setForceOverride(force);
        game.publishUpdate(kPeriodNs);
        lmu::CaptureSnapshot snapshot;
        ASSERT_EQ(read(snapshot), ReaderStatus{});
        EXPECT_TRUE(snapshot.forceUpdated);
        EXPECT_TRUE(snapshot.hasTelemetry);
        EXPECT_FALSE(snapshot.forceValid);
    }
}

TEST_F(ReaderTest, SecondReaderIsRefusedAndTheFirstUntouched)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // Shares the registry with the first reader, which is how the second attachment is noticed.
    auto second = readerFor(configuration, registry);
    EXPECT_EQ(open(*second).code, lmu::kReaderAnotherReaderAttached);
    EXPECT_FALSE(second->isOpen());
    // Destroying the refused reader must not end the registration that belongs to the first.
    second.reset();
    lmu::CaptureSnapshot snapshot;
    EXPECT_EQ(read(snapshot), ReaderStatus{});
}

TEST_F(ReaderTest, EverythingIsRefusedAfterACrashTimeRelease)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // Between two reads the lock is not held, so there is nothing to give back, yet the call still
    // ends capture for the reader that is open.
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseUnowned);
    lmu::CaptureSnapshot snapshot;
    EXPECT_EQ(read(snapshot).code, lmu::kReaderCaptureStopped);
    EXPECT_EQ(open(*reader).code, lmu::kReaderCaptureStopped);
    EXPECT_FALSE(reader->isOpen());
}

TEST_F(ReaderTest, GameHoldingItsLockTooLongIsContention)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // The test holds the lock in the game's place, so the reader's attempt has to run out of time.
    ASSERT_TRUE(game.takeLock(1000));
    lmu::CaptureSnapshot snapshot;
    // The lock deadline is 2 ms while the whole read still has 5 s, so the result can only come
    // from the wait for the lock.
    EXPECT_EQ(read(snapshot, 2'000'000).code, lmu::kReaderLockContention);
    game.releaseLock();
    EXPECT_EQ(read(snapshot), ReaderStatus{});
}

TEST_F(ReaderTest, ReleaseWakesTheGamesWaitingThreads)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // No thread really waits here. The recorded waiter alone must make the reader set the lock
    // event when it releases the lock.
    game.setLockWaiters(1);
    lmu::CaptureSnapshot snapshot;
    ASSERT_EQ(read(snapshot), ReaderStatus{});
    EXPECT_TRUE(game.lockEventSet());
}

TEST_F(ReaderTest, ShrunkMappingFaultsAndStopsCapture)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    // Cuts the object to 64 KiB while the reader's view keeps its old size. Touching a page beyond
    // the new end raises SIGBUS, which has to come back as a status instead of killing the test
    // process.
    ASSERT_EQ(game.shrinkDataMapping(64 * 1024), 0);
    lmu::CaptureSnapshot snapshot;
    const ReaderStatus status = read(snapshot);
    EXPECT_EQ(status.code, lmu::kReaderCopyFault);
    EXPECT_EQ(status.systemError, static_cast<uint32_t>(SIGBUS));
    // The fault strikes while the lock is held, so the recovery has to release it as well.
    EXPECT_EQ(game.lockBusy(), 0);
    // A copy fault shuts down the registry and not just this reader, which is why opening again is
    // refused.
    EXPECT_TRUE(registry.isShutDown());
    EXPECT_EQ(open(*reader).code, lmu::kReaderCaptureStopped);
}

TEST_F(ReaderTest, ClosedReaderIsDetached)
{
    lmu::CaptureSnapshot snapshot;
    // A reader that was never opened gives the same answer as one that has been closed.
    EXPECT_EQ(read(snapshot).code, lmu::kReaderDetached);
    ASSERT_EQ(open(*reader), ReaderStatus{});
    reader->close();
    EXPECT_FALSE(reader->isOpen());
    EXPECT_EQ(read(snapshot).code, lmu::kReaderDetached);
    EXPECT_EQ(registry.state(), lmu::NativeCaptureRegistry::kNoReader);
}

TEST_F(ReaderTest, WaitsFollowTheGamesEvents)
{
    EXPECT_EQ(reader->wait(lmu::kWaitHold, 0).outcome, lmu::kWaitOutcomeTimedOut); // not open: stop and wake only
    ASSERT_EQ(open(*reader), ReaderStatus{});
    game.publishUpdate(kPeriodNs);
    // One update sets both events. Each wait reports the one it asked for, so the Hold wait does
    // not use up the Data event.
    EXPECT_EQ(reader->wait(lmu::kWaitHold, 1000).outcome, lmu::kWaitOutcomeHold);
    EXPECT_EQ(reader->wait(lmu::kWaitData, 1000).outcome, lmu::kWaitOutcomeData);

    const auto start = std::chrono::steady_clock::now();
    // A negative timeout counts as already expired. Many system calls read a negative value as no
    // limit, which would block here for good.
    EXPECT_EQ(reader->wait(lmu::kWaitData, -5).outcome, lmu::kWaitOutcomeTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // at once, not a hang

    // The wake comes before the wait and is kept for it. One wait uses it up: the last wait in
    // this test times out instead of reporting it again.
    reader->wake();
    EXPECT_EQ(reader->wait(lmu::kWaitData, 1000).outcome, lmu::kWaitOutcomeWoken);
    reader->requestStop();
    EXPECT_EQ(reader->wait(lmu::kWaitData, 1000).outcome, lmu::kWaitOutcomeStop);
    // Unlike a wake, a stop is not used up by the wait that reports it; it holds, for reads as
    // well, until clearStop.
    EXPECT_EQ(reader->wait(lmu::kWaitData, 1000).outcome, lmu::kWaitOutcomeStop);
    lmu::CaptureSnapshot snapshot;
    EXPECT_EQ(read(snapshot).code, lmu::kReaderCaptureStopped);
    reader->clearStop();
    EXPECT_EQ(reader->wait(lmu::kWaitData, 0).outcome, lmu::kWaitOutcomeTimedOut);
    EXPECT_EQ(read(snapshot), ReaderStatus{});
}

TEST_F(ReaderTest, OpenNamesWhatIsMissingOrWrong)
{
    // The pointer to member lets one loop spoil a single name at a time while the other four stay
    // correct, so the expected code points at exactly that object.
    struct Case
    {
        const char* what;
        std::wstring lmu::CaptureConfiguration::*name;
        int32_t expected;
    };
    const Case cases[] = {
        {"data mapping", &lmu::CaptureConfiguration::dataMapName, lmu::kReaderCannotOpenDataMapping},
        {"Hold event", &lmu::CaptureConfiguration::holdEventName, lmu::kReaderCannotOpenHoldEvent},
        {"Data event", &lmu::CaptureConfiguration::dataEventName, lmu::kReaderCannotOpenDataEvent},
        {"lock mapping", &lmu::CaptureConfiguration::lockMapName, lmu::kReaderCannotOpenLockMapping},
        {"lock event", &lmu::CaptureConfiguration::lockEventName, lmu::kReaderCannotOpenLockEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lmu::CaptureConfiguration missing = configuration;
        missing.*c.name += L"-absent";
        auto target = readerFor(missing, registry);
        const ReaderStatus status = open(*target);
        EXPECT_EQ(status.code, c.expected);
        EXPECT_EQ(status.systemError, static_cast<uint32_t>(ENOENT));
        EXPECT_FALSE(target->isOpen());

        lmu::CaptureConfiguration empty = configuration;
        (empty.*c.name).clear();
        // An empty name gets a code of its own, different from that of an object which cannot be
        // found.
        EXPECT_EQ(open(*readerFor(empty, registry)).code, lmu::kReaderInvalidName);
    }
    // A reader that fails halfway through opening must not stay registered, or the next one would
    // be turned away.
    EXPECT_EQ(registry.state(), lmu::NativeCaptureRegistry::kNoReader);

    // Objects smaller than the views the reader needs.
    const std::string tinyName = names.dataMap + "-tiny";
    platform::SharedMemory tiny;
    // Four bytes are too few for either view. The object opens without trouble, so the refusal has
    // to come from the size check.
    ASSERT_EQ(tiny.create(tinyName, 4), 0);
    lmu::CaptureConfiguration smallData = configuration;
    smallData.dataMapName = lmu::wideFromUtf8(tinyName);
    EXPECT_EQ(open(*readerFor(smallData, registry)).code, lmu::kReaderUnreadableDataBounds);
    lmu::CaptureConfiguration smallLock = configuration;
    smallLock.lockMapName = lmu::wideFromUtf8(tinyName);
    EXPECT_EQ(open(*readerFor(smallLock, registry)).code, lmu::kReaderUnreadableLockBounds);
    // This object is not one of the fixture's names, so the test removes it itself.
    platform::SharedMemory::unlink(tinyName);
}

TEST_F(ReaderTest, OpenChecksThePublishersIdentity)
{
    const uint32_t self = platform::currentProcessId();
    // An image name is a plain file name; one with a path separator is rejected as a name before
    // it is compared with the process.
    EXPECT_EQ(reader->open(self, L"a/b.exe").code, lmu::kReaderInvalidName);
    EXPECT_EQ(reader->open(self, L"Other.exe"), (ReaderStatus{lmu::kReaderPublisherMismatch, 0}));
    // The whole name has to match; agreeing up to the extra letter is not enough.
    EXPECT_EQ(reader->open(self, ownImageName() + L"x"), (ReaderStatus{lmu::kReaderPublisherMismatch, 0}));
    // The number is far above the largest process id Linux hands out, so no process can be found
    // and ESRCH comes back.
    EXPECT_EQ(reader->open(0x7ffffff0u, ownImageName()), (ReaderStatus{lmu::kReaderCannotOpenPublisher, ESRCH}));

    std::wstring upper = ownImageName();
    // The comparison ignores letter case, as Windows does for file names.
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(reader->open(self, upper), ReaderStatus{});
}

// The game's objects as the reader meets them when someone else had a hand in them.
TEST_F(ReaderTest, ObjectsTheGameCannotVouchForAreRefusedWithTheirStatusAndNamed)
{
    struct Object
    {
        const std::string* name;
        std::string suffix; // the file of the object that is tampered with
        int32_t status;
    };
    const Object objects[] = {
        {&names.dataMap, "", lmu::kReaderCannotOpenDataMapping},
        {&names.holdEvent, "", lmu::kReaderCannotOpenHoldEvent},
        {&names.dataEvent, "", lmu::kReaderCannotOpenDataEvent},
        {&names.lockMap, "", lmu::kReaderCannotOpenLockMapping},
        {&names.lockEvent, "", lmu::kReaderCannotOpenLockEvent},
    };
    // A change of mode or owner applied to one object's file, and the fault the reader should
    // report for it.
    struct Tampering
    {
        const char* what;
        mode_t mode;
        uid_t owner;
        platform::ObjectFault fault;
    };
    const uid_t me = ::geteuid();
    // The first two rows keep the owner and open write access. The last has a harmless mode, so
    // the owner alone must be the reason.
    const Tampering tamperings[] = {
        {"others may write it", 0666, me, platform::ObjectFault::WritableByOthers},
        {"the group may write it", 0620, me, platform::ObjectFault::WritableByOthers},
        {"another user owns it", 0600, me + 1, platform::ObjectFault::WrongOwner},
    };
    // Drops whatever was logged before, so that the count below covers just the two attempts of
    // each round.
    testsupport::takeLogLines();
    for (const Object& object : objects) {
        const std::string path = platform::objectFilePath(*object.name, object.suffix);
        for (const Tampering& t : tamperings) {
            SCOPED_TRACE(*object.name + object.suffix + ": " + t.what);
            if (t.owner != me && me != 0)
                continue; // giving a file away needs root
            ASSERT_EQ(::chmod(path.c_str(), t.mode), 0);
            // A group of -1 leaves the group unchanged.
            ASSERT_EQ(::chown(path.c_str(), t.owner, static_cast<gid_t>(-1)), 0);
            EXPECT_EQ(open(*reader), (ReaderStatus{object.status, static_cast<uint32_t>(platform::errorOf(t.fault))}));
            EXPECT_EQ(open(*reader).code, object.status) << "a retry";
            EXPECT_FALSE(reader->isOpen());
            const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
            ASSERT_EQ(lines.size(), 1u) << "one line, however often it is retried";
            EXPECT_EQ(lines[0].level, kLogWarning);
            // Finding the text at position 0 makes this a test of how the message begins; the
            // reason after the colon is left open.
            EXPECT_EQ(lines[0].message.rfind("Refusing the game's object \"" + *object.name + "\": ", 0), 0u)
                << lines[0].message;
            // Undoes the tampering before the next round, so that each refusal has a single cause.
            ASSERT_EQ(::chown(path.c_str(), me, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        }
    }
    EXPECT_EQ(open(*reader), ReaderStatus{});
    EXPECT_EQ(registry.state(), lmu::NativeCaptureRegistry::kRegistered);
}

TEST_F(ReaderTest, ALinkAtTheLockEventsNameIsNeverWrittenThrough)
{
    const std::string victim = "/tmp/" + uniqueObjectName("victim");
    { std::FILE* file = std::fopen(victim.c_str(), "w"); std::fputs("precious", file); std::fclose(file); }
    const std::string event = platform::objectFilePath(names.lockEvent, "");
    // The event's file is replaced by a link to a file that belongs to the test. A reader that
    // followed it would map that file and write its event state into it.
    ASSERT_EQ(::unlink(event.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), event.c_str()), 0);
    // ELOOP is what opening a path gives when its last element is a link and links are not to be
    // followed.
    EXPECT_EQ(open(*reader), (ReaderStatus{lmu::kReaderCannotOpenLockEvent, ELOOP}));
    EXPECT_EQ(registry.state(), lmu::NativeCaptureRegistry::kNoReader) << "no lock was ever taken";
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    // "precious" is 8 bytes long, so truncating or extending the file would show here.
    EXPECT_EQ(info.st_size, 8);
    ::unlink(victim.c_str());
}

TEST_F(ReaderTest, WhatAnEndedGameLeftBehindIsNeverOpened)
{
    // Another game made these names and ended; this process runs under the game's image name.
    game.destroy();
    const pid_t child = ::fork();
    // The child makes the objects under the same names and leaves through _Exit, which skips
    // destructors, so nothing takes them away again.
    if (child == 0) {
        standin::StandinGame dead;
        dead.create(names);
        std::_Exit(0); // the objects stay, as after a kill
    }
    int status = 0;
    // Waiting also reaps the child. Until then its process id would still exist and its objects
    // might not yet count as left behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    testsupport::takeLogLines();
    const ReaderStatus refused = open(*reader);
    // Objects left by an ended process are reported with the same error as objects that do not
    // exist.
    EXPECT_EQ(refused, (ReaderStatus{lmu::kReaderCannotOpenDataMapping, ENOENT}));
    const std::vector<std::string> messages = testsupport::takeLogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Refusing the game's object \"" + names.dataMap + "\": the process that made it ("
                               + std::to_string(child) + ") has ended");

    // This game publishes now, under the same names.
    ASSERT_EQ(game.create(names), 0);
    // The refusal leaves nothing behind in the reader: the same one opens once a living process
    // has made the objects.
    EXPECT_EQ(open(*reader), ReaderStatus{});
}

TEST_F(ReaderTest, NamesReplacedUnderAnOpenReaderAreTheGameGoingAway)
{
    ASSERT_EQ(open(*reader), ReaderStatus{});
    game.destroy();
    standin::StandinGame next;
    // The new game runs in this same process, so the publisher never exits. The changed objects
    // behind the names are the one sign that the old game is gone.
    ASSERT_EQ(next.create(names), 0);
    // Lets the check interval pass, so that the next call looks at the names again.
    std::this_thread::sleep_for(std::chrono::nanoseconds(lmu::kReplacementCheckNs));
    EXPECT_EQ(reader->wait(lmu::kWaitData, 1000).outcome, lmu::kWaitOutcomePublisherExited);
    lmu::CaptureSnapshot snapshot;
    // Waits out a second interval because the read has to notice the replacement as well as the
    // wait.
    std::this_thread::sleep_for(std::chrono::nanoseconds(lmu::kReplacementCheckNs));
    EXPECT_EQ(read(snapshot).code, lmu::kReaderPublisherExited);
}

} // namespace
