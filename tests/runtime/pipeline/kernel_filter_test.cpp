/*
 * Checks the streaming kernel filters against directly computed sums over the prototype rows. A
 * setting selects or blends rows, process takes one input with its period and an optional stretch,
 * and attachBlock swaps in rows resampled for another period. Set before the first input, a
 * setting is in force at once; changed later, it blends in over 300 ms, so the order of setSetting
 * and process matters. Ramps serve as inputs where a delay is measured, because they turn it into
 * a plain offset of the output.
 */
#include "runtime/pipeline/kernel_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Taps times the inputs, newest first; inputs before the first count as the first.
double convolve(const std::vector<double>& inputs, const double* taps, std::size_t count)
{
    double y = 0.0;
    const std::size_t newest = inputs.size() - 1;
    for (std::size_t i = 0; i < count; ++i)
        y += taps[i] * inputs[i <= newest ? newest - i : 0];
    return y;
}

// There is no division by the sum, so the result is a centroid only for rows that sum to one.
double centroidSamples(const double* taps, std::size_t count)
{
    double c = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        c += static_cast<double>(i) * taps[i];
    return c;
}

// Two oscillations with a step after the middle; the fixed formula gives the same inputs on each
// run.
std::vector<double> wobble(int n)
{
    std::vector<double> x;
    for (int i = 0; i < n; ++i)
        x.push_back(0.4 * std::sin(0.9 * i) + 0.2 * std::cos(2.3 * i) + (i > n / 2 ? 0.3 : 0.0));
    return x;
}

TEST(KernelFilter, SettingHundredIsTheIdentity)
{
    fp::CurbKernelFilter f;
    f.setSetting(100);
    for (double x : wobble(40))
        EXPECT_EQ(f.process(x, 10.0), x);
    EXPECT_FALSE(f.isActive());
}

// The 60 inputs outnumber the 24 taps of the wider table, so both the padded start and a fully
// filled history are compared.
template <typename Filter, typename Table>
void expectConvolutionWithRow(const Table& table, std::size_t row)
{
    Filter f;
    f.setSetting(static_cast<double>(row));
    std::vector<double> seen;
    for (double x : wobble(60)) {
        seen.push_back(x);
        EXPECT_NEAR(f.process(x, 10.0), convolve(seen, table[row].data(), table[row].size()), 1e-15);
    }
}

TEST(KernelFilter, FiltersWithTheRowOfItsSetting)
{
    expectConvolutionWithRow<fp::AbsKernelFilter>(fp::kPrototypeP16, 0);
    expectConvolutionWithRow<fp::AbsKernelFilter>(fp::kPrototypeP16, 63);
    expectConvolutionWithRow<fp::CurbKernelFilter>(fp::kPrototypeP24, 0);
    expectConvolutionWithRow<fp::CurbKernelFilter>(fp::kPrototypeP24, 75);
}

TEST(KernelFilter, FractionalSettingBlendsNeighbouringRows)
{
    fp::AbsKernelFilter f;
    // A quarter of the way from row 50 to row 51.
    f.setSetting(50.25);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(f.liveTaps()[i], std::lerp(fp::kPrototypeP16[50][i], fp::kPrototypeP16[51][i], 0.25));
    f.setSetting(-3); // clamped to row 0, blended in over 300 ms
    for (int frame = 0; frame < 30; ++frame)
        f.process(0.0, 10.0);
    EXPECT_EQ(f.setting(), 0.0);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(f.liveTaps()[i], fp::kPrototypeP16[0][i]);
}

TEST(KernelFilter, SettingChangeBlendsOver300MsThenBypasses)
{
    fp::CurbKernelFilter f;
    f.setSetting(50);
    f.process(0.1, 10.0);
    f.setSetting(100);
    for (int frame = 1; frame <= 30; ++frame) {
        f.process(0.1 * frame, 10.0);
        if (frame < 30) {
            EXPECT_TRUE(f.isActive());
            // Row 100 has 0 at tap 1, hence the blend towards 0.0: at frame 15 the tap is half of
            // its value in row 50.
            EXPECT_NEAR(f.liveTaps()[1], std::lerp(fp::kPrototypeP24[50][1], 0.0, frame / 30.0), 1e-15) << frame;
        }
    }
    EXPECT_FALSE(f.isActive());
    EXPECT_EQ(f.liveTaps()[0], 1.0);
    EXPECT_EQ(f.process(0.77, 10.0), 0.77);
}

TEST(KernelFilter, StretchCompressesTheKernelInTime)
{
    // On a ramp every delay of d samples lowers the output by d, so the output lags the input by
    // the stretched centroid.
    for (double stretch : {1.0, 0.75, 0.5, 0.0}) {
        SCOPED_TRACE(stretch);
        fp::AbsKernelFilter f;
        f.setSetting(0);
        double y = 0.0;
        for (int n = 0; n < 40; ++n)
            y = f.process(0.01 * n, 10.0, stretch);
        // The last input is 0.01 * 39 = 0.39. With a centroid of about 3.0125 samples, stretch 1
        // gives about 0.3599 and stretch 0.5 about 0.3749; stretch 0 returns the input itself.
        EXPECT_NEAR(y, 0.39 - 0.01 * stretch * centroidSamples(fp::kPrototypeP16[0].data(), 16), 1e-12);
    }
}

TEST(KernelFilter, TakesTheBlocksKernelsAtOnceAndRefillsItsHistory)
{
    auto block = std::make_unique<fp::KernelBlock>();
    ASSERT_TRUE(fp::buildKernelBlock(*block, 2'500'000));
    fp::AbsKernelFilter f;
    f.setSetting(0);
    f.process(5.0, 10.0);
    // The filter keeps the pointer, as block() shows below, so the block has to outlive its use by
    // the filter.
    EXPECT_TRUE(f.attachBlock(block.get()));
    EXPECT_EQ(f.tapCount(), 61u);
    for (std::size_t i = 0; i < 61; ++i)
        ASSERT_EQ(f.liveTaps()[i], block->kernels16[0][i]);
    // The same delay in ms as at 10 ms: 30.12 ms is 12.05 samples of 2.5 ms.
    double y = 0.0;
    for (int n = 0; n < 100; ++n)
        y = f.process(0.01 * n, 2.5);
    // The 100 inputs outnumber the 61 taps, so the result rests on the ramp alone: 0.99 - 0.01 *
    // 12.05 = 0.8695.
    EXPECT_NEAR(y, 0.99 - 0.01 * centroidSamples(fp::kPrototypeP16[0].data(), 16) * 10.0 / 2.5, 1e-12);

    fp::KernelBlock empty;
    EXPECT_FALSE(f.attachBlock(&empty)); // zero taps: refused, nothing changes
    EXPECT_EQ(f.block(), block.get());
    EXPECT_TRUE(f.attachBlock(nullptr));
    EXPECT_EQ(f.tapCount(), 16u);
}

TEST(KernelFilter, BadArgumentsRepeatTheLastOutput)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    fp::AbsKernelFilter f;
    f.setSetting(20);
    const double last = f.process(0.3, 10.0);
    EXPECT_EQ(f.process(nan, 10.0), last);
    EXPECT_EQ(f.process(0.9, 0.0), last);
    EXPECT_EQ(f.process(0.9, nan), last);
    EXPECT_EQ(f.process(0.9, 10.0, 1.5), last);
    EXPECT_EQ(f.process(0.9, 10.0, -0.1), last);
    f.setSetting(nan);
    EXPECT_EQ(f.setting(), 20.0);
}

TEST(KernelFilter, OverflowingDifferencesFallBackToTheWeightedMean)
{
    fp::CurbKernelFilter f;
    f.setSetting(0);
    f.process(1e308, 10.0);
    // The difference -2e308 exceeds the largest double, about 1.8e308. The first input had filled
    // the history, so the mean is 1e308 * (1 - t) - 1e308 * t, where t is tap 0.
    const double y = f.process(-1e308, 10.0);
    ASSERT_TRUE(std::isfinite(y));
    EXPECT_NEAR(y, 1e308 * (1.0 - 2.0 * fp::kPrototypeP24[0][0]), 1e294);
}

} // namespace
