/*
 * Checks the functions that lay out equalizer bands between a lowest and a highest frequency.
 * Interior points of the range, spaced linearly or logarithmically, become the splits, and centres
 * follow as geometric means of neighbouring edges; from stored centres, crossovers are derived the
 * same way. The tests generate layouts, recognise a stored default, clamp centres into a range and
 * refuse unusable ones. The generators refuse with an empty list, while matching, clamping and the
 * crossover check refuse with an empty optional.
 */
#include "runtime/eq/eq_band_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The size check has to be fatal because the loop indexes both lists by the size of the first. It
// leaves only this helper, so the calling test goes on to its next check.
void expectNear(const QList<double>& actual, const QList<double>& expected, double tolerance, const char* label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << label << " [" << i << "]";
}

TEST(EqBandLayoutTest, DefaultLayoutsOverTheAutomaticRange)
{
    // The two-band rows show the arithmetic: the log split is sqrt(0.5 * 48) = 4.899 and the
    // linear one 0.5 + 47.5 / 2 = 24.25. The first linear centre is then sqrt(0.5 * 24.25) =
    // 3.4821.
    const struct
    {
        const char* label;
        int count;
        bool linear;
        QList<double> splits;
        QList<double> centres;
    } cases[] = {
        {"2 log", 2, false, {4.899}, {1.5651, 15.3346}},
        {"2 linear", 2, true, {24.25}, {3.4821, 34.1174}},
        {"4 log", 4, false, {1.5651, 4.899, 15.3346}, {0.8846, 2.769, 8.6674, 27.1305}},
        {"4 linear", 4, true, {12.375, 24.25, 36.125}, {2.4875, 17.3232, 29.5978, 41.6413}},
        {"8 log",
         8,
         false,
         {0.8846, 1.5651, 2.769, 4.899, 8.6674, 15.3346, 27.1305},
         {0.6651, 1.1766, 2.0818, 3.6831, 6.5162, 11.5287, 20.397, 36.0869}},
    };
    for (const auto& c : cases) {
        // The expected values are rounded to four decimals and so can be off by 5e-5, which the
        // tolerance of 6e-5 just covers.
        expectNear(defaultEqCrossovers(c.count, 0.5, 48.0, c.linear), c.splits, 6e-5, c.label);
        const QList<double> centres = defaultEqBandCenters(c.count, 0.5, 48.0, c.linear);
        expectNear(centres, c.centres, 6e-5, c.label);
        EXPECT_TRUE(eqBandCentresValid(centres, 0.5, 48.0)) << c.label;
        // The centres are the band edges' geometric means.
        EXPECT_EQ(centres, eqBandCentersFromEdges(defaultEqCrossovers(c.count, 0.5, 48.0, c.linear), 0.5, 48.0));
    }
}

TEST(EqBandLayoutTest, InvalidRequestsGiveNoLayout)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The counts 1 and 17 lie just outside the accepted span, whose upper end of 16 is checked
    // below. The ranges fail on a minimum that is not positive, a maximum not above it, or a bound
    // that is not finite.
    const struct
    {
        int count;
        double fMin;
        double fMax;
    } cases[] = {{1, 0.5, 48.0}, {17, 0.5, 48.0}, {4, 0.0, 48.0},  {4, -1.0, 48.0}, {4, 5.0, 5.0},
                 {4, 6.0, 5.0},  {4, nan, 48.0},  {4, 0.5, nan},   {4, 0.5, inf}};
    for (const auto& c : cases) {
        for (bool linear : {false, true}) {
            EXPECT_TRUE(defaultEqBandCenters(c.count, c.fMin, c.fMax, linear).isEmpty()) << c.count << " " << c.fMin;
            EXPECT_TRUE(defaultEqCrossovers(c.count, c.fMin, c.fMax, linear).isEmpty()) << c.count << " " << c.fMin;
        }
    }
    EXPECT_EQ(defaultEqBandCenters(16, 0.5, 48.0, false).size(), 16);
    EXPECT_TRUE(linearInteriorPoints(1, 0.5, 48.0).isEmpty());
    EXPECT_TRUE(logInteriorPoints(0, 0.5, 48.0).isEmpty());
    // Without interior edges the whole range is one band, centred at sqrt(2 * 8) = 4.
    EXPECT_EQ(eqBandCentersFromEdges({}, 2.0, 8.0), QList<double>{4.0});
}

TEST(EqBandLayoutTest, AStoredLayoutMatchesTheDefaultOnlyWithinTolerance)
{
    const QList<double> defaults = defaultEqBandCenters(4, 0.5, 48.0, true); // 29.5978 sits near 30 Hz
    QList<double> stored = defaults;
    // The shift is about 1.8e-15 of the value, some 5e-14 Hz at 29.5978: enough to change the
    // stored number, yet still within tolerance.
    for (double& c : stored)
        c += std::max(1.0, c) * std::ldexp(1.0, -49);
    ASSERT_NE(stored, defaults);
    const std::optional<QList<double>> match = matchDefaultEqCenters(stored, 4, true, 0.5, 48.0);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(*match, defaults); // the generated values, not the stored ones

    stored = defaults;
    // Roughly twenty times the shift accepted above for this centre, and already too much.
    stored[2] += 1e-12;
    EXPECT_FALSE(matchDefaultEqCenters(stored, 4, true, 0.5, 48.0).has_value());
    // Correct centres still fail when the spacing kind differs, when one is missing, or when the
    // count has no default layout.
    EXPECT_FALSE(matchDefaultEqCenters(defaults, 4, false, 0.5, 48.0).has_value());
    EXPECT_FALSE(matchDefaultEqCenters(defaults.mid(0, 3), 4, true, 0.5, 48.0).has_value());
    EXPECT_FALSE(matchDefaultEqCenters(defaults, 1, true, 0.5, 48.0).has_value());
    stored = defaults;
    stored[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(matchDefaultEqCenters(stored, 4, true, 0.5, 48.0).has_value());
}

TEST(EqBandLayoutTest, ClampingPullsCentresInsideTheRange)
{
    const std::optional<QList<double>> clamped = clampCentersIntoRange({0.5, 5.0, 48.0, 60.0}, 0.5, 192.0);
    ASSERT_TRUE(clamped.has_value());
    // Only a centre at or beyond a limit moves, to a factor of 1.0001 inside it. Here 0.5 becomes
    // 0.50005, while 48 stays because the range ends at 192; in the next check it is the limit and
    // becomes 47.9952.
    EXPECT_EQ(*clamped, (QList<double>{0.5 * 1.0001, 5.0, 48.0, 60.0}));
    EXPECT_EQ(*clampCentersIntoRange({0.1, 48.0}, 0.5, 48.0), (QList<double>{0.5 * 1.0001, 48.0 / 1.0001}));

    EXPECT_FALSE(clampCentersIntoRange({1.0, std::nan(""), 20.0}, 0.5, 48.0).has_value());
    EXPECT_FALSE(clampCentersIntoRange({1.0, 1.05, 20.0}, 0.5, 48.0).has_value());
    EXPECT_FALSE(clampCentersIntoRange({60.0, 70.0}, 0.5, 48.0).has_value()); // both land on one point
}

TEST(EqBandLayoutTest, TheBandEdgeCheck)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* label;
        QList<double> centres;
        double fMin;
        double fMax;
        // No value means the centres are refused; an empty list means they are accepted and need
        // no crossover, as with a single centre.
        std::optional<QList<double>> crossovers;
    } cases[] = {
        {"too close", {1.0, 1.05, 4.0}, 0.5, 48.0, std::nullopt},
        {"0.1 Hz apart", {1.0, 1.1, 4.0}, 0.5, 48.0, QList<double>{1.0488, 2.0976}},
        {"first crossover strictly inside", {0.5, 2.0}, 0.5, 48.0, QList<double>{1.0}},
        {"1.1 + 0.1 rounds above 1.2", {1.1, 1.2}, 0.5, 48.0, QList<double>{1.1489}},
        {"10 and 10.05 Hz", {10.0, 10.05}, 0.5, 192.0, std::nullopt},
        {"crossover on fMin", {0.25, 1.0}, 0.5, 48.0, std::nullopt},
        {"crossover above fMax", {40.0, 60.0}, 0.5, 48.0, std::nullopt},
        {"descending", {4.0, 2.0}, 0.5, 48.0, std::nullopt},
        {"NaN centre", {1.0, nan, 4.0}, 0.5, 48.0, std::nullopt},
        {"one centre", {3.0}, 0.5, 48.0, QList<double>{}},
        {"none", {}, 0.5, 48.0, QList<double>{}},
    };
    // A crossover is the geometric mean of two neighbours and must lie strictly inside the range:
    // 0.25 and 1 give 0.5, which is on fMin, and 40 and 60 give 48.99, which is above 48.
    for (const auto& c : cases) {
        const std::optional<QList<double>> crossovers = eqCrossoverFrequencies(c.centres, c.fMin, c.fMax);
        ASSERT_EQ(crossovers.has_value(), c.crossovers.has_value()) << c.label;
        if (crossovers)
            expectNear(*crossovers, *c.crossovers, 6e-5, c.label);
    }

    // Unlike a crossover, a centre may sit exactly on fMin.
    EXPECT_TRUE(eqBandCentresValid({0.5, 2.0}, 0.5, 48.0));
    EXPECT_FALSE(eqBandCentresValid({0.4, 2.0}, 0.5, 48.0)); // crossovers fine, centre outside
    EXPECT_TRUE(eqCrossoverFrequencies({0.4, 2.0}, 0.5, 48.0).has_value());
    EXPECT_FALSE(eqBandCentresValid({1.0, 49.0}, 0.5, 48.0));
    // A lone centre has no crossover that could expose the NaN, so the centre itself must be
    // checked.
    EXPECT_FALSE(eqBandCentresValid({nan}, 0.5, 48.0));
}

} // namespace
