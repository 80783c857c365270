/*
 * Compares the dB curve the engine reports with known answers: zero where there is nothing to
 * evaluate, band gains at chosen frequencies, the slope of the cut and the behaviour at Nyquist.
 * An engine gets its rate first, then a layout, and can then be asked for its response without
 * processing a sample. The last test pushes sines through process and checks that the measured
 * gain equals the reported one.
 */
#include "runtime/eq/eq_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using Result = fp::EqEngine::ConfigureResult;

std::unique_ptr<fp::EqEngine> makeResponseEngine(double fs)
{
    auto engine = std::make_unique<fp::EqEngine>();
    engine->setSampleRate(fs);
    return engine;
}

TEST(EqEngineResponse, NothingToEvaluateGivesZero)
{
    auto engine = std::make_unique<fp::EqEngine>();
    EXPECT_EQ(engine->responseDb(10.0), 0.0);
    engine->setSampleRate(400.0);
    EXPECT_EQ(engine->responseDb(10.0), 0.0);
    // Every band above the ceiling.
    const double gains[] = {-6.0, -6.0};
    ASSERT_EQ(engine->configureLogLayout(2, gains, 1, 40, false, 20), Result::Applied);
    // The log layout puts the two centres near 2.5 and 15.9 Hz, so a 0.5 Hz ceiling drops both and
    // their -6 dB gains must no longer count.
    engine->setMaxCutFrequency(0.5);
    EXPECT_EQ(engine->responseDb(10.0), 0.0);
}

TEST(EqEngineResponse, SplitLayouts)
{
    auto flat = makeResponseEngine(400.0);
    const double zeros[8] = {};
    ASSERT_EQ(flat->configureLogLayout(8, zeros, 0.5, 120, false, 20), Result::Applied);
    // The sweep includes 0 Hz, a negative value and 1e6 Hz; these too must give exactly 0, with no
    // rounding residue from summing eight slices.
    for (const double hz : {0.0, 0.01, 0.5, 3.0, 17.0, 60.0, 150.0, 199.0, 1e6, -40.0})
        EXPECT_EQ(flat->responseDb(hz), 0.0) << hz;

    // Two bands 0 / -12 dB: 0 dB far below the crossover, -12 dB far above (where the delay
    // compensation's prediction no longer lifts the low slice: towards Nyquist).
    auto shelf = makeResponseEngine(100.0);
    const double twoGains[] = {0.0, -12.0};
    const double crossover[] = {4.0};
    ASSERT_EQ(shelf->configureBands(2, twoGains, crossover, 1, 0.5, 25, false, 20), Result::Applied);
    EXPECT_NEAR(shelf->responseDb(0.02), 0.0, 0.01);
    EXPECT_NEAR(shelf->responseDb(49.9), -12.0, 0.05);

    // 0 Hz gives the static gain: the lowest band's.
    auto steps = makeResponseEngine(400.0);
    const double stepGains[] = {-6.0, 3.0, 1.0};
    ASSERT_EQ(steps->configureLogLayout(3, stepGains, 1, 50, true, 20), Result::Applied);
    EXPECT_NEAR(steps->responseDb(0.0), -6.0, 1e-12);
}

TEST(EqEngineResponse, PeakReachesItsGainAtItsCentre)
{
    auto engine = makeResponseEngine(400.0);
    const double gains[] = {0.0, 6.0, 0.0};
    const uint8_t types[] = {0, 1, 0};
    const double q[] = {0.707, 1.0, 0.707};
    const double crossovers[] = {5.0, 20.0};
    const double centres[] = {2.0, 10.0, 40.0};
    ASSERT_EQ(engine->configureBands(3, gains, crossovers, 2, 1, 80, false, 20, types, q, centres), Result::Applied);
    EXPECT_NEAR(engine->responseDb(10.0), 6.0, 1e-12);
    // Lower readings 1 Hz to either side show that the 6 dB is the top of a peak and not a shelf.
    EXPECT_LT(engine->responseDb(9.0), 6.0);
    EXPECT_LT(engine->responseDb(11.0), 6.0);
    EXPECT_NEAR(engine->responseDb(0.01), 0.0, 1e-3);

    // A gains-only change shows in the very next call.
    const double lower[] = {0.0, 3.0, 0.0};
    ASSERT_EQ(engine->setGains(lower, 3), Result::Applied);
    EXPECT_NEAR(engine->responseDb(10.0), 3.0, 1e-12);
}

TEST(EqEngineResponse, CutIsMinusThreeDecibelsAtItsFrequencyAndFallsTwelvePerOctave)
{
    auto engine = makeResponseEngine(40000.0); // far from Nyquist, where the bilinear axis is straight
    const double zeros[] = {0.0, 0.0, 0.0};
    ASSERT_EQ(engine->configureLogLayout(3, zeros, 1, 20, true, 20), Result::Applied);
    EXPECT_NEAR(engine->responseDb(1.0), 0.0, 1e-3);
    // The cut sits at the layout's upper limit of 20 Hz, and 20 * log10(1 / sqrt(2)) = -3.0103.
    EXPECT_NEAR(engine->responseDb(20.0), -3.0103, 1e-3);
    // A second-order slope divides the amplitude by 4 per octave, and 20 * log10(4) = 12.04 dB.
    // Starting two octaves above the cut leaves little of the bend near 20 Hz, and the 0.02 dB
    // tolerance covers the rest.
    EXPECT_NEAR(engine->responseDb(80.0) - engine->responseDb(160.0), 12.04, 0.02);
    EXPECT_NEAR(engine->responseDb(160.0) - engine->responseDb(320.0), 12.04, 0.02);
}

TEST(EqEngineResponse, AboveNyquistGivesTheValueJustBelowIt)
{
    auto engine = makeResponseEngine(400.0);
    const double gains[] = {0.0, 3.0, -4.0, 2.0};
    const uint8_t types[] = {0, 3, 0, 1};
    ASSERT_EQ(engine->configureLogLayout(4, gains, 1, 150, true, 20, types), Result::Applied);
    // Requests are held at 0.4999995 * 400 = 199.9998 Hz. Higher ones, and negative ones by their
    // magnitude, must land on that same point, hence the exact comparisons.
    const double edge = engine->responseDb(0.4999995 * 400.0);
    EXPECT_EQ(engine->responseDb(200.0), edge);
    EXPECT_EQ(engine->responseDb(5000.0), edge);
    EXPECT_EQ(engine->responseDb(-5000.0), edge);
}

// Amplitude of the steady-state output at hz, from whole periods after every transient decayed.
double measuredGainDb(fp::EqEngine& engine, double hz, double fs)
{
    const int settle = static_cast<int>(30.0 * fs);
    const int window = static_cast<int>(10.0 * fs); // whole periods for multiples of 0.1 Hz
    const double step = 2.0 * std::numbers::pi * hz / fs;
    for (int n = 0; n < settle; ++n)
        engine.process(std::sin(step * n));
    double re = 0.0;
    double im = 0.0;
    for (int n = settle; n < settle + window; ++n) {
        const double y = engine.process(std::sin(step * n));
        // Correlating with both sine and cosine makes the result independent of the filter's phase
        // shift. An output of 0.5 * sin gives im = 0.25 * window and re = 0, so the amplitude is 2
        // * 0.25 = 0.5, or -6.02 dB for the unit input.
        re += y * std::cos(step * n);
        im += y * std::sin(step * n);
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / window);
}

TEST(EqEngineResponse, MatchesTheMeasuredGainOfProcessing)
{
    const double fs = 400.0;
    const double gains[] = {4.0, -3.0, 6.0, -8.0, 2.0, 5.0, -6.0, 3.0};
    const uint8_t types[] = {0, 1, 0, 2, 0, 6, 3, 0};
    const double q[] = {0.707, 2.0, 0.707, 0.9, 0.707, 1.5, 0.7, 0.707};
    for (const bool scalar : {false, true}) {
        for (const double hz : {0.3, 1.0, 2.5, 6.0, 12.0, 23.0, 48.0, 90.0, 150.0}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, scalar " << scalar);
            // A new engine per frequency keeps the previous sine's filter state out of the
            // measurement.
            auto engine = makeResponseEngine(fs);
            engine->setVectorPathAllowed(!scalar);
            ASSERT_EQ(engine->configureLogLayout(8, gains, 0.5, 120, true, 20, types, q), Result::Applied);
            const double predicted = engine->responseDb(hz);
            // The closed form is exact for the settled filters: far inside the 0.05 dB required.
            EXPECT_NEAR(measuredGainDb(*engine, hz, fs), predicted, 1e-6);
        }
    }
}

} // namespace
