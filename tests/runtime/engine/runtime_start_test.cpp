// Starting and stopping the runtime as one unit: the start order and its roll-back, the kernel
// tables, the stop order and the stop guard.

#include "runtime_fixture.h"

#include <system_error>

#include "runtime/engine/runtime_stop_guard.h"

namespace fp::test {
namespace {

// A game-input worker that runs no thread: it starts as told and records what the other workers
// were doing when it was stopped.
class ScriptedSource final : public GameInputWorker
{
public:
    // Runs makes start() return true, Fails makes it return false, and Throws leaves start() by a
    // std::system_error, so both ways a start can go wrong are covered.
    enum class Start { Runs, Fails, Throws };

    // Takes the address of a Runtime pointer, because the source must exist before the runtime
    // that will own it; the pointer is filled in later and read only in stop().
    explicit ScriptedSource(Start start, Runtime** runtime)
        : start_(start)
        , runtime_(runtime)
    {
    }

    bool start(int32_t cpu, const platform::CpuTopologySource&) override
    {
        // Counted before the throw, so a start that throws still shows up in starts while running
        // stays false.
        ++starts;
        startCpu = cpu;
        if (start_ == Start::Throws)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        running = start_ == Start::Runs;
        return running;
    }

    void stop() override
    {
        ++stops;
        running = false;
        // With no runtime set, the stop is still counted but the recorded states keep their
        // earlier values.
        if (*runtime_ != nullptr) {
            mathStateAtStop = (*runtime_)->math().control().state.load();
            deviceStateAtStop = (*runtime_)->device().control().state.load();
        }
    }

    void wake() override {}

    int starts = 0;
    int stops = 0;
    // Begins at 0, so a test that expects -1 cannot pass on a value start() never wrote.
    int32_t startCpu = 0;
    bool running = false;
    uint8_t mathStateAtStop = 0xFF;
    uint8_t deviceStateAtStop = 0xFF;

private:
    Start start_;
    Runtime** runtime_;
};

// Keeps a second, raw pointer to the runtime for the scripted source, which must be null whenever
// the runtime is being destroyed.
class RuntimeStartTest : public RuntimeTest
{
protected:
    // The runtime owns the source, so the returned reference is good only until runtime is reset.
    ScriptedSource& makeWithSource(ScriptedSource::Start start)
    {
        auto source = std::make_unique<ScriptedSource>(start, &current);
        ScriptedSource& ref = *source;
        makeRuntime(std::move(source));
        // Set only once the runtime exists; from here on stop() can look at the other two workers.
        current = runtime.get();
        return ref;
    }

    void TearDown() override
    {
        // Cleared before the base class destroys the runtime, so that a stop() during the
        // destruction does not read workers through a dying object.
        current = nullptr;
        RuntimeTest::TearDown();
    }

    // All three must hold: the worker reported its exit, its state is back to idle, and no thread
    // is left to join. A thread that ended but was not joined does not count as stopped.
    static bool stopped(const WorkerControl& control)
    {
        return control.exited.load() == 1 && control.state.load() == kWorkerIdle && !control.thread.joinable();
    }

    Runtime* current = nullptr;
};

TEST_F(RuntimeStartTest, StartsDeviceMathAndInputAndStopsThemInReverse)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Runs);
    ASSERT_TRUE(fp::startRuntime(*runtime));
    EXPECT_EQ(source.startCpu, -1);
    EXPECT_TRUE(source.running);
    EXPECT_EQ(runtime->inputWakeSignal(), &source);
    // The workers reach this state on their own threads, possibly after startRuntime has returned.
    // Without both waits the states recorded at the stop could still be earlier ones.
    waitUntil([&] { return runtime->math().control().state.load() == kWorkerRunning; }, "math running");
    waitUntil([&] { return runtime->device().control().state.load() == kWorkerRunning; }, "device running");

    runtime->stopWorkers();
    EXPECT_EQ(source.stops, 1);
    EXPECT_EQ(source.mathStateAtStop, kWorkerRunning) << "the input worker stops first";
    EXPECT_EQ(source.deviceStateAtStop, kWorkerRunning);
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));

    runtime->stopWorkers(); // harmless when repeated
    EXPECT_TRUE(stopped(runtime->math().control()));
}

TEST_F(RuntimeStartTest, AnInputWorkerThatDoesNotStartRollsBackTheOthers)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Fails);
    EXPECT_FALSE(fp::startRuntime(*runtime));
    EXPECT_EQ(source.starts, 1);
    // The input worker starts last, so its failure has to undo a math and a device worker that
    // were already started.
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogCritical, "The game input worker did not start"), 1);
}

TEST_F(RuntimeStartTest, AStartThatThrowsStopsEveryStartedWorkerAndPropagates)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Throws);
    EXPECT_THROW(fp::startRuntime(*runtime), std::system_error);
    // The source is stopped although its own start threw, so stop() has to cope with a worker that
    // never ran.
    EXPECT_EQ(source.stops, 1);
    // Only "not idle" is asked: the throw follows the other starts at once, and those threads may
    // not have reached kWorkerRunning yet.
    EXPECT_NE(source.mathStateAtStop, kWorkerIdle) << "stopped in the order input, math, device";
    EXPECT_NE(source.deviceStateAtStop, kWorkerIdle);
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));
}

TEST_F(RuntimeStartTest, KernelTablesBuiltForAnotherPeriodStartNothing)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Runs);
    ASSERT_NE(runtime->kernelTables(), nullptr);
    // A complete table for 10'000'000 ns now sits where 5'000'000 ns is wanted. The start must
    // refuse it, not build over it.
    ASSERT_TRUE(buildKernelBlock(runtime->kernelTables()[1], k100HzNs)); // table 1 is the 5 ms one

    EXPECT_FALSE(fp::startRuntime(*runtime));
    EXPECT_EQ(source.starts, 0);
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));
}

TEST_F(RuntimeStartTest, ASecondStartKeepsTheBuiltTables)
{
    makeWithSource(ScriptedSource::Start::Runs);
    ASSERT_TRUE(fp::startRuntime(*runtime));
    runtime->stopWorkers();
    for (std::size_t i = 0; i < kKernelBlockCount; ++i) {
        EXPECT_TRUE(runtime->kernelTables()[i].built);
        EXPECT_EQ(runtime->kernelTables()[i].periodNs, kKernelBlockPeriodsNs[i]);
    }
    // Changed while the workers are stopped, so no worker thread can be reading the table at the
    // same time.
    runtime->kernelTables()[0].emphasisGain = 42.0; // a rebuild would overwrite it

    EXPECT_TRUE(fp::startRuntime(*runtime));
    EXPECT_EQ(runtime->kernelTables()[0].emphasisGain, 42.0);
}

// The program builds the tables on a helper thread while its window is built; the workers must
// still meet whole tables, the same as those built at start.
TEST_F(RuntimeStartTest, TablesBuiltAheadAreWholeAtStartAndMatchTheEagerOnes)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Runs);
    runtime->buildKernelTablesAhead();
    runtime->buildKernelTablesAhead(); // once only
    ASSERT_TRUE(fp::startRuntime(*runtime));
    EXPECT_EQ(source.starts, 1);
    runtime->stopWorkers();

    for (std::size_t i = 0; i < kKernelBlockCount; ++i) {
        auto eager = std::make_unique<KernelBlock>();
        ASSERT_TRUE(buildKernelBlock(*eager, kKernelBlockPeriodsNs[i]));
        // The fields are compared exactly, without a tolerance: where a table was built must not
        // change its values.
        const KernelBlock& ahead = runtime->kernelTables()[i];
        EXPECT_TRUE(ahead.built) << i;
        EXPECT_EQ(ahead.periodNs, eager->periodNs) << i;
        EXPECT_EQ(ahead.hasPeriod, eager->hasPeriod) << i;
        EXPECT_EQ(ahead.emphasisGain, eager->emphasisGain) << i;
        EXPECT_EQ(ahead.taps16, eager->taps16) << i;
        EXPECT_EQ(ahead.periodMs16, eager->periodMs16) << i;
        EXPECT_EQ(ahead.taps24, eager->taps24) << i;
        EXPECT_EQ(ahead.periodMs24, eager->periodMs24) << i;
        // Comparing inside EXPECT_TRUE makes a mismatch report the table's index and not print the
        // whole kernels.
        EXPECT_TRUE(ahead.kernels16 == eager->kernels16) << i;
        EXPECT_TRUE(ahead.kernels24 == eager->kernels24) << i;
    }
}

TEST_F(RuntimeStartTest, ATableBuildAheadThatFailsStartsNothingAndSaysSoOnce)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Runs);
    ASSERT_TRUE(buildKernelBlock(runtime->kernelTables()[1], k100HzNs)); // table 1 is the 5 ms one
    // Drops what was logged so far, so the count below covers only the build ahead and the start.
    testsupport::takeLogLines();
    runtime->buildKernelTablesAhead();

    EXPECT_FALSE(fp::startRuntime(*runtime));
    EXPECT_EQ(source.starts, 0);
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));
    // The helper's build and the start both deal with the bad table, yet exactly one critical line
    // may come of it.
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogCritical,
                                      "Filter-kernel table 1 was built for 10000000 ns instead of 5000000 ns"),
              1);
}

TEST_F(RuntimeStartTest, ARuntimeGoneBeforeItsStartWaitsForItsTablesBuiltAhead)
{
    makeWithSource(ScriptedSource::Start::Runs);
    runtime->buildKernelTablesAhead();
    current = nullptr;
    // The helper may still be building here. Nothing is asserted about the tables; the test passes
    // by getting through the destruction without a crash or a hang.
    runtime.reset(); // the helper must not write into freed tables
    SUCCEED();
}

TEST_F(RuntimeStartTest, TheStopGuardStopsTheWorkersUnlessDisarmed)
{
    ScriptedSource& source = makeWithSource(ScriptedSource::Start::Runs);
    ASSERT_TRUE(fp::startRuntime(*runtime));
    {
        RuntimeStopGuard guard(*runtime);
        // A disarmed guard leaves the scope without touching the workers, hence no stop and a math
        // worker that is still up.
        guard.disarm();
    }
    EXPECT_EQ(source.stops, 0);
    EXPECT_FALSE(stopped(runtime->math().control()));
    {
        // A new guard is armed from its construction, and leaving this scope performs the one stop
        // counted below.
        RuntimeStopGuard guard(*runtime);
        EXPECT_TRUE(guard.armed());
    }
    EXPECT_EQ(source.stops, 1);
    EXPECT_TRUE(stopped(runtime->math().control()));
    EXPECT_TRUE(stopped(runtime->device().control()));
}

} // namespace
} // namespace fp::test
