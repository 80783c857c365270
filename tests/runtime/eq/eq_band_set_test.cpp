/*
 * Runs the equalizer's band set sample by sample and compares its output with values known in
 * advance or with a second set. A test makes a topology record, rebuilds the set from it with a
 * cut frequency (0 for no cut) and a sample rate, and then calls process once per sample. Filter,
 * gain and bypass states carry over between those calls, so the order of rebuild, prime, reset and
 * setter calls decides what the first output is. The tests cover neutral settings, smoothing,
 * starting states, crossover spacing and the agreement of the vector and scalar paths.
 */
#include "runtime/eq/eq_band_set.h"

#include "eq_layout_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using eqtest::Band;
using fp::EqBandType;

// Values lie within 1 of the offset, and the fixed seed makes a run repeatable.
std::vector<double> noise(int count, unsigned seed, double offset = 0.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> out(count);
    for (double& v : out)
        v = offset + dist(rng);
    return out;
}

TEST(EqBandSet, NeutralLayoutsReturnTheInputExactlyFromTheFirstSample)
{
    struct Case { const char* name; fp::EqTopology record; };
    const Case cases[] = {
        {"splits", eqtest::makeRecord({{}, {}, {}}, {2.0, 8.0})},
        {"peak and shelves",
         eqtest::makeRecord({{}, {EqBandType::Peak, 0.0, 4.0, 2.0}, {EqBandType::LowShelf, 0.0, 9.0},
                             {EqBandType::HighShelf, 0.0, 20.0}, {}},
                            {2.0, 6.0, 12.0, 30.0})},
        {"sixteen bands, vector path", eqtest::mixedRecord(16, 0.5, 150.0, [](int) { return 0.0; })},
    };
    const std::vector<double> input = noise(2000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fp::EqTopology record = c.record;
        // The mixed record may hold kinds that filter even at 0 dB, as the second half of this
        // test shows. They become peaks here, since only the four kinds named are neutral at zero
        // gain.
        for (int i = 0; i < record.bandCount; ++i) {
            if (record.types[i] != EqBandType::Split && record.types[i] != EqBandType::Peak
                && record.types[i] != EqBandType::LowShelf && record.types[i] != EqBandType::HighShelf)
                record.types[i] = EqBandType::Peak;
        }
        auto set = std::make_unique<fp::EqBandSet>();
        set->rebuild(record, 0.0, 400.0);
        // The comparison is exact, without a tolerance, so even a rounding error in recombining
        // the bands would fail.
        for (const double x : input)
            ASSERT_EQ(set->process(x), x);
    }

    // Pass and notch kinds at 0 dB still filter.
    for (const EqBandType type : {EqBandType::LowPass, EqBandType::HighPass, EqBandType::Notch}) {
        auto set = std::make_unique<fp::EqBandSet>();
        set->rebuild(eqtest::makeRecord({{}, {type, 0.0, 20.0}}, {10.0}), 0.0, 400.0);
        double difference = 0.0;
        for (const double x : input)
            difference = std::max(difference, std::fabs(set->process(x) - x));
        EXPECT_GT(difference, 0.1) << static_cast<int>(type);
    }
}

TEST(EqBandSet, SingleSplitBandScalesByItsGainAndSmoothsChanges)
{
    const double fs = 1000.0;
    auto set = std::make_unique<fp::EqBandSet>();
    set->rebuild(eqtest::makeRecord({{EqBandType::Split, -6.0}}, {}), 0.0, fs);
    const double minus6 = std::pow(10.0, -6.0 / 20.0);
    // The first sample already has the full gain of 0.5012: a rebuild starts the smoother settled
    // instead of fading in.
    EXPECT_NEAR(set->process(0.8), 0.8 * minus6, 1e-15);
    EXPECT_NEAR(set->process(-0.3), -0.3 * minus6, 1e-15);

    // A new gain arrives through the 5 ms smoother: one time constant covers 1 − 1/e of the step.
    const double minus12 = std::pow(10.0, -12.0 / 20.0);
    const double gainsDb[] = {-12.0};
    set->setGainsDb(gainsDb);
    double y = 0.0;
    // Five samples at 1000 Hz are 5 ms, one time constant, so e^-1 = 0.368 of the step from 0.5012
    // to 0.2512 must remain. With an input of 1 the output is the gain itself.
    for (int i = 0; i < 5; ++i)
        y = set->process(1.0);
    EXPECT_NEAR((y - minus12) / (minus6 - minus12), std::exp(-1.0), 1e-9);
    // Another 40 time constants leave a remainder far below the 1e-12 allowed.
    for (int i = 0; i < 200; ++i)
        y = set->process(1.0);
    EXPECT_NEAR(y, minus12, 1e-12);
}

TEST(EqBandSet, BypassFadesWithThreeMillisecondsAndJumpsAfterAReset)
{
    const double fs = 1000.0;
    const double gain = std::pow(10.0, -12.0 / 20.0);
    auto set = std::make_unique<fp::EqBandSet>();
    set->setBypass(true);
    set->rebuild(eqtest::makeRecord({{EqBandType::Split, -12.0}}, {}), 0.0, fs);
    EXPECT_EQ(set->process(0.6), 0.6); // first sample after the rebuild: fully dry

    set->setBypass(false);
    double y = 0.0;
    for (int i = 0; i < 3; ++i)
        y = set->process(1.0);
    // For an input of 1 the output is mix + (1 - mix) * gain, solved here for mix. After three
    // samples, or 3 ms, mix should be 0.368, which puts y near 0.527.
    const double mix = (y - gain) / (1.0 - gain); // share of the dry signal
    EXPECT_NEAR(mix, std::exp(-1.0), 1e-12);

    set->setBypass(true);
    // Without the reset the bypass would fade in from the present mix, and the next output would
    // still hold some of the attenuated signal.
    set->resetState();
    EXPECT_EQ(set->process(0.25), 0.25);
}

TEST(EqBandSet, PrimingStartsSettledWithoutPrimingFromZero)
{
    // Any constant input: DC passes the crossovers, cut and compensation at unity, so the
    // steady output is t_0 × the sections' DC gains (m0 + m2).
    fp::EqTopology record = eqtest::mixedRecord(8, 0.5, 60.0, [](int i) { return 3.0 - i; }, 60.0);
    record.types[5] = EqBandType::Notch; // a high pass would block DC altogether
    const double level = 0.7;

    auto primed = std::make_unique<fp::EqBandSet>();
    primed->rebuild(record, 60.0, 400.0);
    // The prime level equals the constant input that follows, so the first output must already be
    // the steady one; the loop then checks that nothing drifts for 4000 samples, ten seconds at
    // 400 Hz.
    primed->requestPrime(level);
    const double first = primed->process(level);
    // Guards the test itself: with a steady output near zero, the comparison with the cold start
    // below would prove little.
    ASSERT_GT(std::fabs(first), 0.3);
    for (int i = 0; i < 4000; ++i)
        ASSERT_NEAR(primed->process(level), first, 1e-12) << i;

    auto cold = std::make_unique<fp::EqBandSet>();
    cold->rebuild(record, 60.0, 400.0);
    // The unprimed set starts well away from the steady output but has to settle on the same
    // value, which shows that priming finds the true steady state.
    EXPECT_GT(std::fabs(cold->process(level) - first), 0.1);
    for (int i = 0; i < 8000; ++i)
        cold->process(level);
    EXPECT_NEAR(cold->process(level), first, 1e-9);
}

TEST(EqBandSet, CutSwitchedOnWhileRunningStartsAtTheInput)
{
    const fp::EqTopology record = eqtest::makeRecord({{}, {}, {}}, {3.0, 12.0});
    auto set = std::make_unique<fp::EqBandSet>();
    set->rebuild(record, 0.0, 400.0);
    // The layout is neutral, so the output is 0.5 before the cut comes on. It must stay there
    // afterwards, which means the cut's state starts settled at the running signal and causes no
    // dip.
    for (int i = 0; i < 100; ++i)
        set->process(0.5);
    set->setCut(30.0, 30.0);
    for (int i = 0; i < 400; ++i)
        ASSERT_NEAR(set->process(0.5), 0.5, 1e-12) << i;

    // Built with the cut on and not primed, the cut starts from zero state.
    set->rebuild(eqtest::makeRecord({{}, {}, {}}, {3.0, 12.0}, 30.0), 30.0, 400.0);
    EXPECT_LT(set->process(0.5), 0.25);
}

TEST(EqBandSet, CrossoversCloserThanTheMinimumRatioRunSpaced)
{
    // The unequal gains matter: at 0 dB the bands add up to the input wherever the crossovers lie,
    // and the two sets would agree without any spacing.
    const std::vector<Band> bands = {{EqBandType::Split, 4.0}, {EqBandType::Split, -6.0}, {EqBandType::Split, 2.0}};
    auto narrow = std::make_unique<fp::EqBandSet>();
    auto spaced = std::make_unique<fp::EqBandSet>();
    narrow->rebuild(eqtest::makeRecord(bands, {1.0, 1.1}), 0.0, 100.0);
    spaced->rebuild(eqtest::makeRecord(bands, {1.0, 1.3}), 0.0, 100.0);
    for (const double x : noise(3000, 3))
        ASSERT_EQ(narrow->process(x), spaced->process(x));
}

// The four-wide crossover path computes 1/(1 + g·(g + √2)) from a single-precision estimate and
// two Newton steps; it must agree with the scalar path to rounding.
TEST(EqBandSet, VectorAndScalarCrossoverPathsAgree)
{
    const double kTolerance = 1e-12;
    // These give 4, 5, 8, 12 and 15 crossovers, so whole groups of four and groups with a
    // remainder both occur.
    for (const int bands : {5, 6, 9, 13, 16}) {
        SCOPED_TRACE(bands);
        // The gains alternate in sign and grow, +2, -3, +4 dB and so on, so an error in one band's
        // signal is not hidden by equal neighbours.
        const fp::EqTopology record =
            eqtest::mixedRecord(bands, 0.5, 150.0, [](int i) { return (i % 2 == 0 ? 1.0 : -1.0) * (2.0 + i); }, 120.0);
        auto vector = std::make_unique<fp::EqBandSet>();
        auto scalar = std::make_unique<fp::EqBandSet>();
        // Set before the rebuild and the first sample, so this set runs on the scalar path from
        // the start.
        scalar->setVectorPathAllowed(false);
        vector->rebuild(record, 120.0, 400.0);
        scalar->rebuild(record, 120.0, 400.0);
        vector->requestPrime(0.3);
        scalar->requestPrime(0.3);
        double worst = 0.0;
        // The noise is centred on the primed level of 0.3. The filters feed their state back, so
        // the long run also shows whether small differences between the paths build up.
        for (const double x : noise(40000, 11, 0.3))
            worst = std::max(worst, std::fabs(vector->process(x) - scalar->process(x)));
        EXPECT_LE(worst, kTolerance);
    }
}

} // namespace
