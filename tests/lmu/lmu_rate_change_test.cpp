#include "lmu/lmu_rate_change.h"

#include "lmu/wide_text.h"
#include "platform/process_handle.h"
#include "platform/thread_cpu_time.h"
#include "support/standin_process.h"
#include "support/fake_steam_tree.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <future>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace lmu::settings;

// A rate change on a fake Steam tree, with the real process search for a stand-in game under a
// name of this test's own.
class RateChangeTest : public ::testing::Test
{
protected:
    DiscoveryFunction discovery() const
    {
        // The converted name is held by the returned function, which therefore does not refer back
        // to the fixture.
        return [image = lmu::wideFromUtf8(imageName)] { return findRatePublisher(image); };
    }

    // The hooks run in the opposite order to their parameters: afterPrepare comes while the gate
    // is still open, beforeCommit once it has admitted the change.
    ApplyResult apply(lmu::InputRate rate, const std::function<void()>& beforeCommit = {},
                      const std::function<void()>& afterPrepare = {})
    {
        return applyPluginMaskChange(tree.gameFolder(), rate, *gate, discovery(),
                                     vantorel::SteamGameDetector::libraryLocator(
                                         vantorel::SteamGameDetector::LibraryPathMatch::CaseSensitive, tree.registry()),
                                     beforeCommit, afterPrepare);
    }

    // The player folder holds its two files and nothing else: no temporary file left behind.
    void expectSettings(const QByteArray& bytes)
    {
        EXPECT_EQ(FakeSteamTree::readFile(tree.settingsPath()), bytes);
        // Hidden entries are listed too, so a leftover with a dot name would show, and sorting by
        // name gives the comparison a fixed order.
        const QStringList entries = QDir(tree.playerFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(entries, QStringList({"Settings.JSON", "direct input.json"}));
    }

    FakeSteamTree tree;
    // The content the tree starts with: mask 4, which stands for 100 Hz in the rate table.
    const QByteArray original = FakeSteamTree::settingsJson(4);
    std::string imageName = StandinProcess::uniqueImageName();
    // A gate admits one commit. A test that wants a second request after a commit has to put a new
    // gate here.
    std::shared_ptr<CommitGate> gate = std::make_shared<CommitGate>();
};

TEST_F(RateChangeTest, CommitsOneByteWithTheModeKeptWhenTheGameIsClosed)
{
    // Mode 0640 differs from the common default 0644, so a replacement file that simply took
    // default permissions would be noticed.
    ASSERT_TRUE(QFile::setPermissions(tree.settingsPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const ApplyResult result = apply(lmu::InputRate::Rate400Hz);
    EXPECT_EQ(result.kind, ApplyResult::kCommitted) << result.message.toStdString();
    EXPECT_EQ(result.folder, QDir(tree.gameFolder()).canonicalPath());
    EXPECT_TRUE(result.matchesSteamFolder);
    expectSettings(FakeSteamTree::settingsJson(1));
    const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    // Qt also reports what the current user may do, which depends on who runs the test, so those
    // bits are masked off before comparing.
    EXPECT_EQ(QFile::permissions(tree.settingsPath()) & ~userBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(gate->state(), CommitGate::kAdmitted);

    // The same request again is refused; a new one for the value the file holds changes nothing.
    const ApplyResult again = apply(lmu::InputRate::Rate100Hz);
    // The rate differs from the one committed, yet the call is refused: the used gate decides, not
    // the value asked for.
    EXPECT_EQ(again.kind, ApplyResult::kRefused);
    EXPECT_EQ(again.message, "This rate change has already been submitted for commit.");
    gate = std::make_shared<CommitGate>();
    const ApplyResult unchanged = apply(lmu::InputRate::Rate400Hz);
    EXPECT_EQ(unchanged.kind, ApplyResult::kUnchanged);
    EXPECT_TRUE(unchanged.matchesSteamFolder);
    // With nothing to write the change never asks for admission, so the gate can still be used.
    EXPECT_EQ(gate->state(), CommitGate::kOpen);
}

TEST_F(RateChangeTest, NeverWritesWhileTheGameRuns)
{
    {
        // The inner scope ends this game before the next one starts; otherwise the later search
        // would find two.
        StandinProcess game({}, uniqueGameNames(), imageName);
        ASSERT_TRUE(game.start());
        const ApplyResult running = apply(lmu::InputRate::Rate400Hz);
        ASSERT_EQ(running.kind, ApplyResult::kLmuRunning) << running.message.toStdString();
        ASSERT_TRUE(running.publisher);
        EXPECT_EQ(running.publisher->processId, game.processId());
        expectSettings(original);
        EXPECT_TRUE(game.exit());
    }

    // The game starting after the new content was prepared.
    StandinProcess late({}, uniqueGameNames(), imageName);
    // The process is started inside the hook, so the first search finds no game and a further
    // search after the preparation has to catch it. The ASSERT inside the lambda leaves just the
    // lambda, not the test.
    const ApplyResult started = apply(lmu::InputRate::Rate400Hz, {}, [&] { ASSERT_TRUE(late.start()); });
    EXPECT_EQ(started.kind, ApplyResult::kLmuRunning) << started.message.toStdString();
    expectSettings(original);
    EXPECT_EQ(gate->state(), CommitGate::kOpen);

    // A second game: refused.
    StandinProcess second({}, uniqueGameNames(), imageName);
    // The late game is still running, so this start makes two under the same image name.
    ASSERT_TRUE(second.start());
    const ApplyResult two = apply(lmu::InputRate::Rate400Hz);
    EXPECT_EQ(two.kind, ApplyResult::kRefused);
    EXPECT_EQ(two.message, "More than one LMU process is running.");
    expectSettings(original);
}

TEST_F(RateChangeTest, AnEditMeanwhileOrACancelBeforeAdmissionWins)
{
    // Mask 2 is neither the value first read (4) nor the one requested (1), so the final bytes
    // show whose write survived.
    const QByteArray edited = FakeSteamTree::settingsJson(2);
    const ApplyResult changed = apply(lmu::InputRate::Rate400Hz, {}, [&] { FakeSteamTree::writeFile(tree.settingsPath(), edited); });
    EXPECT_EQ(changed.kind, ApplyResult::kFailed);
    EXPECT_EQ(changed.message, "Settings.JSON changed while the new value was being prepared. Try again.");
    expectSettings(edited);

    // Cancelled during the search for the game.
    const ApplyResult cancelled = applyPluginMaskChange(
        tree.gameFolder(), lmu::InputRate::Rate400Hz, *gate, [&] { gate->cancel(); return Discovery{}; }, {});
    // The search itself reported no game and no error, so the cancel made during it is what ends
    // the change.
    EXPECT_EQ(cancelled.kind, ApplyResult::kCancelled);
    expectSettings(edited);
}

TEST_F(RateChangeTest, ACancelAfterAdmissionIsRefusedAndTheCommitCompletes)
{
    // Starts as true so that the check below also fails if the hook never runs.
    bool cancelTookEffect = true;
    const ApplyResult result = apply(lmu::InputRate::Rate200Hz, [&] { cancelTookEffect = gate->cancel(); });
    EXPECT_EQ(result.kind, ApplyResult::kCommitted) << result.message.toStdString();
    EXPECT_FALSE(cancelTookEffect);
    expectSettings(FakeSteamTree::settingsJson(2));
}

TEST_F(RateChangeTest, WaitForExitEndsOnExitOrStopWithoutSpinning)
{
    StandinProcess game({}, uniqueGameNames(), imageName);
    ASSERT_TRUE(game.start());
    const Discovery found = findRatePublisher(lmu::wideFromUtf8(imageName));
    ASSERT_TRUE(found.publisher) << found.error.toStdString();

    // Stop requested before the call: at once, nothing created.
    std::stop_source stopped;
    stopped.request_stop();
    // The counter may already stand above zero, so the test compares it before and after instead
    // of expecting a fixed number.
    const uint64_t eventsBefore = platform::exitWaitEventsCreated();
    EXPECT_EQ(found.publisher->waitForExit(stopped.get_token()).kind, ExitResult::kCancelled);
    EXPECT_EQ(platform::exitWaitEventsCreated(), eventsBefore);

    // Stop while waiting; the waiting thread uses next to no CPU.
    std::stop_source source;
    auto waiting = std::async(std::launch::async, [&] {
        // CPU time is counted per thread, so both readings have to be taken on the thread that
        // waits.
        const int64_t cpuBefore = platform::threadCpuTimeNs();
        const ExitResult result = found.publisher->waitForExit(source.get_token());
        return std::pair(result.kind, platform::threadCpuTimeNs() - cpuBefore);
    });
    // Leaves time for the thread to settle into the wait. A busy loop would burn up to 300 ms of
    // CPU here, far above the 50 ms allowed below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.request_stop();
    const auto [kind, cpuNs] = waiting.get();
    EXPECT_EQ(kind, ExitResult::kCancelled);
    EXPECT_LT(cpuNs, 50'000'000);

    // The game killed: exited.
    auto exiting = std::async(std::launch::async, [&] { return found.publisher->waitForExit({}).kind; });
    // A default stop token can never request a stop, so the process exit alone can end this wait.
    ASSERT_TRUE(game.kill());
    EXPECT_EQ(exiting.get(), ExitResult::kExited);
}

TEST_F(RateChangeTest, AWaitWhoseEventCannotBeMadeSaysSo)
{
    StandinProcess game({}, uniqueGameNames(), imageName);
    ASSERT_TRUE(game.start());
    const Discovery found = findRatePublisher(lmu::wideFromUtf8(imageName));
    ASSERT_TRUE(found.publisher) << found.error.toStdString();

    // No descriptor to spare: the lowest free one is the limit.
    const int lowestFree = ::dup(STDIN_FILENO);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Just the soft limit goes down. Keeping the hard limit lets an ordinary user raise the soft
    // one again afterwards.
    const rlimit lowered{static_cast<rlim_t>(lowestFree), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The temporary stop source lives until the call returns, so a stop stays possible during the
    // wait. The limit is restored before any check, because reporting a failure or killing the
    // game may itself need a descriptor.
    const ExitResult result = found.publisher->waitForExit(std::stop_source().get_token());
    ::setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_EQ(result.kind, ExitResult::kFailed);
    // Running out of descriptors is reported under the Windows code 4, too many open files, and
    // not under the errno value.
    EXPECT_EQ(result.error.toStdString(), "Could not create the LMU wait event (Windows error 4).");
    ASSERT_TRUE(game.kill());
}

} // namespace
