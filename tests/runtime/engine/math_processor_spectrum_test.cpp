// The EQ band levels start-up hands the main window: tied to the math processor's last processed
// frame, zeroed while its output is not current.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/engine/eq_spectrum_for_frame.h"
#include "runtime/engine/math_processor.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/threads/steady_clock.h"
#include "runtime_fixture.h"

namespace fp::test {
namespace {

class MathProcessorSpectrumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (std::size_t i = 0; i < kKernelBlockCount; ++i)
            ASSERT_TRUE(buildKernelBlock(blocks[i], kKernelBlockPeriodsNs[i]));
        MathProcessorTiming timing;
        timing.kernelBlocks = blocks;
        timing.kernelBlockCount = kKernelBlockCount;
        processor = std::make_unique<MathProcessor>(buffers, sender, timing);
    }

    // Pushes one frame and waits until the worker made its force frame.
    void process(const InputFrame& frame)
    {
        const std::size_t before = buffers.uiForceFrames.sizeApprox();
        ASSERT_TRUE(buffers.inputFrames.tryPush(frame));
        buffers.mathDoorbell.ring();
        waitUntil([&] { return buffers.uiForceFrames.sizeApprox() > before; }, "frame processed");
    }

    std::vector<double> levelsFor(uint64_t token)
    {
        std::vector<double> levels{-1.0}; // whatever the caller had
        readEqSpectrumForFrame(*processor, levels, token);
        return levels;
    }

    KernelBlock blocks[kKernelBlockCount];
    RunTimeBuffers buffers;
    MathCommandSender sender{buffers};
    std::unique_ptr<MathProcessor> processor;
};

TEST_F(MathProcessorSpectrumTest, LevelsBelongToTheLastProcessedFrameAndAreZeroWhileNotCurrent)
{
    EXPECT_TRUE(processor->outputNotCurrent()) << "not current from construction";
    EXPECT_TRUE(levelsFor(12345).empty());

    EqUpdate layout;
    layout.kind = EqUpdateKind::Centres;
    layout.bandCount = layout.centreCount = layout.shapeCount = 3;
    layout.minFrequencyHz = 1.0;
    layout.maxFrequencyHz = 150.0;
    const double centresHz[] = {5.0, 20.0, 40.0};
    for (uint16_t i = 0; i < 3; ++i) {
        layout.centresHz[i] = centresHz[i];
        layout.bandTypes[i] = static_cast<uint8_t>(EqBandType::Peak);
        layout.q[i] = 1.0;
    }
    ASSERT_TRUE(buffers.eqUpdates.tryPush(layout));
    ASSERT_TRUE(processor->start(-1));

    const int64_t firstNs = steadyNowNs();
    for (uint32_t i = 0; i < 20; ++i)
        process(makeFrame({.force = (i % 2 == 0) ? 0.6 : -0.6}, firstNs + i * k400HzNs, i + 1));
    const uint64_t lastNs = static_cast<uint64_t>(firstNs + 19 * k400HzNs);
    EXPECT_EQ(processor->lastProcessedFrameId(), lastNs);
    EXPECT_FALSE(processor->outputNotCurrent());
    EXPECT_EQ(levelsFor(lastNs).size(), 3u);
    EXPECT_TRUE(levelsFor(lastNs - k400HzNs).empty()) << "an older frame has no levels of its own";

    // A frame that cannot be processed normally leaves the last id and marks the output stale.
    FrameTiming unusable = timingFor(k400HzNs);
    unusable.periodNs = 3'000'000; // no kernel table for this period
    process(makeFrame({.force = 0.6, .timing = unusable}, firstNs + 20 * k400HzNs, 21));
    EXPECT_EQ(processor->lastProcessedFrameId(), lastNs);
    EXPECT_TRUE(processor->outputNotCurrent());
    EXPECT_EQ(levelsFor(lastNs), (std::vector<double>{0.0, 0.0, 0.0}));

    processor->stop();
    ASSERT_TRUE(processor->start(-1));
    EXPECT_TRUE(processor->outputNotCurrent()) << "a new start is not current until a frame is processed";
    processor->stop();
}

} // namespace
} // namespace fp::test
