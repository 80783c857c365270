/*
 * Checks how file jobs are queued, run and reported. A job has a kind, an owner, a function that
 * prepares it and returns its body, and a completion; bodies run one after another on a thread of
 * their own, and completions arrive while the test runs the event loop. Most tests hold the first
 * job at a latch, queue, cancel or destroy things behind it, then open the latch and compare the
 * order of events. The latch must be opened before waiting, or the queue stays busy.
 */
#include "lmu/lmu_file_read_queue.h"

#include "app/core/file_operation_lifetime.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "support/fake_steam_tree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QThread>

#include <future>
#include <string>
#include <vector>

namespace {

using namespace lmu::settings;

// An upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 60'000;

// A body that blocks until the test opens it, so that jobs can be queued behind a running one.
struct Latch
{
    // Declared before the future, which is initialised from it. It can be fulfilled only once, so
    // each test uses a fresh latch.
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();

    LMUFileReadQueue::Body body() const
    {
        // The body keeps its own copy of the shared future, so it does not depend on the latch
        // object staying alive, and several bodies may wait on the same one.
        return [open = open] { open.wait(); };
    }
};

class FileReadQueueTest : public ::testing::Test
{
protected:
    FileInspection inspectionOf(int pluginMask) const
    {
        FileInspection inspection;
        inspection.pluginMask = pluginMask;
        return inspection;
    }

    // Declared before the queue, which is built with this tree's registry.
    FakeSteamTree tree;
    LMUFileReadQueue queue{nullptr, tree.registry()};
    QObject owner;
    std::vector<std::string> events;
};

TEST_F(FileReadQueueTest, OnlyTheLastOfThreeWaitingInspectionsRunsAfterTheRateChange)
{
    Latch latch;
    auto gate = std::make_shared<CommitGate>();
    // Discovery is part of the rate change, so blocking it keeps that change running while the
    // inspections are queued behind it.
    const DiscoveryFunction discovery = [open = latch.open] {
        open.wait();
        return Discovery{};
    };
    queue.applyRate(&owner, {tree.gameFolder(), 1}, lmu::InputRate::Rate400Hz, gate, discovery, {},
                    [this](const ApplyResult& result) {
                        EXPECT_EQ(result.kind, ApplyResult::kCommitted) << result.message.toStdString();
                        EXPECT_TRUE(result.matchesSteamFolder);
                        events.push_back("change");
                    });
    // Same owner and same kind each time: inspection 2 replaces 1 and 3 replaces 2, while the
    // running rate change is not counted as waiting.
    for (int i = 1; i <= 3; ++i) {
        queue.inspectRate(&owner, {tree.gameFolder(), 1}, [this, i](const FileInspection& inspection) {
            events.push_back("inspection " + std::to_string(i) + " mask "
                             + std::to_string(inspection.pluginMask.value_or(-1)));
        });
    }
    EXPECT_EQ(queue.waitingCount(), 1) << "a newer inspection of the same owner replaces the waiting one";
    latch.opened.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2 && !queue.isBusy(); }, kWaitMs));
    // Mask 1 shows that the inspection read the file after the change had written it.
    EXPECT_EQ(events, (std::vector<std::string>{"change", "inspection 3 mask 1"}));
    EXPECT_EQ(FakeSteamTree::readFile(tree.settingsPath()), FakeSteamTree::settingsJson(1));
}

TEST_F(FileReadQueueTest, JobsOfOtherKindsOrOwnersAreKeptAndCancelPendingDropsOnlyItsOwn)
{
    Latch latch;
    QObject window;
    // Runs at once and blocks, so the second controls read of the same owner does not replace it
    // but waits.
    queue.enqueue(LMUFileReadQueue::kControlsRead, &window, [&] { return latch.body(); },
                  [this] { events.push_back("blocker"); });
    queue.enqueue(LMUFileReadQueue::kControlsRead, &window, [] { return LMUFileReadQueue::Body([] {}); },
                  [this] { events.push_back("controls"); });
    queue.inspectRate(&owner, {tree.gameFolder(), 1}, [this](const FileInspection&) { events.push_back("inspection"); });
    queue.enqueue(LMUFileReadQueue::kRateChange, &owner, [] { return LMUFileReadQueue::Body([] {}); },
                  [this] { events.push_back("change"); });
    // Three jobs are waiting here. Kind and owner must both match, so the inspection of the same
    // owner stays and two are left.
    queue.cancelPending(LMUFileReadQueue::kRateChange, &owner);
    EXPECT_EQ(queue.waitingCount(), 2);
    latch.opened.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 3 && !queue.isBusy(); }, kWaitMs));
    EXPECT_EQ(events, (std::vector<std::string>{"blocker", "controls", "inspection"}));
}

TEST_F(FileReadQueueTest, AnOwnerDestroyedWhileItsBodyRunsGetsNoCompletionAndTheNextJobStarts)
{
    Latch latch;
    // Atomic because the body sets it on another thread while the test runs on this one.
    std::atomic<bool> bodyEnded{false};
    auto doomed = std::make_unique<QObject>();
    queue.enqueue(LMUFileReadQueue::kSettingsInspection, doomed.get(),
                  [&] {
                      return LMUFileReadQueue::Body([&, open = latch.open] {
                          open.wait();
                          bodyEnded = true;
                      });
                  },
                  [this] { events.push_back("doomed"); });
    // Waiting jobs of an owner that goes are dropped before they start.
    auto gone = std::make_unique<QObject>();
    queue.enqueue(LMUFileReadQueue::kSettingsInspection, gone.get(), [] { return LMUFileReadQueue::Body([] {}); },
                  [this] { events.push_back("gone"); });
    queue.enqueue(LMUFileReadQueue::kSettingsInspection, &owner, [] { return LMUFileReadQueue::Body([] {}); },
                  [this] { events.push_back("next"); });
    // The first owner goes while its body is held at the latch: the body still runs to its end,
    // but its completion is dropped. The three owners differ, so none of these jobs replaced
    // another.
    doomed.reset();
    gone.reset();
    latch.opened.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty() && !queue.isBusy(); }, kWaitMs));
    EXPECT_TRUE(bodyEnded);
    EXPECT_EQ(events, std::vector<std::string>{"next"});
}

TEST_F(FileReadQueueTest, ARateChangeWithoutGateOrDiscoveryIsRefused)
{
    std::vector<ApplyResult> results;
    const auto collect = [&](const ApplyResult& result) { results.push_back(result); };
    QObject other;
    // Each call lacks one thing: this one has a gate but an empty discovery function, the next has
    // a discovery function but no gate. Separate owners keep the second from replacing the first.
    queue.applyRate(&owner, {tree.gameFolder(), 1}, lmu::InputRate::Rate400Hz, std::make_shared<CommitGate>(),
                    DiscoveryFunction(), {}, collect);
    queue.applyRate(&other, {tree.gameFolder(), 1}, lmu::InputRate::Rate400Hz, nullptr,
                    [] { return Discovery{}; }, {}, collect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, kWaitMs));
    for (const ApplyResult& result : results) {
        EXPECT_EQ(result.kind, ApplyResult::kRefused);
        EXPECT_EQ(result.message, "The LMU rate change could not check commit admission.");
    }
    // The refused changes left the settings as the tree was set up.
    EXPECT_EQ(FakeSteamTree::readFile(tree.settingsPath()), FakeSteamTree::settingsJson(4));
}

TEST_F(FileReadQueueTest, TheBodyRunsOnANamedRegisteredThreadThatHoldsAFileToken)
{
    // The count covers the whole process, so the test compares with the value before the job
    // rather than with zero.
    const int32_t before = vantorel::fileio::liveFileOperationCount();
    QString threadName;
    bool registered = false;
    bool onAnotherThread = false;
    int32_t tokensInBody = 0;
    bool completed = false;
    queue.enqueue(LMUFileReadQueue::kControlsRead, &owner,
                  [&] {
                      EXPECT_EQ(vantorel::fileio::liveFileOperationCount(), before + 1)
                          << "the token exists before the thread";
                      // The body only stores what it sees; the values are checked after the
                      // completion, when the body has ended.
                      return LMUFileReadQueue::Body([&] {
                          threadName = QThread::currentThread()->objectName();
                          registered = crash::threadCrashState().registered;
                          onAnotherThread = QThread::currentThread() != qApp->thread();
                          tokensInBody = vantorel::fileio::liveFileOperationCount();
                      });
                  },
                  [&] { completed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed; }, kWaitMs));
    EXPECT_EQ(threadName, "LMU file operation");
    EXPECT_TRUE(registered);
    EXPECT_TRUE(onAnotherThread);
    EXPECT_EQ(tokensInBody, before + 1);
    EXPECT_EQ(vantorel::fileio::liveFileOperationCount(), before) << "released when the body ends";
}

TEST_F(FileReadQueueTest, ADestroyedQueueDropsItsWaitingJobsAndSkipsTheRunningCompletion)
{
    const int32_t before = vantorel::fileio::liveFileOperationCount();
    Latch latch;
    bool called = false;
    {
        // The queue is destroyed at the end of this block while its first body is still held at
        // the latch, so the destructor cannot be waiting for that body.
        LMUFileReadQueue doomed;
        doomed.enqueue(LMUFileReadQueue::kControlsRead, &owner, [&] { return latch.body(); }, [&] { called = true; });
        doomed.enqueue(LMUFileReadQueue::kSettingsInspection, &owner, [&] {
            // For a job that never starts, even the function that prepares it must not be called.
            called = true;
            return LMUFileReadQueue::Body();
        }, [&] { called = true; });
    }
    latch.opened.set_value();
    // The file token is released when the body ends, so a count back at its old value shows that
    // the blocked body has finished without its queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vantorel::fileio::liveFileOperationCount() == before; }, kWaitMs));
    // Gives a completion that might still be posted the chance to run before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
