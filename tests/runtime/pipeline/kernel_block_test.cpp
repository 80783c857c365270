/*
 * Checks the two prototype kernel tables, the resampling of their rows to other sample periods,
 * the lookup of built blocks, and the period-dependent helpers for emphasis gain, sample counts
 * and rate windows. statsOf reduces a row to its sum, centroid and sign, and the two expect
 * helpers use it to compare whole tables. The KernelBlocks fixture builds its blocks once and its
 * tests share them, so a test that changed a block would affect the ones after it. Refusals are
 * tested on separately made rows and blocks.
 */
#include "runtime/pipeline/emphasis_gain.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/pipeline/rate_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct RowStats
{
    double sum = 0.0;
    double centroidTaps = 0.0;
    bool nonNegative = true;
};

// The centroid is the weighted mean tap position, sum(j * row[j]) / sum(row[j]): taps {0.5, 0.5}
// give 0.5. An all-zero row divides zero by zero and yields NaN, which fails the comparisons made
// on it.
template <typename Row>
RowStats statsOf(const Row& row, std::size_t taps)
{
    RowStats s;
    for (std::size_t j = 0; j < taps; ++j) {
        // The finiteness test is needed for +infinity, which would pass row[j] >= 0.0; NaN already
        // fails that comparison.
        s.nonNegative = s.nonNegative && std::isfinite(row[j]) && row[j] >= 0.0;
        s.sum += row[j];
        s.centroidTaps += static_cast<double>(j) * row[j];
    }
    s.centroidTaps /= s.sum;
    return s;
}

template <typename Table>
void expectWellFormedPrototype(const Table& table, double row0Centroid)
{
    // Infinity lets row 0 pass. From row 1 on, a centroid may equal the one before it but not
    // exceed it.
    double previous = std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < fp::kKernelRows; ++r) {
        SCOPED_TRACE(r);
        const RowStats s = statsOf(table[r], table[r].size());
        EXPECT_TRUE(s.nonNegative);
        EXPECT_NEAR(s.sum, 1.0, 1e-12);
        EXPECT_LE(s.centroidTaps, previous);
        previous = s.centroidTaps;
    }
    // The expected centroid is given to four decimals, so the tolerance is half a unit of the last
    // one.
    EXPECT_NEAR(statsOf(table[0], table[0].size()).centroidTaps, row0Centroid, 5e-5);
    EXPECT_EQ(table[100][0], 1.0);
    for (std::size_t i = 1; i < table[100].size(); ++i)
        EXPECT_EQ(table[100][i], 0.0);
}

TEST(KernelPrototypes, RowsAreUnitSumWithFallingCentroidsEndingInTheIdentity)
{
    expectWellFormedPrototype(fp::kPrototypeP16, 3.0125);
    expectWellFormedPrototype(fp::kPrototypeP24, 2.7761);
}

TEST(KernelPrototypes, ContainTheReferenceRows)
{
    struct Case
    {
        int table;
        std::size_t row;
        std::vector<double> taps;
    };
    const Case cases[] = {
        {16, 0, {0.0794393, 0.139939, 0.201108, 0.2039, 0.165946, 0.109758, 0.0632404, 0.0267567, 0.00991201}},
        {16, 50, {0.276592, 0.268124, 0.263319, 0.15582, 0.0361436}},
        {16, 90, {0.87846, 0.0765571, 0.0449775}},
        {24, 0, {0.154141, 0.172767, 0.17744, 0.141091, 0.12757, 0.110288, 0.0667114, 0.0366989, 0.0132919}},
        {24, 50, {0.343233, 0.213114, 0.210005, 0.131329, 0.0955534, 0.00676517}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P" << c.table << " row " << c.row);
        const double* row = c.table == 16 ? fp::kPrototypeP16[c.row].data() : fp::kPrototypeP24[c.row].data();
        const std::size_t width = c.table == 16 ? 16 : 24;
        const double tail = c.table == 16 ? 1e-6 : 1e-10;
        for (std::size_t i = 0; i < width; ++i) {
            // The reference taps are rounded to about six significant digits, so the tolerance has
            // a relative part and a small floor: for 0.0794393 it is about 7.9e-7 + 5e-7 = 1.3e-6.
            // Taps beyond the listed ones need only stay below a limit that depends on the table.
            if (i < c.taps.size())
                EXPECT_NEAR(row[i], c.taps[i], 1e-5 * c.taps[i] + 5e-7);
            else
                EXPECT_LT(row[i], tail);
        }
    }
    // The design's delay at setting 0: 30.1248 ms.
    EXPECT_NEAR(statsOf(fp::kPrototypeP16[0], 16).centroidTaps * 10.0, 30.1248, 5e-5);
}

// Holds the blocks in the order of kKernelBlockPeriodsNs, and the tests index them by position: 0
// is 10 ms, 1 is 5 ms, 2 is 2.5 ms.
class KernelBlocks : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        blocks_ = new fp::KernelBlock[fp::kKernelBlockCount]();
        // ASSERT_TRUE returns from this function at the first failure, so the later blocks would
        // stay value-initialised and unbuilt.
        for (std::size_t i = 0; i < fp::kKernelBlockCount; ++i)
            ASSERT_TRUE(fp::buildKernelBlock(blocks_[i], fp::kKernelBlockPeriodsNs[i]));
    }
    static void TearDownTestSuite()
    {
        delete[] blocks_;
        blocks_ = nullptr;
    }
    static fp::KernelBlock* blocks_;
};

fp::KernelBlock* KernelBlocks::blocks_ = nullptr;

// The delay is compared as the first moment in milliseconds; multiplying by the sum undoes the
// division in statsOf. A prototype centroid of 3.0125 taps at 10 ms is 30.125 ms, which must
// appear as about 12.05 taps at 2.5 ms. Slots past the tap count must be exactly zero.
template <typename Rows, typename Prototype>
void expectEveryRowKeepsGainAndDelay(const Rows& rows, std::size_t taps, double periodMs, const Prototype& prototype)
{
    for (std::size_t r = 0; r < fp::kKernelRows; ++r) {
        SCOPED_TRACE(r);
        const RowStats got = statsOf(rows[r], taps);
        const RowStats want = statsOf(prototype[r], prototype[r].size());
        EXPECT_TRUE(got.nonNegative);
        EXPECT_NEAR(got.sum, 1.0, 1e-12);
        EXPECT_NEAR(got.centroidTaps * got.sum * periodMs, want.centroidTaps * fp::kPrototypeSpacingMs, 1e-9);
        for (std::size_t j = taps; j < rows[r].size(); ++j)
            ASSERT_EQ(rows[r][j], 0.0);
    }
}

TEST_F(KernelBlocks, EveryRowAtEveryPeriodKeepsUnitGainAndTheSameDelay)
{
    struct Case
    {
        int64_t periodNs;
        uint64_t taps16;
        uint64_t taps24;
        double gain;
    };
    // The tap counts keep the time span of the prototype. 16 taps 10 ms apart span 150 ms, so 5 ms
    // needs 150 / 5 + 1 = 31 and 2.5 ms needs 61; 24 taps span 230 ms and give 47 and 93. The
    // order must match kKernelBlockPeriodsNs, because the loop pairs the two by index.
    const Case cases[] = {
        {10'000'000, 16, 24, 1.784232819855022},
        {5'000'000, 31, 47, 1.5054134148359757},
        {2'500'000, 61, 93, 1.3843353390813278},
    };
    for (std::size_t i = 0; i < fp::kKernelBlockCount; ++i) {
        const Case& c = cases[i];
        const fp::KernelBlock& b = blocks_[i];
        SCOPED_TRACE(c.periodNs);
        const double periodMs = static_cast<double>(c.periodNs) / 1e6;
        EXPECT_TRUE(b.built);
        EXPECT_TRUE(b.hasPeriod);
        EXPECT_EQ(b.periodNs, c.periodNs);
        EXPECT_EQ(b.taps16, c.taps16);
        EXPECT_EQ(b.taps24, c.taps24);
        EXPECT_EQ(b.periodMs16, periodMs);
        EXPECT_EQ(b.periodMs24, periodMs);
        EXPECT_NEAR(b.emphasisGain, c.gain, 1e-14);
        expectEveryRowKeepsGainAndDelay(b.kernels16, b.taps16, periodMs, fp::kPrototypeP16);
        expectEveryRowKeepsGainAndDelay(b.kernels24, b.taps24, periodMs, fp::kPrototypeP24);
        // The identity stays a unit impulse at tap 0.
        EXPECT_EQ(b.kernels16[100][0], 1.0);
        EXPECT_EQ(b.kernels24[100][0], 1.0);
        // The taps were found to be non-negative above, so a centroid of exactly 0 rules out any
        // weight after tap 0.
        EXPECT_EQ(statsOf(b.kernels16[100], b.taps16).centroidTaps, 0.0);
        EXPECT_EQ(statsOf(b.kernels24[100], b.taps24).centroidTaps, 0.0);
    }
}

// At the prototype's own spacing the rows must come through without arithmetic that alters them: a
// renormalisation that moved one last bit would fail these exact comparisons.
TEST_F(KernelBlocks, TenMillisecondRowsAreThePrototypeUnchanged)
{
    const fp::KernelBlock& b = blocks_[0];
    for (std::size_t r = 0; r < fp::kKernelRows; ++r) {
        for (std::size_t i = 0; i < 16; ++i)
            ASSERT_EQ(b.kernels16[r][i], fp::kPrototypeP16[r][i]);
        for (std::size_t i = 0; i < 24; ++i)
            ASSERT_EQ(b.kernels24[r][i], fp::kPrototypeP24[r][i]);
    }
}

// The rows drive the wheel: a quicker build of them must give them to the bit. The digest is of
// baseline x86-64 arithmetic, as the presets build it; an FMA build rounds otherwise.
TEST_F(KernelBlocks, ResampledRowsAreTheReferenceToTheBit)
{
    std::uint64_t digest = 1469598103934665603ULL;
    // Each byte is xored in before the multiplication, as in FNV-1a, and the unsigned product
    // wraps by definition. The result depends on byte order, so the order of the blocks and of the
    // four mix calls is part of the expected value.
    const auto mix = [&digest](const void* data, std::size_t bytes) {
        const auto* byte = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i)
            digest = (digest ^ byte[i]) * 1099511628211ULL;
    };
    for (std::size_t i = 0; i < fp::kKernelBlockCount; ++i) {
        const fp::KernelBlock& b = blocks_[i];
        // sizeof covers the whole row storage, zero tails included, so a new row capacity changes
        // the digest even when the taps stay the same.
        mix(&b.kernels16, sizeof b.kernels16);
        mix(&b.kernels24, sizeof b.kernels24);
        mix(&b.taps16, sizeof b.taps16);
        mix(&b.taps24, sizeof b.taps24);
    }
    EXPECT_EQ(digest, 0x9677e207c7c33392ULL);
}

TEST_F(KernelBlocks, FindsOnlyBuiltBlocksOfTheExactPeriod)
{
    EXPECT_EQ(fp::findKernelBlock(blocks_, 3, 5'000'000), &blocks_[1]);
    EXPECT_EQ(fp::findKernelBlock(blocks_, 3, 4'000'000), nullptr);
    // The 2.5 ms block exists at index 2, but a count of 1 keeps the search from reaching it.
    EXPECT_EQ(fp::findKernelBlock(blocks_, 1, 2'500'000), nullptr);
    EXPECT_EQ(fp::findKernelBlock(nullptr, 3, 10'000'000), nullptr);
    // The period matches and hasPeriod is set, so only the missing built flag keeps this block
    // from being found.
    fp::KernelBlock unbuilt;
    unbuilt.periodNs = 10'000'000;
    unbuilt.hasPeriod = true;
    EXPECT_EQ(fp::findKernelBlock(&unbuilt, 1, 10'000'000), nullptr);
}

TEST(KernelBlock, TwoMillisecondsNeedsMoreTapsThanARowHolds)
{
    auto rows = std::make_unique<fp::KernelRows16>();
    uint64_t taps = 7;
    double periodMs = 7.0;
    // The 150 ms span would take 150 / 2 + 1 = 76 taps at 2 ms. The start value 7 shows that the
    // refused call leaves the tap count alone.
    EXPECT_EQ(fp::resampleKernelRows16(fp::kPrototypeP16, 10.0, 2.0, *rows, taps, periodMs),
              fp::KernelResampleResult::TooManyTaps);
    EXPECT_EQ(taps, 7u);

    auto block = std::make_unique<fp::KernelBlock>();
    block->taps16 = 42;
    // No refusal may leave a partly filled block: built stays false and the marker 42 survives all
    // three calls.
    EXPECT_FALSE(fp::buildKernelBlock(*block, 2'000'000));
    EXPECT_FALSE(fp::buildKernelBlock(*block, 0));
    EXPECT_FALSE(fp::buildKernelBlock(*block, -10'000'000));
    EXPECT_FALSE(block->built);
    EXPECT_EQ(block->taps16, 42u); // untouched
}

TEST(KernelBlock, RefusesBadSpacingsAndBadPrototypeRows)
{
    auto rows = std::make_unique<fp::KernelRows16>();
    uint64_t taps = 0;
    double periodMs = 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first element names std::pair so that the element type of the list can be deduced from
    // it; the braced ones after it then convert.
    for (auto [a, b] : {std::pair{0.0, 5.0}, {10.0, -5.0}, {nan, 5.0}, {10.0, inf}}) {
        EXPECT_EQ(fp::resampleKernelRows16(fp::kPrototypeP16, a, b, *rows, taps, periodMs),
                  fp::KernelResampleResult::BadArgument);
    }

    for (double bad : {-1e-3, nan, inf}) {
        SCOPED_TRACE(bad);
        auto prototype = std::make_unique<fp::PrototypeTable16>(fp::kPrototypeP16);
        (*prototype)[37][4] = bad;
        // 10.0 is in the list because rows at the prototype's own spacing are taken over
        // unchanged, and the check of the prototype has to cover that path too.
        for (double spacing : {10.0, 5.0, 2.5}) {
            EXPECT_EQ(fp::resampleKernelRows16(*prototype, 10.0, spacing, *rows, taps, periodMs),
                      fp::KernelResampleResult::BadArgument);
        }
    }
    // Zeros are finite and non-negative, so a check of single taps lets them pass, but a row
    // without a sum cannot be normalised and must be refused as a whole.
    auto zeroRow = std::make_unique<fp::PrototypeTable16>(fp::kPrototypeP16);
    (*zeroRow)[3].fill(0.0);
    EXPECT_EQ(fp::resampleKernelRows16(*zeroRow, 10.0, 5.0, *rows, taps, periodMs),
              fp::KernelResampleResult::BadArgument);
}

// An excess of 1e-9 is far above the 1e-12 to which row sums are held in these tests. With equal
// spacings nothing rescales the row, so the result is Uncorrectable, which callers can tell from
// BadArgument.
TEST(KernelBlock, AtTheSpacingARowThatDoesNotSumToOneIsRefused)
{
    auto prototype = std::make_unique<fp::PrototypeTable24>(fp::kPrototypeP24);
    (*prototype)[10][0] += 1e-9;
    auto rows = std::make_unique<fp::KernelRows24>();
    uint64_t taps = 0;
    double periodMs = 0.0;
    EXPECT_EQ(fp::resampleKernelRows24(*prototype, 10.0, 10.0, *rows, taps, periodMs),
              fp::KernelResampleResult::Uncorrectable);
    // Resampling renormalises, so the same row builds at another spacing.
    EXPECT_EQ(fp::resampleKernelRows24(*prototype, 10.0, 5.0, *rows, taps, periodMs), fp::KernelResampleResult::Ok);
    EXPECT_EQ(taps, 47u);
}

TEST(EmphasisGain, DoublesThe17HzContent)
{
    EXPECT_DOUBLE_EQ(fp::emphasisGain(10.0), 1.784232819855022);
    EXPECT_DOUBLE_EQ(fp::emphasisGain(5.0), 1.5054134148359757);
    EXPECT_DOUBLE_EQ(fp::emphasisGain(2.5), 1.3843353390813278);
}

TEST(EmphasisGain, IsNotANumberWhere17HzAliasesToZeroOrThePeriodIsBad)
{
    // 1000 / 17 ms, about 58.8 ms, is one full cycle of 17 Hz and 2000 / 17 ms is two. Sampled at
    // those moments the oscillation looks constant, so no finite gain can raise it.
    for (double periodMs : {1000.0 / 17.0, 2000.0 / 17.0, 0.0, -2.5, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(periodMs);
        EXPECT_TRUE(std::isnan(fp::emphasisGain(periodMs)));
    }
}

// The duration is in milliseconds and the period in seconds: 100 ms at 0.0025 s is 0.1 / 0.0025 =
// 40. A duration of zero is a valid count of 0, while bad arguments give an empty optional.
TEST(DurationToSamples, RoundsAsAsked)
{
    using R = fp::SampleRounding;
    EXPECT_EQ(fp::durationToSamples(100, 0.0025, R::Nearest), 40u);
    EXPECT_EQ(fp::durationToSamples(90, 0.004, R::Nearest), 23u); // 22.5 rounds away from zero
    EXPECT_EQ(fp::durationToSamples(90, 0.004, R::Up), 23u);
    EXPECT_EQ(fp::durationToSamples(85, 0.01, R::Up), 9u);
    EXPECT_EQ(fp::durationToSamples(0, 0.01, R::Nearest), 0u);
    EXPECT_FALSE(fp::durationToSamples(-1, 0.01, R::Nearest));
    EXPECT_FALSE(fp::durationToSamples(100, 0.0, R::Nearest));
    EXPECT_FALSE(fp::durationToSamples(100, std::numeric_limits<double>::quiet_NaN(), R::Nearest));
    EXPECT_FALSE(fp::durationToSamples(100, 1e-320, R::Nearest)); // reciprocal not finite
    EXPECT_FALSE(fp::durationToSamples(100, 0.01, static_cast<R>(2)));
    // The reciprocal 1e300 is finite here, but the count itself is far too large for an integer.
    EXPECT_FALSE(fp::durationToSamples(std::numeric_limits<int64_t>::max(), 1e-300, R::Nearest));
}

TEST(RateWindows, CountsAtTheSupportedPeriods)
{
    const auto at400 = fp::rateWindowsFor(0.0025);
    ASSERT_TRUE(at400);
    EXPECT_TRUE(at400->valid);
    EXPECT_EQ(at400->window5000, 2000u);
    EXPECT_EQ(at400->window90, 36u);
    EXPECT_EQ(at400->window50, 20u);
    EXPECT_EQ(at400->window200, 80u);

    const auto at100 = fp::rateWindowsFor(0.01);
    ASSERT_TRUE(at100);
    EXPECT_TRUE(at100->valid);
    EXPECT_EQ(at100->periodS, 0.01);
    EXPECT_EQ(at100->window5000, 500u);
    EXPECT_EQ(at100->window2000, 200u);
    EXPECT_EQ(at100->window1000, 100u);
    EXPECT_EQ(at100->window100, 10u);
    EXPECT_EQ(at100->halfWindow100, 5u);
    EXPECT_EQ(at100->window200Up, 20u);
    EXPECT_EQ(at100->window4000, 400u);
    EXPECT_EQ(at100->window50, 5u);
    EXPECT_EQ(at100->window90, 9u);
    EXPECT_EQ(at100->window30, 3u);

    // Long periods still count at least one sample per window.
    const auto slow = fp::rateWindowsFor(0.5);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->valid);
    // 30 ms at a period of 500 ms is 0.06 samples, which is raised to 1. The half window has no
    // such minimum and can be 0.
    EXPECT_EQ(slow->window30, 1u);
    EXPECT_EQ(slow->halfWindow100, 0u);
}

TEST(RateWindows, ShortOrUnusablePeriods)
{
    const auto at500 = fp::rateWindowsFor(0.002);
    // A positive period that is too short still returns a result, with valid false, the period
    // kept and the counts at 0. A period that is not positive and finite returns no result at all,
    // so a caller has to check both the optional and valid.
    ASSERT_TRUE(at500);
    EXPECT_FALSE(at500->valid);
    EXPECT_EQ(at500->periodS, 0.002);
    EXPECT_EQ(at500->window5000, 0u);
    EXPECT_EQ(at500->window90, 0u);
    EXPECT_EQ(at500->window30, 0u);

    EXPECT_FALSE(fp::rateWindowsFor(0.0));
    EXPECT_FALSE(fp::rateWindowsFor(-0.01));
    EXPECT_FALSE(fp::rateWindowsFor(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(fp::rateWindowsFor(std::numeric_limits<double>::quiet_NaN()));
}

} // namespace
