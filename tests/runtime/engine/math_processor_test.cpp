// The math processor's worker on its own thread, without the device worker: EQ updates coalesced
// per wake and reported only when installed, the LUT submission handshake, full output rings, the
// stop command and the final frame. A clock that can hold the worker in the middle of a pass makes
// "one wake" something a test can arrange.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/engine/math_processor.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/threads/steady_clock.h"
#include "runtime_fixture.h"
#include "support/log_lines.h"

namespace fp::test {
namespace {

// The steady clock, except that while held every call blocks until the test lets it go. The
// worker reads the clock once per pass, after it applied the pass's commands and EQ updates and
// before it sleeps (and nowhere else while no frame or crash hold is involved), so a held worker
// has finished those steps of its pass and takes whatever is queued meanwhile in its next pass.
class HoldingClock
{
public:
    int64_t operator()()
    {
        std::unique_lock lock(mutex_);
        if (holding_) {
            const uint64_t generation = generation_;
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return generation_ != generation; });
        }
        return steadyNowNs();
    }

    // Returns the calls held so far, read under the same lock: the worker's next call is held,
    // and counted, only after it.
    uint64_t hold()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
        return held_;
    }
    // Lets a held call return; the next call is held again. Returns the calls held so far.
    uint64_t step()
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        changed_.notify_all();
        return held_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        ++generation_;
        changed_.notify_all();
    }
    // Waits until the count-th call was held.
    bool waitHeld(uint64_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    uint64_t generation_ = 0;
    uint64_t held_ = 0;
};

class MathProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::takeLogLines();
        for (std::size_t i = 0; i < kKernelBlockCount; ++i)
            ASSERT_TRUE(buildKernelBlock(blocks[i], kKernelBlockPeriodsNs[i]));
        MathProcessorTiming timing;
        timing.clock = [this] { return clock(); };
        timing.kernelBlocks = blocks;
        timing.kernelBlockCount = kKernelBlockCount;
        processor = std::make_unique<MathProcessor>(buffers, sender, timing);
    }

    void TearDown() override
    {
        clock.release();
        processor.reset();
    }

    void start()
    {
        ASSERT_TRUE(processor->start(-1));
        waitUntil([&] { return processor->control().state.load() == kWorkerRunning; }, "worker running");
    }

    // Holds the worker in a pass; what is queued from now on is taken by one later pass.
    void holdWorker()
    {
        const uint64_t held = clock.hold();
        // An empty command wakes the worker for a pass without changing anything.
        ASSERT_TRUE(sender.trySend(RuntimeCommand()));
        ASSERT_TRUE(clock.waitHeld(held + 1));
    }

    // Lets the held pass finish and holds the worker again at the end of the next one, which
    // must have work queued for it.
    void runOnePass()
    {
        const uint64_t held = clock.step();
        ASSERT_TRUE(clock.waitHeld(held + 1));
    }

    std::vector<MathStatus> takeStatuses()
    {
        std::vector<MathStatus> taken;
        buffers.mathStatus.popBatch(SIZE_MAX, [&](MathStatus& s) { taken.push_back(s); });
        return taken;
    }

    static int countEqApplied(const std::vector<MathStatus>& statuses)
    {
        return static_cast<int>(
            std::count_if(statuses.begin(), statuses.end(), [](const MathStatus& s) { return s.eqApplied == 1; }));
    }

    KernelBlock blocks[kKernelBlockCount];
    RunTimeBuffers buffers;
    MathCommandSender sender{buffers};
    HoldingClock clock;
    std::unique_ptr<MathProcessor> processor;
};

EqUpdate gains(double db)
{
    EqUpdate update;
    update.kind = EqUpdateKind::GainsOnly;
    for (double& gain : update.gainsDb)
        gain = db;
    return update;
}

EqUpdate topology(std::vector<double> centresHz)
{
    EqUpdate update;
    update.kind = EqUpdateKind::Centres;
    const auto n = static_cast<uint16_t>(centresHz.size());
    update.bandCount = n;
    update.centreCount = n;
    update.shapeCount = n;
    update.minFrequencyHz = 1.0;
    update.maxFrequencyHz = 150.0;
    for (uint16_t i = 0; i < n; ++i) {
        update.centresHz[i] = centresHz[i];
        update.bandTypes[i] = static_cast<uint8_t>(EqBandType::Peak);
        update.q[i] = 1.0;
        update.gainsDb[i] = 30.0; // clamped to 24 dB
    }
    return update;
}

TEST_F(MathProcessorTest, EqUpdatesOfOneWakeCoalesceAndOnlyInstalledOnesAreReported)
{
    const EqUpdate valid = topology({10.0, 40.0, 90.0});
    const EqUpdate refused = topology({10.0, 10.05, 20.0}); // centres closer than 0.1 Hz
    struct Case
    {
        const char* what;
        std::vector<EqUpdate> updates;
        int applied;
    };
    const Case cases[] = {
        {"gains before a topology: only the topology", {gains(1), gains(2), gains(3), valid}, 1},
        {"a topology and the newest gains after it", {valid, gains(4), gains(5)}, 2},
        {"gains alone", {gains(6), gains(7)}, 1},
        {"a refused topology reports nothing", {refused}, 0},
        {"a refused topology drops the gains before it", {gains(8), refused}, 0},
    };

    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        holdWorker();
        takeStatuses();
        for (const EqUpdate& update : c.updates)
            ASSERT_TRUE(buffers.eqUpdates.tryPush(update));
        buffers.mathDoorbell.ring();
        runOnePass();
        EXPECT_EQ(countEqApplied(takeStatuses()), c.applied);
        clock.release();
    }
}

TEST_F(MathProcessorTest, ASecondLutSubmissionIsRefusedUntilTheWorkerSwitched)
{
    const vantorel::calibration::FfbLut lut({{0.0, 0.0}, {1.0, 0.8}});
    const StageBits withLut{StageBits::kAll};
    EXPECT_EQ(processor->submitLut(lut, StageBits{512}), std::nullopt) << "not a valid set of stage bits";

    start();
    holdWorker();
    EXPECT_EQ(processor->submitLut(lut, withLut), std::optional<uint64_t>(1));
    EXPECT_EQ(processor->submitLut(lut, withLut), std::nullopt) << "the first switch is still queued";
    runOnePass();
    EXPECT_EQ(buffers.lutApplyState.read(), (LutApplyState{1, true}));
    EXPECT_EQ(processor->submitLut(lut, withLut), std::optional<uint64_t>(2));

    // A full command ring refuses the submission and leaves the next one free to go.
    runOnePass();
    EXPECT_EQ(buffers.lutApplyState.read(), (LutApplyState{2, true}));
    while (sender.trySend(RuntimeCommand())) {
    }
    EXPECT_EQ(processor->submitLut(lut, withLut), std::nullopt);
    clock.release();
    waitUntil([&] { return buffers.mathCommands.sizeApprox() == 0; }, "commands handled");

    // Only the UI thread's sender may queue it; a refusal from another thread frees the slot too.
    std::optional<uint64_t> fromOtherThread = 0;
    std::thread([&] { fromOtherThread = processor->submitLut(lut, withLut); }).join();
    EXPECT_EQ(fromOtherThread, std::nullopt);
    EXPECT_EQ(processor->submitLut(lut, withLut), std::optional<uint64_t>(3));
    waitUntil([&] { return buffers.lutApplyState.read().appliedSubmissionId == 3; }, "third LUT applied");
}

TEST_F(MathProcessorTest, FullForceRingsCountEveryDropAndStillWakeTheDeviceWorker)
{
    // Nothing consumes the rings: fill them before the worker, their producer, starts.
    while (buffers.deviceForceFrames.tryPush(ForceFrame())) {
    }
    while (buffers.uiForceFrames.tryPush(ForceFrame())) {
    }
    start();

    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(buffers.inputFrames.tryPush(makeFrame({.force = 0.5}, steadyNowNs(), i + 1)));
    buffers.mathDoorbell.ring();

    std::optional<MathStatus> last;
    waitUntil(
        [&] {
            for (const MathStatus& status : takeStatuses())
                last = status;
            if (last && last->wheelCommandQueueDrops == kFrames)
                return true;
            // The 10 ms status goes out with a pass: give the worker passes.
            sender.trySend(RuntimeCommand());
            return false;
        },
        "drops counted");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->wheelCommandQueueDrops, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(last->displaySamplesSkipped, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(buffers.deviceDoorbell.load() / kDoorbellRingStep, static_cast<uint64_t>(kFrames));
}

TEST_F(MathProcessorTest, AStopCommandEndsTheWorkerWithAFinalZeroFrame)
{
    EXPECT_EQ(processor->control().exited.load(), 1u);
    processor->stop(); // never started: returns at once
    EXPECT_TRUE(buffers.uiForceFrames.empty());

    start();
    ASSERT_TRUE(buffers.inputFrames.tryPush(makeFrame({.force = 0.5, .session = 3}, steadyNowNs(), 1)));
    buffers.mathDoorbell.ring();
    waitUntil([&] { return buffers.uiForceFrames.sizeApprox() == 1; }, "the frame processed");
    ASSERT_TRUE(sender.trySend(RuntimeCommand(CmdKind::Stop, 0)));
    waitUntil([&] { return processor->control().exited.load() == 1; }, "worker ended by its command");
    EXPECT_EQ(processor->control().state.load(), kWorkerIdle);

    std::vector<ForceFrame> frames;
    buffers.uiForceFrames.popBatch(SIZE_MAX, [&](ForceFrame& f) { frames.push_back(f); });
    ASSERT_EQ(frames.size(), 2u);
    const ForceFrame& final = frames.back();
    EXPECT_EQ(final.force, 0.0);
    EXPECT_EQ(final.rawForce, 0.0);
    EXPECT_EQ(final.discontinuity, 1);
    EXPECT_EQ(final.epoch, 1u) << "the source epoch of the last frame";
    processor->stop();

    // A new start runs again, and the stop from the owner ends it with another final frame.
    start();
    processor->stop();
    std::size_t finals = 0;
    buffers.uiForceFrames.popBatch(SIZE_MAX, [&](ForceFrame& f) { finals += f.discontinuity == 1 ? 1 : 0; });
    EXPECT_EQ(finals, 1u);
}

} // namespace
} // namespace fp::test
