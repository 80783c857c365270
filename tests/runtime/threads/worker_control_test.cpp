/*
 * Exercises the life of a real-time worker: launch, set-up of affinity, priority and MMCSS, the
 * stop request, the wait for its exit and the join. Some tests run a complete TestWorker on a real
 * thread, others set the fields of a bare WorkerControl by hand to reach states that are hard to
 * time. Results are read from the control's atomics, the doorbell word, the platform's
 * registration count and the captured log. A fake clock replaces real time where notices and
 * time-outs are counted, and injected faults must be cleared again because they are not tied to
 * one worker.
 */
#include "runtime/threads/worker_control.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "fake_cpu_topology.h"
#include "runtime/threads/realtime_thread.h"
#include "support/log_lines.h"
#include "test_worker.h"

namespace {

using namespace testsupport;

// Builds the expected affinity with one group filled in and the others left at their defaults, so
// comparing with it also catches stray bits in other groups.
platform::ThreadAffinity affinityOf(const fp::CpuChoice& choice)
{
    platform::ThreadAffinity affinity;
    affinity.groupMasks[choice.group] = choice.mask;
    return affinity;
}

class WorkerControlTest : public ::testing::Test
{
protected:
    WorkerControlTest() { control.doorbell = &doorbell; }
    // Discards lines logged earlier, so that a test counts only its own.
    void SetUp() override { takeLogLines(); }
    // Runs even when an ASSERT ends the test early, which keeps injected faults from reaching the
    // next test.
    void TearDown() override
    {
        platform::setMmcssFaultsForTesting({});
        platform::setThreadPriorityFaultsForTesting(0, 0);
    }

    // Declared before control, which points to it, so it is destroyed after it.
    fp::Doorbell doorbell;
    fp::WorkerControl control; // a worker's state, for tests that drive it by hand
};

TEST_F(WorkerControlTest, StartRunsTheWorkerAndStopJoinsIt)
{
    const int registrationsBefore = platform::mmcssActiveRegistrations();
    TestWorker worker;
    ASSERT_TRUE(worker.start(-1));
    ASSERT_TRUE(worker.waitUntilRunning());

    // The loop took this snapshot on the worker's own thread before it announced itself, so it may
    // be read only after waitUntilRunning succeeded.
    const TestWorker::Seen seen = worker.seen();
    EXPECT_EQ(seen.state, fp::kWorkerRunning);
    EXPECT_EQ(seen.exited, 0u);
    EXPECT_TRUE(seen.isCurrentWorker);
    EXPECT_EQ(seen.mmcssRegistrations, registrationsBefore + 1);
    EXPECT_TRUE(seen.priority == platform::kThreadPriorityTimeCritical || seen.priority == platform::kThreadPriorityNormal);
    // An index of -1 leaves the choice to the planner, whose third processor belongs to the device
    // driver slot that TestWorker uses.
    EXPECT_EQ(seen.affinity, affinityOf(fp::planRealtimeCpus(fp::readCpuTopology()).third));

    worker.stop();
    EXPECT_FALSE(worker.control.thread.joinable());
    EXPECT_EQ(worker.control.state.load(), fp::kWorkerIdle);
    // The request stays at 1 after the stop, while the doorbell's stop flag is taken back.
    EXPECT_EQ(worker.control.stopRequested.load(), 1);
    EXPECT_EQ(worker.control.exited.load(), 1u);
    EXPECT_EQ(worker.doorbell.load() & fp::kDoorbellStopFlag, 0u);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), registrationsBefore);
    EXPECT_EQ(fp::currentWorker(), nullptr);

    const std::vector<LogLine> lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogWarning, "device driver worker failed to acknowledge stop within timeout"), 0);
    EXPECT_EQ(countLevel(lines, kLogCritical), 0);
}

TEST_F(WorkerControlTest, ProcessorIndexPinsThatProcessorAndRestartsCleanly)
{
    TestWorker worker;
    // The second pass starts the worker while the first is still running. startOn stops it first
    // and clears its entered flag, so the wait cannot be satisfied by the previous run.
    for (int index : {0, 1}) {
        ASSERT_TRUE(worker.start(index));
        ASSERT_TRUE(worker.waitUntilRunning());
        EXPECT_EQ(worker.seen().affinity, affinityOf(fp::pickCpuByIndex(fp::readCpuTopology(), index)));
    }
    worker.stop();
    EXPECT_EQ(worker.control.state.load(), fp::kWorkerIdle);
}

TEST_F(WorkerControlTest, NoUsableProcessorLeavesTheWorkerUnpinned)
{
    FakeCpuTopology nothing;
    nothing.thread = std::nullopt;
    platform::ThreadAffinity inherited;
    // An unpinned worker should keep the affinity of the thread that launches it, so that one is
    // read here for the comparison.
    ASSERT_EQ(platform::getCurrentThreadAffinity(inherited), 0u);

    TestWorker worker;
    ASSERT_TRUE(worker.start(-1, nothing));
    ASSERT_TRUE(worker.waitUntilRunning());
    EXPECT_TRUE(worker.control.cpu.empty());
    EXPECT_EQ(worker.seen().affinity, inherited);
}

struct SetupFailureCase
{
    const char* warning;
    fp::CpuChoice cpu;
    platform::MmcssFaults mmcss;
    uint32_t priorityReadError;
    uint32_t prioritySetError;
};

TEST_F(WorkerControlTest, SetupFailuresAreLoggedAndTheWorkerRunsWithoutThem)
{
    const fp::CpuChoice anyCpu = fp::pickCpuByIndex(fp::readCpuTopology(), 0);
    // Each case breaks one step of the set-up. The first asks for processor 63 of group 15, while
    // the others use a processor that can be pinned, so that only the step under test logs a
    // warning.
    const std::vector<SetupFailureCase> cases = {
        {"SetThreadGroupAffinity failed (error=22)", {uint64_t{1} << 63, 15}, {}, 0, 0},
        {"Failed to read current thread priority (error=1001)", anyCpu, {}, 1001, 0},
        {"Failed to set thread priority to TIME_CRITICAL (error=1002)", anyCpu, {}, 0, 1002},
        {"AvSetMmThreadCharacteristicsW failed (error=1003)", anyCpu, {1003, 0, 0}, 0, 0},
    };
    for (const SetupFailureCase& c : cases) {
        SCOPED_TRACE(c.warning);
        // The faults must be in place before the start, because the set-up runs on the new thread
        // as soon as it is launched.
        platform::setMmcssFaultsForTesting(c.mmcss);
        platform::setThreadPriorityFaultsForTesting(c.priorityReadError, c.prioritySetError);
        TestWorker worker;
        ASSERT_TRUE(worker.startOn(c.cpu));
        ASSERT_TRUE(worker.waitUntilRunning());
        EXPECT_EQ(worker.seen().state, fp::kWorkerRunning);
        worker.stop();
        EXPECT_EQ(worker.control.state.load(), fp::kWorkerIdle);
        platform::setMmcssFaultsForTesting({});
        platform::setThreadPriorityFaultsForTesting(0, 0);

        // Read after stop has joined the thread, when the worker can add no more lines.
        const std::vector<LogLine> lines = takeLogLines();
        EXPECT_EQ(countLines(lines, kLogWarning, c.warning), 1);
    }
}

// A clock that moves only when the stopping thread reads it, so the notices follow a fixed
// timeline however the machine schedules the threads.
std::atomic<int64_t> gFakeNowNs{0};
// Plain, unlike the clock itself, because only the stopping thread reads it; the worker looks at
// gFakeNowNs alone.
int64_t gFakeStepNs = 0;

int64_t fakeClock()
{
    // fetch_add returns the old value, so the step is added once more to give the new time: with
    // 25 ms steps the first read yields 25 ms and the second 50 ms.
    return gFakeNowNs.fetch_add(gFakeStepNs) + gFakeStepNs;
}

// Rewinds the clock to zero and sets the step, so a timing must be used before the next one is
// made. The limits keep their defaults.
fp::WorkerStopTiming fakeTiming(int64_t stepMs)
{
    gFakeNowNs.store(0);
    gFakeStepNs = stepMs * 1000000;
    fp::WorkerStopTiming timing;
    timing.clockNs = &fakeClock;
    return timing;
}

TEST_F(WorkerControlTest, SlowStopLogsTheNoticesOfItsWorker)
{
    control.launch([this] {
        fp::runRealtimeWorker(control, {"slow worker", fp::WorkerExitOrder::ExitThenRevert}, [&] {
            // Testing the stop request first matters: the clock may still hold a late time from an
            // earlier test until fakeTiming rewinds it, which happens before stop raises the
            // request.
            while (control.stopRequested.load() == 0 || gFakeNowNs.load() < 600 * 1000000LL)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    // Every read of the clock is 25 ms later: notices due at 75, 125, ... and 275, 525 ms.
    control.stop(fp::kMathProcessorStopTexts, fakeTiming(25));
    EXPECT_EQ(control.state.load(), fp::kWorkerIdle);
    EXPECT_FALSE(control.thread.joinable());

    const std::vector<LogLine> lines = takeLogLines();
    // The first read, 25 ms, is the start. Debug notices from 75 to 575 ms in steps of 50 make 11,
    // and the warnings at 275 and 525 ms make 2. The worker may notice the 600 ms late, so there
    // can be more of both.
    EXPECT_GE(countLines(lines, kLogDebug, "waiting for math processor worker to acknowledge stop"), 11);
    EXPECT_GE(countLines(lines, kLogWarning, "math processor worker still stopping..."), 2);
    EXPECT_EQ(countLines(lines, kLogWarning, "math processor worker failed to acknowledge stop within timeout"), 0);
    EXPECT_EQ(countLevel(lines, kLogCritical), 0);
}

TEST_F(WorkerControlTest, WaitGivesUpAfterFiveSecondsWithAWarning)
{
    // The counts expected below follow from these limits, so changing a default stops the build
    // here instead of failing a count.
    static_assert(fp::kWorkerStopTiming.timeoutMs == 5000 && fp::kWorkerStopTiming.firstNoticeMs == 50
                  && fp::kWorkerStopTiming.repeatNoticeMs == 250 && fp::kWorkerStopTiming.spinCount == 64);
    control.exited.store(0); // a worker that never acknowledges
    // The doorbell word keeps its flags below the ring step and counts rings above them, so the
    // division yields the number of rings.
    const uint64_t ringsBefore = doorbell.load() / fp::kDoorbellRingStep;

    // Half a second per read of the clock: each round is late and logs each notice once.
    EXPECT_FALSE(control.waitForExit(fp::kDeviceDriverStopTexts, fakeTiming(500)));
    EXPECT_GE(gFakeNowNs.load(), 5000 * 1000000LL);
    EXPECT_GT(doorbell.load() / fp::kDoorbellRingStep, ringsBefore + 64); // the request is repeated
    // Waiting alone leaves the stop flag up; it is stop or markStopped that takes it down.
    EXPECT_NE(doorbell.load() & fp::kDoorbellStopFlag, 0u);

    const std::vector<LogLine> lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogWarning, "device driver worker failed to acknowledge stop within timeout"), 1);
    // Five seconds at half a second per round make ten rounds, and each logs both notices. The
    // second notice is a debug line here but a warning for the math processor, so its level comes
    // with the stop texts.
    EXPECT_EQ(countLines(lines, kLogDebug, "waiting for device driver worker to acknowledge stop"), 10);
    EXPECT_EQ(countLines(lines, kLogDebug, "device driver worker still stopping..."), 10);
    EXPECT_EQ(countLevel(lines, kLogCritical), 0);
}

TEST_F(WorkerControlTest, StopWithoutAThreadResetsTheStateUnlessTheWorkerFinishedItself)
{
    control.stop(fp::kDeviceDriverStopTexts);
    EXPECT_EQ(control.state.load(), fp::kWorkerIdle);
    EXPECT_EQ(control.stopRequested.load(), 1);
    EXPECT_EQ(doorbell.load() & fp::kDoorbellStopFlag, 0u);

    // A worker that ended by itself must stay recognisable as finished, so stop may not turn this
    // state into idle. With no thread to wait for, it logs nothing either.
    control.state.store(fp::kWorkerFinished);
    control.stop(fp::kDeviceDriverStopTexts);
    EXPECT_EQ(control.state.load(), fp::kWorkerFinished);
    EXPECT_TRUE(takeLogLines().empty());
}

TEST_F(WorkerControlTest, RequestStopMovesOnlyActiveStatesToStopping)
{
    // Each pair is the state before and after the request. Idle and finished workers keep their
    // state, yet stopRequested is raised for them as well.
    const std::vector<std::pair<uint8_t, uint8_t>> transitions = {
        {fp::kWorkerIdle, fp::kWorkerIdle},         {fp::kWorkerStarting, fp::kWorkerStopping},
        {fp::kWorkerRunning, fp::kWorkerStopping},  {fp::kWorkerStopping, fp::kWorkerStopping},
        {fp::kWorkerFinished, fp::kWorkerFinished},
    };
    for (const auto& [from, to] : transitions) {
        control.state.store(from);
        control.stopRequested.store(0);
        control.requestStop();
        // The cast prints a number, since a uint8_t would be streamed as a character.
        EXPECT_EQ(control.state.load(), to) << int(from);
        EXPECT_EQ(control.stopRequested.load(), 1);
    }
    const uint64_t before = doorbell.load();
    control.requestStop();
    EXPECT_EQ(doorbell.load(), before); // no flags: no ring
    control.requestStop(fp::kDoorbellStopFlag);
    // A request with flags adds one ring and sets the flag in the same word.
    EXPECT_EQ(doorbell.load(), (before + fp::kDoorbellRingStep) | fp::kDoorbellStopFlag);
    control.markStopped(fp::kDoorbellStopFlag);
    // The loop above ended on the finished state, so markStopped goes to idle even from there,
    // unlike a stop without a thread.
    EXPECT_EQ(control.state.load(), fp::kWorkerIdle);
    EXPECT_EQ(doorbell.load() & fp::kDoorbellStopFlag, 0u);
}

// Moving it into the thread fails, as creating the thread would.
struct UnstartableBody
{
    UnstartableBody() = default;
    // Declaring a move constructor removes the implicit copy, so launch cannot hand the body to a
    // thread without meeting this exception.
    UnstartableBody(UnstartableBody&&)
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    void operator()() const {}
};

TEST_F(WorkerControlTest, ThreadThatCannotBeCreatedLeavesTheWorkerStoppedAndExited)
{
    // Raises a stale stop flag, so that the check below can show that launch clears it before it
    // tries to create the thread.
    doorbell.ring(fp::kDoorbellStopFlag);
    try {
        control.launch(UnstartableBody());
        FAIL() << "no error reached the caller";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_FALSE(control.thread.joinable());
    EXPECT_EQ(control.exited.load(), 1u);
    EXPECT_EQ(control.stopRequested.load(), 1);
    // A failed launch leaves the state at stopping, not idle; the stop below completes the change
    // without a thread to join.
    EXPECT_EQ(control.state.load(), fp::kWorkerStopping);
    EXPECT_EQ(doorbell.load() & fp::kDoorbellStopFlag, 0u); // the start had cleared it

    control.stop(fp::kDeviceDriverStopTexts);
    EXPECT_EQ(control.state.load(), fp::kWorkerIdle);
}

TEST_F(WorkerControlTest, GuardsUndoEverythingWhenTheBodyThrows)
{
    const int registrationsBefore = platform::mmcssActiveRegistrations();
    control.cpu = fp::pickCpuByIndex(fp::readCpuTopology(), 0);
    bool caught = false;
    // These starting values differ from the expected ones, so a probe that never ran makes the
    // comparisons fail.
    const fp::WorkerControl* currentAfter = &control;
    platform::ThreadAffinity before;
    platform::ThreadAffinity after;
    int32_t priorityBefore = 0;
    int32_t priorityAfter = 1;
    // The worker body is wrapped in a launched function, so that the same thread can be examined
    // before the guards take effect and after they have unwound.
    control.launch([&] {
        uint32_t error = 0;
        platform::getCurrentThreadAffinity(before);
        priorityBefore = platform::getCurrentThreadPriority(&error);
        // The exception has to be caught on this thread, because one that leaves a thread's
        // function terminates the process.
        try {
            fp::runRealtimeWorker(control, {"failing worker"}, [] { throw std::runtime_error("loop failed"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        currentAfter = fp::currentWorker();
        platform::getCurrentThreadAffinity(after);
        priorityAfter = platform::getCurrentThreadPriority(&error);
    });
    // Joins directly instead of calling stop, so the exited, idle and stop values below are the
    // guards' work. The join also orders the worker's plain writes before these reads.
    control.thread.join();
    EXPECT_TRUE(caught);
    EXPECT_EQ(currentAfter, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_EQ(priorityAfter, priorityBefore);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), registrationsBefore);
    EXPECT_EQ(control.exited.load(), 1u);
    EXPECT_EQ(control.state.load(), fp::kWorkerIdle);
    EXPECT_EQ(control.stopRequested.load(), 1);
}

TEST_F(WorkerControlTest, DeviceDriverOrderUndoesTheSetUpBeforeItReportsTheExit)
{
    const int registrationsBefore = platform::mmcssActiveRegistrations();
    TestWorker worker(fp::WorkerExitOrder::RevertThenExit);
    ASSERT_TRUE(worker.start(-1));
    ASSERT_TRUE(worker.waitUntilRunning());
    worker.control.requestStop(fp::kDoorbellStopFlag);
    ASSERT_TRUE(worker.control.waitForExit(fp::kDeviceDriverStopTexts));
    // waitForExit returns once the exit is reported, before any join. The count being back at its
    // start therefore shows that the revert came first; in the other order it could still be one
    // higher.
    EXPECT_EQ(platform::mmcssActiveRegistrations(), registrationsBefore);
    worker.stop();
}

TEST_F(WorkerControlTest, PriorityGuardReportsAFailedRestore)
{
    // The guard acts on the current thread, so a separate one keeps the test runner's priority out
    // of it.
    std::thread([] {
        fp::ThreadPriorityGuard guard;
        guard.prioritySet = true;
        guard.previousPriority = platform::kThreadPriorityNormal;
        platform::setThreadPriorityFaultsForTesting(0, 1004);
        guard.restore();
        guard.restore(); // once only
        platform::setThreadPriorityFaultsForTesting(0, 0);

        fp::ThreadPriorityGuard unknown;
        unknown.prioritySet = true; // previous priority never read: nothing to put back
        unknown.restore();
    }).join();
    const std::vector<LogLine> lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogWarning, "Failed to restore thread priority (error=1004)"), 1);
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
