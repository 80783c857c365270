/*
 * Drives the engine as its owner would: set a rate, apply a layout, process samples, then read the
 * output, the band levels or the response curve. Many checks give the bands equal gains and feed a
 * constant 1, so the output is the gain in force and fades, waiting layouts and refusals can be
 * read from single samples. The returned result is evidence too: Applied for a later layout shows
 * that no fade was under way, Deferred that one was.
 */
#include "runtime/eq/eq_engine.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using Result = fp::EqEngine::ConfigureResult;


// Amplitude factor for a gain: -6 dB gives 0.5012, -20 dB gives 0.1.
double linear(double db)
{
    return std::pow(10.0, db / 20.0);
}

std::unique_ptr<fp::EqEngine> makeEngine(double fs)
{
    auto engine = std::make_unique<fp::EqEngine>();
    engine->setSampleRate(fs);
    return engine;
}

// Every band at the same gain: the slices add up to the input, so the output is exactly
// gain × input whatever the filter state, and a fade shows as a straight blend of two gains.
Result configureFlat(fp::EqEngine& engine, int bands, double gainDb, double crossfadeMs = 20.0)
{
    const std::vector<double> gains(bands, gainDb);
    // The cut stays off, since a low-pass would break the exact gain × input relation.
    return engine.configureLogLayout(bands, gains.data(), 1.0, 40.0, false, crossfadeMs);
}

// Broadband input reaches low and high slices alike, so a running band picks up a level. The
// generator is seeded anew on each call, which keeps results repeatable.
void feedNoise(fp::EqEngine& engine, int samples, unsigned seed = 5)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int i = 0; i < samples; ++i)
        engine.process(dist(rng));
}

std::vector<double> spectrum(const fp::EqEngine& engine)
{
    std::vector<double> out;
    engine.readSpectrum(out);
    return out;
}

int nonZeroBands(const std::vector<double>& levels)
{
    int count = 0;
    for (const double v : levels)
        count += v > 0.0 ? 1 : 0;
    return count;
}

// Bands in force after a layout change that switches at once: levels of the new layout appear
// within a few samples, and only running bands carry any.
int runningBands(fp::EqEngine& engine)
{
    feedNoise(engine, 400);
    return nonZeroBands(spectrum(engine));
}

TEST(EqEngine, ConfigureBandsAcceptsOnlyCompleteValidLayouts)
{
    const double gains[16] = {};
    const double q[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Case
    {
        const char* name;
        int bands;
        std::vector<double> crossovers;
        std::vector<double> centres; // empty: derived
        std::vector<uint8_t> types;  // empty: null
        std::vector<double> qs;      // empty: null
        double fMin;
        double fMax;
        Result expected;
        int expectedBands;
    };
    // Crossovers must rise strictly and lie strictly between the limits, while centres may sit on
    // the limits. The last two cases use crossovers that suit the replaced limits: 0.15 lies
    // between 0.1 and 0.2, and 0.11 just above 0.1. Sixteen bands need 15 crossovers, so the
    // 17-band case passes with 15 and the 16-band case fails with 14.
    const Case cases[] = {
        {"three bands", 3, {10, 20}, {}, {}, {}, 0.5, 48, Result::Applied, 3},
        {"crossover at fMin", 3, {0.5, 20}, {}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"crossover at fMax", 3, {10, 48}, {}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"equal crossovers", 3, {10, 10}, {}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"crossover NaN", 3, {10, kNaN}, {}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"equal centres", 3, {10, 20}, {5, 15, 15}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"centre below fMin", 3, {10, 20}, {0.4, 15, 30}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"centre above fMax", 3, {10, 20}, {1, 15, 48.5}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"centres at the limits", 3, {10, 20}, {0.5, 15, 48}, {}, {}, 0.5, 48, Result::Applied, 3},
        {"Q 0.2 and 8", 2, {10}, {}, {1, 1}, {0.2, 8}, 0.5, 48, Result::Applied, 2},
        {"Q 0.19", 2, {10}, {}, {1, 1}, {0.19, 1}, 0.5, 48, Result::Refused, 0},
        {"Q 8.01", 2, {10}, {}, {1, 1}, {1, 8.01}, 0.5, 48, Result::Refused, 0},
        {"Q NaN", 2, {10}, {}, {1, 1}, {1, kNaN}, 0.5, 48, Result::Refused, 0},
        {"type 6", 2, {10}, {}, {0, 6}, {}, 0.5, 48, Result::Applied, 2},
        {"type 7", 2, {10}, {}, {0, 7}, {}, 0.5, 48, Result::Refused, 0},
        {"17 bands use the first 16", 17,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, {}, {}, 0.5, 48, Result::Applied, 16},
        {"16 bands with 14 crossovers", 16,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}, {}, {}, 0.5, 48, Result::Refused, 0},
        {"one band repeats into two", 1, {10}, {}, {}, {}, 0.5, 48, Result::Applied, 2},
        {"fMin NaN is 0.1, fMax 0.05 is 0.2", 2, {0.15}, {}, {}, {}, kNaN, 0.05, Result::Applied, 2},
        {"fMin 0 is 0.1", 2, {0.11}, {}, {}, {}, 0.0, 1.0, Result::Applied, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One engine per case, so a layout accepted earlier can't show up in the band count of a
        // refused one.
        auto engine = makeEngine(100.0);
        // Types without explicit Qs get the array of ones, so a type case can't fail because of
        // its Q; empty vectors otherwise become null.
        const Result result = engine->configureBands(
            c.bands, gains, c.crossovers.data(), static_cast<int32_t>(c.crossovers.size()), c.fMin, c.fMax, false,
            20.0, c.types.empty() ? nullptr : c.types.data(), c.qs.empty() ? (c.types.empty() ? nullptr : q) : c.qs.data(),
            c.centres.empty() ? nullptr : c.centres.data());
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(engine->bandCount(), c.expectedBands);
    }

    auto engine = makeEngine(100.0);
    const double crossovers[] = {10.0};
    EXPECT_EQ(engine->configureBands(2, nullptr, crossovers, 1, 1, 40, false, 20), Result::Refused);
    EXPECT_EQ(engine->configureBands(2, gains, nullptr, 1, 1, 40, false, 20), Result::Refused);
    const double badGain[] = {0.0, kNaN};
    EXPECT_EQ(engine->configureBands(2, badGain, crossovers, 1, 1, 40, false, 20), Result::Refused);
    EXPECT_EQ(engine->bandCount(), 0);
}

TEST(EqEngine, RefusedLayoutKeepsTheRunningOne)
{
    auto engine = makeEngine(1000.0);
    ASSERT_EQ(configureFlat(*engine, 3, -6.0), Result::Applied);
    const double gains[] = {0.0, 0.0, 0.0};
    const double equalCrossovers[] = {10.0, 10.0};
    EXPECT_EQ(engine->configureBands(3, gains, equalCrossovers, 2, 1, 40, false, 20), Result::Refused);
    EXPECT_EQ(engine->bandCount(), 3);
    // The flat sum equals the input from the first sample, so one call shows the gain still in
    // force.
    EXPECT_NEAR(engine->process(1.0), linear(-6.0), 1e-12);
    EXPECT_EQ(configureFlat(*engine, 3, -12.0), Result::Applied); // no fade was started
}

// Centres derived from the crossovers, observed through the ceiling: a ceiling at a band's centre
// keeps the band, one just below drops it.
TEST(EqEngine, DerivedAndEvenlySpacedCentres)
{
    const double gains[16] = {};
    struct Case
    {
        const char* name;
        std::function<Result(fp::EqEngine&)> configure;
        std::vector<double> centres;
    };
    const double crossovers[] = {10.0, 20.0};
    const uint8_t peakAtOne[] = {0, 1, 0, 0};
    // The evenly spaced centres are geometric means of the slice edges. Linear 1 to 9 Hz has edges
    // 1, 3, 5, 7, 9, so the first is sqrt(1 * 3); log 1 to 16 Hz has edges 1, 2, 4, 8, 16, so the
    // second is sqrt(2 * 4). With explicit crossovers the outer bands take the limits 0.5 and 48,
    // and the middle one sqrt(10 * 20) = 14.14. The peak at index 1 sits at 16^(1/3) = 2.52 Hz
    // instead, a third of the way up the log range.
    const Case cases[] = {
        {"from crossovers",
         [&](fp::EqEngine& e) { return e.configureBands(3, gains, crossovers, 2, 0.5, 48, false, 20); },
         {0.5, 14.142135623730951, 48.0}},
        {"linear", [&](fp::EqEngine& e) { return e.configureLinearLayout(4, gains, 1, 9, false, 20); },
         {std::sqrt(3.0), std::sqrt(15.0), std::sqrt(35.0), std::sqrt(63.0)}},
        {"log", [&](fp::EqEngine& e) { return e.configureLogLayout(4, gains, 1, 16, false, 20); },
         {std::sqrt(2.0), std::sqrt(8.0), std::sqrt(32.0), std::sqrt(128.0)}},
        {"log with a peak",
         [&](fp::EqEngine& e) { return e.configureLogLayout(4, gains, 1, 16, false, 20, peakAtOne); },
         {std::sqrt(2.0), std::cbrt(16.0), std::sqrt(32.0), std::sqrt(128.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i + 1 < c.centres.size(); ++i) {
            SCOPED_TRACE(i);
            auto engine = makeEngine(100.0);
            ASSERT_EQ(c.configure(*engine), Result::Applied);
            // Centres rise with the index, so a ceiling exactly on centre i leaves i + 1 bands
            // running.
            engine->setMaxCutFrequency(c.centres[i]);
            EXPECT_EQ(runningBands(*engine), static_cast<int>(i) + 1);
            // A relative step of 1e-12 is far larger than the engine's tolerance of 2^-48, so the
            // band is dropped; for i = 0 none remain.
            engine->setMaxCutFrequency(c.centres[i] * (1.0 - 1e-12));
            EXPECT_EQ(runningBands(*engine), static_cast<int>(i));
        }
    }
}

TEST(EqEngine, EvenLayoutsPlaceTheirCrossovers)
{
    // The even layouts run the same bank as the explicit layouts with crossovers 3, 5, 7 Hz
    // (linear, 1..9 Hz) and 2, 4, 8 Hz (log, 1..16 Hz).
    const double gains[] = {3.0, -6.0, 9.0, -12.0};
    struct Case { bool log; double fMax; std::vector<double> crossovers; };
    // Linear: (9 - 1) / 4 = 2 Hz per slice. Log: 16^(1/4) = 2, one octave per slice.
    for (const Case& c : {Case{false, 9.0, {3, 5, 7}}, Case{true, 16.0, {2, 4, 8}}}) {
        auto even = makeEngine(100.0);
        auto explicitLayout = makeEngine(100.0);
        const Result result = c.log ? even->configureLogLayout(4, gains, 1, c.fMax, true, 20)
                                    : even->configureLinearLayout(4, gains, 1, c.fMax, true, 20);
        ASSERT_EQ(result, Result::Applied);
        ASSERT_EQ(explicitLayout->configureBands(4, gains, c.crossovers.data(), 3, 1, c.fMax, true, 20),
                  Result::Applied);
        // Comparing curves checks crossovers, gains and cut together without reading them from the
        // engine; steps of 10 % give 56 points below 50 Hz.
        for (double hz = 0.25; hz < 50.0; hz *= 1.1)
            EXPECT_NEAR(even->responseDb(hz), explicitLayout->responseDb(hz), 1e-9) << hz;
    }

    auto engine = makeEngine(100.0);
    EXPECT_EQ(engine->configureLogLayout(4, nullptr, 1, 16, false, 20), Result::Refused);
    // Zero bands are refused, unlike a single band, which is repeated further down.
    EXPECT_EQ(engine->configureLogLayout(0, gains, 1, 16, false, 20), Result::Refused);
    const uint8_t badType[] = {0, 9, 0, 0};
    EXPECT_EQ(engine->configureLinearLayout(4, gains, 1, 16, false, 20, badType), Result::Refused);
    const double badQ[] = {1, 1, 0.1, 1};
    // A Q outside 0.2 to 8 is refused even when no types are passed.
    EXPECT_EQ(engine->configureLinearLayout(4, gains, 1, 16, false, 20, nullptr, badQ), Result::Refused);
    EXPECT_EQ(engine->bandCount(), 0);
    // One band given: the builder repeats it.
    const double one[] = {-6.0};
    EXPECT_EQ(engine->configureLinearLayout(1, one, 1, 16, false, 20), Result::Applied);
    EXPECT_EQ(engine->bandCount(), 2);
    EXPECT_NEAR(engine->process(1.0), linear(-6.0), 1e-12);
}

TEST(EqEngine, CeilingDropsBandsAboveItAndKeepsTheirSlots)
{
    auto engine = makeEngine(400.0);
    const double gains[] = {0.0, 0.0, -20.0};
    const double crossovers[] = {10.0, 28.0};
    const double centres[] = {5.0, 20.0, 40.0};
    ASSERT_EQ(engine->configureBands(3, gains, crossovers, 2, 1, 60, false, 20, nullptr, nullptr, centres),
              Result::Applied);
    EXPECT_LT(engine->responseDb(90.0), -10.0);

    engine->setMaxCutFrequency(30.0);
    EXPECT_EQ(engine->bandCount(), 3); // as requested
    feedNoise(*engine, 400);
    const std::vector<double> running = spectrum(*engine);
    ASSERT_EQ(running.size(), 3u);
    EXPECT_GT(running[0], 0.0);
    EXPECT_GT(running[1], 0.0);
    EXPECT_EQ(running[2], 0.0);
    EXPECT_NEAR(engine->responseDb(90.0), 0.0, 1e-9); // the -20 dB band is gone

    // A ceiling within 2^-48 (relative) below a centre keeps that band.
    engine->setMaxCutFrequency(20.0 * (1.0 - 1e-15));
    EXPECT_EQ(runningBands(*engine), 2);
    // 1e-13 is well outside 2^-48, about 3.6e-15, so the 20 Hz band goes as well.
    engine->setMaxCutFrequency(20.0 * (1.0 - 1e-13));
    EXPECT_EQ(runningBands(*engine), 1);
    engine->setMaxCutFrequency(30.0);
    feedNoise(*engine, 400);
    // Kept for comparison: a republished layout starts its levels at zero, so unchanged non-zero
    // levels show that nothing was republished.
    const std::vector<double> levels = spectrum(*engine);

    // The same ceiling again changes nothing: the levels are not even reset.
    engine->setMaxCutFrequency(30.0);
    EXPECT_EQ(spectrum(*engine), levels);
    // A different ceiling that keeps the bands republishes the layout.
    engine->setMaxCutFrequency(35.0);
    EXPECT_EQ(spectrum(*engine), std::vector<double>(3, 0.0));

    // No ceiling: the full layout returns at once, without a fade.
    engine->setMaxCutFrequency(std::nullopt);
    EXPECT_LT(engine->responseDb(90.0), -10.0);
    EXPECT_EQ(runningBands(*engine), 3);
    EXPECT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);

    // Refused ceilings.
    for (const double bad : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
        engine->setMaxCutFrequency(5.0);
        engine->setMaxCutFrequency(bad);
    }
}

TEST(EqEngine, CeilingLowersTheCutButNeverSwitchesItOn)
{
    auto engine = makeEngine(400.0);
    const double gains[] = {0.0, 0.0};
    const double crossovers[] = {5.0};
    const double centres[] = {2.0, 20.0};
    ASSERT_EQ(engine->configureBands(2, gains, crossovers, 1, 1, 40, true, 20, nullptr, nullptr, centres),
              Result::Applied);
    EXPECT_NEAR(engine->responseDb(40.0), -3.0103, 1e-3);
    // Both centres, 2 and 20 Hz, stay under the ceiling, so the bands remain and what moves is the
    // cut, from 40 down to 30 Hz.
    engine->setMaxCutFrequency(30.0);
    EXPECT_NEAR(engine->responseDb(30.0), -3.0103, 1e-3);
    // 0 switches the cut off, and the 30 Hz ceiling still in force must not bring it back.
    engine->setCutFrequency(0.0);
    EXPECT_NEAR(engine->responseDb(30.0), 0.0, 1e-9);
    engine->setCutFrequency(25.0);
    EXPECT_NEAR(engine->responseDb(25.0), -3.0103, 1e-3);
    engine->setCutFrequency(kNaN);
    EXPECT_NEAR(engine->responseDb(30.0), 0.0, 1e-9);
}

TEST(EqEngine, LayoutFadesInAndLaterLayoutsWaitForTheFade)
{
    const double fs = 1000.0; // 20 ms = 20 samples
    auto engine = makeEngine(fs);
    ASSERT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);
    // The first layout has nothing to fade from and is in force at once, even with a 20 ms
    // crossfade.
    EXPECT_EQ(engine->process(1.0), 1.0);

    ASSERT_EQ(configureFlat(*engine, 4, -6.0), Result::Applied);
    EXPECT_EQ(configureFlat(*engine, 5, -12.0), Result::Deferred);
    // There is a single waiting place: this layout replaces the 5-band one, and the band count
    // already reports it.
    EXPECT_EQ(configureFlat(*engine, 6, -20.0), Result::Deferred);
    EXPECT_EQ(engine->bandCount(), 6);

    const double b = linear(-6.0);
    const double d = linear(-20.0);
    for (int k = 1; k <= 20; ++k) {
        // The first faded sample already carries 1/20 of the new gain: k = 1 gives 0.95 + 0.05 *
        // 0.5012 = 0.9751, and k = 20 gives the new gain alone.
        const double p = std::min(0.05 * k, 1.0);
        ASSERT_NEAR(engine->process(1.0), (1.0 - p) + p * b, 1e-9) << k;
    }
    // The fade to -6 dB has ended; only the last waiting layout follows (-12 dB never runs).
    for (int k = 1; k <= 20; ++k) {
        // The waiting layout starts on the very next sample and fades from the -6 dB just reached:
        // k = 1 gives 0.95 * 0.5012 + 0.05 * 0.1 = 0.4811.
        const double p = std::min(0.05 * k, 1.0);
        ASSERT_NEAR(engine->process(1.0), (1.0 - p) * b + p * d, 1e-9) << k;
    }
    EXPECT_NEAR(engine->process(1.0), d, 1e-12);
    // Applied instead of Deferred: neither a fade nor a waiting layout is left.
    EXPECT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);
}

TEST(EqEngine, PrimedFadeBlendsTwoSettledOutputs)
{
    // With a constant input the new bank starts settled at the old bank's level, so the fade is
    // a straight blend of the two steady outputs, without a transient.
    const double fs = 400.0;
    const double level = 0.6;
    const double oldGains[] = {3.0, -2.0, 5.0, -6.0, 1.0};
    const double newGains[] = {6.0, 6.0, -1.0, 2.0, 4.0};
    const uint8_t oldTypes[] = {0, 1, 0, 2, 0};
    const uint8_t newTypes[] = {0, 0, 3, 0, 1};
    const auto configureOld = [&](fp::EqEngine& e) {
        return e.configureLogLayout(5, oldGains, 0.5, 100, true, 20, oldTypes);
    };
    const auto configureNew = [&](fp::EqEngine& e) {
        return e.configureLogLayout(5, newGains, 0.5, 100, true, 20, newTypes);
    };
    // Runs one layout alone on its own engine for 20 s (8000 samples at 400 Hz), so the value is
    // free of fades and transients.
    const auto settledOutput = [&](const auto& configure) {
        auto reference = makeEngine(fs);
        EXPECT_EQ(configure(*reference), Result::Applied);
        double y = 0.0;
        for (int i = 0; i < 8000; ++i)
            y = reference->process(level);
        return y;
    };
    const double oldSteady = settledOutput(configureOld);
    const double newSteady = settledOutput(configureNew);
    // Without a clear gap between the two outputs, the blend check below would say little about
    // the fade.
    ASSERT_GT(std::fabs(oldSteady - newSteady), 0.1);

    auto engine = makeEngine(fs);
    ASSERT_EQ(configureOld(*engine), Result::Applied);
    for (int i = 0; i < 8000; ++i)
        engine->process(level);
    ASSERT_EQ(configureNew(*engine), Result::Applied);
    // Two samples beyond the 8 of the fade check that the output then stays at the new level.
    for (int k = 1; k <= 10; ++k) {
        const double p = std::min(k / 8.0, 1.0); // 20 ms at 400 Hz
        ASSERT_NEAR(engine->process(level), (1.0 - p) * oldSteady + p * newSteady, 1e-9) << k;
    }
}

TEST(EqEngine, FadeLengthFollowsTheRunningSetsRate)
{
    auto engine = makeEngine(400.0);
    ASSERT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);
    ASSERT_EQ(configureFlat(*engine, 3, -6.0, 20.0), Result::Applied);
    int samples = 0;
    // The count rises for each output that has not yet reached -6 dB; the limit of 100 ends the
    // loop if the fade never finishes.
    while (std::fabs(engine->process(1.0) - linear(-6.0)) > 1e-12 && samples < 100)
        ++samples;
    EXPECT_EQ(samples, 7); // 20 ms at 400 Hz: the 8th sample completes the fade
}

TEST(EqEngine, GainsDuringAFadeReachOnlyTheIncomingSet)
{
    const double fs = 1000.0;
    auto engine = makeEngine(fs);
    ASSERT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);
    ASSERT_EQ(configureFlat(*engine, 3, -6.0), Result::Applied);
    const double gains[] = {-12.0, -12.0, -12.0};
    EXPECT_EQ(engine->setGains(gains, 3), Result::Applied);
    for (int k = 1; k < 20; ++k) {
        const double p = 0.05 * k;
        // Solves output = (1 - p) * 1 + p * incoming for the incoming set. At p = 0.5 an output of
        // 0.7506 gives 0.5012, which is -6 dB.
        const double incoming = (engine->process(1.0) - (1.0 - p)) / p; // the old set stays at 1
        // New gains need not take hold at once, so the incoming set may sit anywhere between -6
        // and -12 dB during the fade.
        ASSERT_LT(incoming, linear(-6.0) + 1e-12) << k;
        ASSERT_GT(incoming, linear(-12.0) - 1e-12) << k;
    }
    for (int i = 0; i < 200; ++i)
        engine->process(1.0);
    EXPECT_NEAR(engine->process(1.0), linear(-12.0), 1e-12);

    // Gains for a waiting layout land in that layout.
    ASSERT_EQ(configureFlat(*engine, 3, 0.0), Result::Applied);
    ASSERT_EQ(configureFlat(*engine, 3, 6.0), Result::Deferred);
    const double waiting[] = {-3.0, -3.0, -3.0};
    EXPECT_EQ(engine->setGains(waiting, 3), Result::Deferred);
    // 100 samples cover both fades of 20 samples; ending at -3 dB shows that the +6 dB was
    // overwritten while waiting.
    for (int i = 0; i < 100; ++i)
        engine->process(1.0);
    EXPECT_NEAR(engine->process(1.0), linear(-3.0), 1e-12);

    // Wrong count, non-finite values or no layout: refused.
    EXPECT_EQ(engine->setGains(waiting, 2), Result::Refused);
    const double bad[] = {0.0, kNaN, 0.0};
    EXPECT_EQ(engine->setGains(bad, 3), Result::Refused);
    EXPECT_EQ(engine->setGains(nullptr, 3), Result::Refused);
    EXPECT_NEAR(engine->process(1.0), linear(-3.0), 1e-12);
    auto empty = makeEngine(fs);
    EXPECT_EQ(empty->setGains(waiting, 3), Result::Refused);
}

TEST(EqEngine, AnEngineThatNeverProcessesFollowsTheLatestLayout)
{
    // The editor's engines: crossfade 0 and no processing, so the second layout's fade never
    // ends and every later one waits; the count and the response still follow the latest.
    auto editor = makeEngine(400.0);
    const double layouts[][4] = {{0, 0, 0, 0}, {6, -3, 0, 2}, {-9, 4, 4, -1}, {1, 1, -12, 5}};
    const Result expected[] = {Result::Applied, Result::Applied, Result::Deferred, Result::Deferred};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const int bands = 2 + (n % 3);
        EXPECT_EQ(editor->configureLogLayout(bands, layouts[n], 0.5, 60, n % 2 == 0, 0.0), expected[n]);
        EXPECT_EQ(editor->bandCount(), bands);
        // The reference sees this layout alone, with no fade or waiting behind it.
        auto reference = makeEngine(400.0);
        ASSERT_EQ(reference->configureLogLayout(bands, layouts[n], 0.5, 60, n % 2 == 0, 0.0), Result::Applied);
        for (const double hz : {0.0, 0.7, 3.0, 11.0, 45.0, 150.0})
            EXPECT_NEAR(editor->responseDb(hz), reference->responseDb(hz), 1e-12) << hz;
    }
}

TEST(EqEngine, InvalidSampleRatesCountAsOneHundredHertz)
{
    for (const double rate : {0.0, -5.0, kNaN}) {
        auto engine = makeEngine(1000.0);
        // Replaces the valid 1000 Hz, so the expectations below need the bad rate turned into 100
        // Hz, not ignored.
        engine->setSampleRate(rate);
        const double gains[] = {0.0, 0.0};
        ASSERT_EQ(engine->configureLogLayout(2, gains, 1, 20, true, 20), Result::Applied);
        EXPECT_NEAR(engine->responseDb(20.0), -3.0103, 1e-3) << rate;
        // 49.99995 is 0.4999995 * 100, the point where the curve stops. At 1000 Hz the query at
        // 300 Hz would lie below Nyquist and read a much deeper cut.
        EXPECT_EQ(engine->responseDb(300.0), engine->responseDb(49.99995)) << rate;
        // Guards the line above: a curve flat near Nyquist would make it pass by accident.
        EXPECT_NE(engine->responseDb(300.0), engine->responseDb(45.0)) << rate;
    }
}

TEST(EqEngine, SpectrumShowsBandLevelsOfTheCurrentLayoutOnly)
{
    auto engine = makeEngine(1000.0);
    EXPECT_TRUE(spectrum(*engine).empty());

    const double gains[] = {-6.0, 0.0};
    ASSERT_EQ(engine->configureLogLayout(2, gains, 1, 40, false, 20), Result::Applied);
    // A constant input lives in the lowest slice: its RMS level is the band's gain.
    for (int i = 0; i < 4000; ++i)
        engine->process(1.0);
    std::vector<double> levels = spectrum(*engine);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], linear(-6.0), 1e-6);
    // The upper band has the higher gain yet reads 0, because levels measure the signal in the
    // slice, not the gain.
    EXPECT_NEAR(levels[1], 0.0, 1e-6);

    // A new layout: zeros for its count until the fade has ended and its levels are published.
    ASSERT_EQ(configureFlat(*engine, 5, 0.0), Result::Applied);
    int samples = 0;
    for (; samples < 100; ++samples) {
        // Levels are read before each process call, so the counter holds the samples already
        // processed. Twenty belong to the fade at 1000 Hz, and up to 4 more may pass before levels
        // are published.
        levels = spectrum(*engine);
        ASSERT_EQ(levels.size(), 5u);
        if (levels[0] > 0.0)
            break;
        engine->process(1.0);
    }
    EXPECT_GE(samples, 20);
    EXPECT_LE(samples, 24);

    // A reset after a rate change starts the levels over.
    engine->setSampleRate(400.0);
    engine->resetState();
    EXPECT_EQ(spectrum(*engine), std::vector<double>(5, 0.0));
}

TEST(EqEngine, BypassFollowsTheOwnersFlagAcrossLayouts)
{
    auto engine = makeEngine(1000.0);
    engine->setBypass(true); // no set yet: nothing to switch
    ASSERT_EQ(configureFlat(*engine, 3, -12.0), Result::Applied);
    EXPECT_NEAR(engine->process(1.0), linear(-12.0), 1e-12);
    // The earlier flag was not kept, as the -12 dB output shows, so the owner passes it again now
    // that a set is running. It comes before the reset, and the first sample after that must be
    // the input, bit for bit.
    engine->setBypass(true);
    engine->resetState();
    EXPECT_EQ(engine->process(0.4), 0.4);
}

} // namespace
