/*
 * Checks the arithmetic that turns EQ band settings into filter coefficients, without any running
 * EQ around it. A frequency and a sample rate go through prewarp to become g, designSvf builds a
 * section's coefficients from g, gain and Q, and sectionResponse or svfTick then shows what that
 * section does to a signal. Expected values are closed-form results or limits worked out by hand.
 * The later tests cover the helpers that space crossovers, compensate delay, smooth parameters and
 * compare doubles.
 */
#include "runtime/core/nearly_equal.h"
#include "runtime/eq/eq_filter_design.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fp::EqBandType;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The frequency is given relative to the band's own cutoff: 1.0 lands on it, and 1e-4 lies four
// decades below, whatever g the section was designed with.
double magnitudeAt(const fp::SvfCoeffs& c, double omegaOverG)
{
    return std::abs(fp::sectionResponse(c, omegaOverG * c.g));
}

TEST(EqFilterDesign, BandKindsReachTheirGainWhereTheDesignSaysSo)
{
    // tan(π·10/400) is about 0.0787. sectionResponse takes frequencies on this same prewarped
    // scale, so evaluating at g means evaluating at 10 Hz.
    const double g = fp::prewarp(10.0, 400.0);
    const fp::SvfCoeffs peak = fp::designSvf(EqBandType::Peak, 2.0, g, 1.0);
    EXPECT_NEAR(std::abs(fp::sectionResponse(peak, g)), 2.0, 1e-12);
    EXPECT_NEAR(std::abs(fp::sectionResponse(peak, g * 1e-4)), 1.0, 1e-3);
    EXPECT_NEAR(std::abs(fp::sectionResponse(peak, g * 1e4)), 1.0, 1e-3);

    const fp::SvfCoeffs low = fp::designSvf(EqBandType::LowShelf, 4.0, g, 0.707);
    EXPECT_NEAR(magnitudeAt(low, 1e-6), 4.0, 1e-6);
    EXPECT_NEAR(magnitudeAt(low, 1e6), 1.0, 1e-6);
    const fp::SvfCoeffs high = fp::designSvf(EqBandType::HighShelf, 4.0, g, 0.707);
    EXPECT_NEAR(magnitudeAt(high, 1e-6), 1.0, 1e-6);
    EXPECT_NEAR(magnitudeAt(high, 1e6), 4.0, 1e-6);

    // Pass kinds pass their band at the gain and still filter at 0 dB.
    struct Case { EqBandType type; double passOmega; double stopOmega; };
    // Both frequencies are relative to the cutoff. Four decades into the stop band a second-order
    // slope leaves about 1e-8, well under the 1e-6 limit, while a first-order slope would leave
    // 1e-4 and fail. The notch has its zero at the centre, hence 1.0.
    for (const Case c : {Case{EqBandType::LowPass, 1e-4, 1e4}, Case{EqBandType::HighPass, 1e4, 1e-4},
                         Case{EqBandType::Notch, 1e-4, 1.0}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const fp::SvfCoeffs unity = fp::designSvf(c.type, 1.0, g, 0.707);
        const fp::SvfCoeffs half = fp::designSvf(c.type, 0.5, g, 0.707);
        EXPECT_NEAR(magnitudeAt(unity, c.passOmega), 1.0, 1e-6);
        EXPECT_NEAR(magnitudeAt(half, c.passOmega), 0.5, 1e-6);
        EXPECT_LT(magnitudeAt(unity, c.stopOmega), 1e-6);
    }
}

TEST(EqFilterDesign, OutOfRangeDesignInputsAreRepaired)
{
    const double g = 0.3;
    // Q is limited to 0.2..8 and NaN means 0.707.
    struct QCase { double q; double used; };
    // k is the reciprocal of the Q in use: 0.1 is raised to 0.2 and gives k = 5, 20 is lowered to
    // 8 and gives 0.125, and 3 passes unchanged.
    for (const QCase c : {QCase{kNaN, 0.707}, QCase{0.1, 0.2}, QCase{20.0, 8.0}, QCase{3.0, 3.0}}) {
        const fp::SvfCoeffs coeffs = fp::designSvf(EqBandType::Notch, 1.0, g, c.q);
        EXPECT_DOUBLE_EQ(coeffs.k, 1.0 / c.used) << c.q;
    }
    // A gain that is zero, negative or not finite gives a neutral section with the band's g and k.
    for (const double gain : {0.0, -2.0, kNaN, kInf}) {
        const fp::SvfCoeffs coeffs = fp::designSvf(EqBandType::Peak, gain, g, 1.0);
        // With m0 = 1 and the other two mix weights 0 the output is the input itself, while g and
        // k still describe the requested band.
        EXPECT_EQ(coeffs.m0, 1.0);
        EXPECT_EQ(coeffs.m1, 0.0);
        EXPECT_EQ(coeffs.m2, 0.0);
        EXPECT_EQ(coeffs.g, g);
        EXPECT_EQ(coeffs.k, 1.0);
    }
    // No usable cutoff (no valid sample rate) and Split give the identity for every kind.
    const fp::SvfCoeffs identity;
    // Runs through the enum by number, so a band kind added with a value above 6 is not covered
    // until this bound is raised.
    for (int type = 0; type <= 6; ++type) {
        for (const double badG : {0.0, -1.0, kNaN, kInf}) {
            const fp::SvfCoeffs coeffs = fp::designSvf(static_cast<EqBandType>(type), 2.0, badG, 1.0);
            EXPECT_EQ(coeffs.g, identity.g);
            EXPECT_EQ(coeffs.m0, 1.0);
            EXPECT_EQ(coeffs.m1, 0.0);
            EXPECT_EQ(coeffs.m2, 0.0);
        }
    }
    const fp::SvfCoeffs split = fp::designSvf(EqBandType::Split, 2.0, g, 1.0);
    // a1 follows 1 / (1 + g·(g + k)), so exactly 1 means g = 0: Split ignores both the usable
    // cutoff and the gain of 2 passed here.
    EXPECT_EQ(split.a1, 1.0);
    EXPECT_EQ(split.m0, 1.0);
}

TEST(EqFilterDesign, SvfTickMatchesItsClosedFormAndHoldsItsSteadyState)
{
    // A constant input w from the state {0, w} stays there and outputs (m0 + m2)·w.
    const double g = fp::prewarp(5.0, 200.0);
    const fp::SvfCoeffs low = fp::designSvf(EqBandType::LowShelf, 3.0, g, 0.9);
    // With ic2 equal to the input, the difference driving the filter is 0. The band-pass part is
    // then 0, the low-pass part is 0.4, and ic2 is renewed as 2·0.4 − 0.4 = 0.4. That is why m1
    // has no part in the expected output.
    fp::SvfState state{0.0, 0.4};
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(fp::svfTick(state, low, 0.4), (low.m0 + low.m2) * 0.4, 1e-15);

    // The vector path's form of the low pass is the same filter.
    fp::SvfState a;
    fp::SvfState b;
    // The general 1 / (1 + g·(g + k)) with k = √2, which is a Q of about 0.707.
    const double a1 = 1.0 / ((g + fp::kSqrt2) * g + 1.0);
    for (int i = 0; i < 200; ++i) {
        const double x = std::sin(0.37 * i) + 0.2;
        const double expected = fp::lowpassTick(a, g, x);
        // Both outputs must be computed from the old states before either state is renewed. Moving
        // an update up would feed this sample's result back into itself.
        const double bp = a1 * (b.ic1 + g * (x - b.ic2));
        const double lp = b.ic2 + g * bp;
        b.ic1 = 2.0 * bp - b.ic1;
        b.ic2 = 2.0 * lp - b.ic2;
        EXPECT_NEAR(lp, expected, 1e-14);
    }
}

TEST(EqFilterDesign, PrewarpAndCentreClamp)
{
    EXPECT_DOUBLE_EQ(fp::prewarp(100.0, 400.0), 1.0); // tan(π/4)
    // Without a usable sample rate the result is 0, which designSvf in turn answers with the
    // identity section.
    EXPECT_EQ(fp::prewarp(10.0, 0.0), 0.0);
    EXPECT_EQ(fp::prewarp(10.0, -5.0), 0.0);
    EXPECT_DOUBLE_EQ(fp::prewarp(-100.0, 400.0), 1.0);
    // The angle is π·0.4999995: the frequency is held just below half the sample rate, where the
    // tangent would run off to infinity.
    EXPECT_DOUBLE_EQ(fp::prewarp(1e9, 400.0), std::tan(1.5707947559985698));

    struct Case { double hz; double fs; double expected; };
    // A centre that is not finite becomes 1 Hz, and the range is 0.001 Hz up to 0.4999995 of the
    // rate, so 300 Hz at 400 Hz gives 199.9998. An unusable rate is treated as 100 Hz, which gives
    // 49.99995.
    for (const Case c : {Case{kNaN, 400.0, 1.0}, Case{kInf, 400.0, 1.0}, Case{0.0, 400.0, 0.001},
                         Case{300.0, 400.0, 199.9998}, Case{80.0, kNaN, 49.99995}, Case{80.0, -1.0, 49.99995},
                         Case{12.5, 400.0, 12.5}})
        EXPECT_DOUBLE_EQ(fp::clampCentreHz(c.hz, c.fs), c.expected) << c.hz << " at " << c.fs;
}

TEST(EqFilterDesign, CrossoverSpacing)
{
    struct Case { std::vector<double> raw; double fs; std::vector<double> expected; };
    // Each crossover is raised to at least 1.3 times the one before it, then held between 0.5 Hz
    // and 0.4 of the sample rate. In the first case 1.1 becomes 1.3 and 50 is cut to 40. In the
    // fifth, 35 becomes 30·1.3 = 39, just under the ceiling.
    const Case cases[] = {
        {{1.0, 1.1, 50.0}, 100.0, {1.0, 1.3, 40.0}},
        {{0.1}, 100.0, {0.5}},
        {{}, 100.0, {}},
        {{10.0, 11.0, 12.0}, kNaN, {10.0, 13.0, 16.9}},        // no rate: no ceiling
        {{30.0, 35.0}, 100.0, {30.0, 39.0}},
        {{100.0}, 0.5, {0.5}},                                  // ceiling never below 0.5 Hz
    };
    for (const Case& c : cases) {
        std::vector<double> effective(c.raw.size());
        fp::spaceCrossovers(c.raw, c.fs, effective);
        ASSERT_EQ(effective.size(), c.expected.size());
        for (std::size_t i = 0; i < effective.size(); ++i)
            EXPECT_NEAR(effective[i], c.expected[i], 1e-12) << i;
    }
}

TEST(EqFilterDesign, CompensationAndSmoothing)
{
    // The value is √2·400 / (4π·10) samples, so halving the cutoff doubles the delay.
    EXPECT_NEAR(fp::compensationDelay(10.0, 400.0), 4.50158, 1e-5);
    EXPECT_EQ(fp::compensationDelay(0.0, 400.0), 0.0);
    EXPECT_EQ(fp::compensationDelay(-3.0, 400.0), 0.0);
    // The time step is in seconds and the time constant in milliseconds: 2.5 ms over 5 ms gives
    // the exponent −0.5.
    EXPECT_NEAR(fp::smoothingAlpha(0.0025, 5.0), 1.0 - std::exp(-0.5), 1e-15);
    EXPECT_NEAR(fp::smoothingAlpha(0.0025, 5.0), 0.3935, 1e-4);
    EXPECT_EQ(fp::smoothingAlpha(0.0, 5.0), 0.0);
    EXPECT_EQ(fp::smoothingAlpha(0.001, 0.0), 1.0); // τ floored at 1 ns

    // The compensation's response is the second-order predictor d samples ahead.
    const double d = 2.5;
    const double omega = 0.3;
    const std::complex<double> z1 = std::exp(std::complex<double>(0.0, -omega));
    // The signal plus d times its first difference plus d²/2 times its second. For d = 2.5 the
    // weights are 2.5 and 3.125.
    const std::complex<double> expected = 1.0 + d * (1.0 - z1) + d * d / 2.0 * (1.0 - z1) * (1.0 - z1);
    EXPECT_NEAR(std::abs(fp::compensationResponse(d, fp::firstDifferenceResponse(omega)) - expected), 0.0, 1e-14);
}

TEST(EqFilterDesign, Comparisons)
{
    struct Case { double a; double b; bool nearly; };
    // This is 2^-48, or 16 times the double epsilon.
    const double tol = 3.552713678800501e-15;
    // The tolerance grows with the operands but stays absolute near zero: at 1e6 a difference of
    // about 3.2e-9 still passes, and 0 against tol passes too. NaN and infinity are not near even
    // to themselves.
    for (const Case c : {Case{1.0, 1.0 + tol, true}, Case{1.0, 1.0 + 2.5 * tol, false}, Case{0.0, tol, true},
                         Case{1e6, 1e6 * (1.0 + 0.9 * tol), true}, Case{kNaN, kNaN, false},
                         Case{kInf, kInf, false}, Case{1.0, kNaN, false}})
        EXPECT_EQ(fp::nearlyEqual(c.a, c.b), c.nearly) << c.a << " vs " << c.b;

    EXPECT_TRUE(fp::nearRelative(1000.0, 1000.1, 1e-4));
    EXPECT_FALSE(fp::nearRelative(1000.0, 1000.2, 1e-4));
    EXPECT_TRUE(fp::nearRelative(0.0, 1e-5, 1e-4)); // relative to at least 1
    EXPECT_FALSE(fp::nearRelative(kNaN, kNaN, 1.0));
    EXPECT_TRUE(fp::nearAbsRel(5.0, 5.0009, 1e-9, 0.001));
    EXPECT_FALSE(fp::nearAbsRel(5.0, 5.002, 1e-4, 0.001));
    EXPECT_FALSE(fp::nearAbsRel(kNaN, 5.0, 1.0, 1.0));
}

} // namespace
