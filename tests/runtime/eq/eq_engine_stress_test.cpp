// The runtime's engine is configured and run by the math thread while the UI thread draws its
// curve and its band levels. Run under the tsan preset to check the hand-over between them.

#include "runtime/eq/eq_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using Result = fp::EqEngine::ConfigureResult;

// Exact values can't be checked, since the interleaving differs from run to run. The test asks for
// what must hold at any moment: finite output, non-negative levels, a level count within the limit
// and a curve no lower than -180 dB.
TEST(EqEngineStress, MathThreadChangesLayoutsWhileTheUiReadsCurveAndLevels)
{
    auto engine = std::make_unique<fp::EqEngine>();
    engine->setSampleRate(400.0);
    std::atomic<bool> done{false};
    std::atomic<int> badValues{0};
    std::atomic<uint64_t> uiReads{0};

    std::thread ui([&] {
        std::vector<double> levels;
        levels.reserve(fp::kEqMaxBands);
        while (!done.load(std::memory_order_acquire)) {
            engine->readSpectrum(levels);
            if (levels.size() > static_cast<std::size_t>(fp::kEqMaxBands))
                badValues.fetch_add(1);
            for (const double level : levels) {
                if (!std::isfinite(level) || level < 0.0)
                    badValues.fetch_add(1);
            }
            // The sweep ends at 237.5 Hz, past Nyquist for both rates used below (100 and 200 Hz).
            for (double hz = 0.0; hz < 250.0; hz += 12.5) {
                const double db = engine->responseDb(hz);
                if (!std::isfinite(db) || db < -180.0001)
                    badValues.fetch_add(1);
            }
            uiReads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The fixed seed repeats the same sequence of operations, though not the same timing.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> bandsDist(2, 16);
    std::uniform_int_distribution<int> opDist(0, 8);
    double gains[fp::kEqMaxBands];
    uint8_t types[fp::kEqMaxBands];
    int accepted = 0;
    // At least 600 rounds, and on until the UI thread has read a fair number of times alongside.
    for (int round = 0; round < 600 || (uiReads.load(std::memory_order_relaxed) < 300 && round < 1000000); ++round) {
        const int bands = bandsDist(rng);
        // Filling the arrays to the limit covers whichever band count a call uses.
        for (int i = 0; i < fp::kEqMaxBands; ++i) {
            gains[i] = -24.0 + 48.0 * unit(rng);
            types[i] = static_cast<uint8_t>(rng() % 7);
        }
        switch (opDist(rng)) {
        case 0:
        case 1:
            accepted += engine->configureLogLayout(bands, gains, 0.5, 150.0, unit(rng) < 0.5, 20.0, types)
                        != Result::Refused;
            break;
        case 2:
            accepted += engine->configureLinearLayout(bands, gains, 1.0, 120.0, unit(rng) < 0.5, 20.0)
                        != Result::Refused;
            break;
        case 3:
            // Before a layout is accepted the count is 0; the result is ignored because a refusal
            // is fine here.
            engine->setGains(gains, engine->bandCount());
            break;
        case 4:
            engine->setMaxCutFrequency(unit(rng) < 0.3 ? std::nullopt : std::optional<double>(5.0 + 150.0 * unit(rng)));
            break;
        case 5:
            engine->setCutFrequency(unit(rng) < 0.3 ? 0.0 : 10.0 + 100.0 * unit(rng));
            break;
        case 6:
            engine->setSampleRate((rng() % 2 == 0) ? 200.0 : 400.0);
            engine->resetState();
            break;
        // Draws 7 and 8 change nothing, so samples run on and a fade can progress undisturbed.
        default:
            break;
        }
        const bool bypass = unit(rng) < 0.1;
        // A 20 ms fade takes 8 samples at 400 Hz and 4 at 200 Hz, well within these 100.
        for (int n = 0; n < 100; ++n) {
            engine->setBypass(bypass);
            const double y = engine->process(std::sin(0.05 * n) + 0.3 * (unit(rng) - 0.5));
            if (!std::isfinite(y))
                badValues.fetch_add(1);
        }
    }
    // The release store pairs with the acquire load in the UI loop. The join has to come before
    // the locals captured by reference go away, and a fatal assertion placed above it would return
    // with a joinable thread, which terminates the program.
    done.store(true, std::memory_order_release);
    ui.join();

    EXPECT_GT(accepted, 0);
    EXPECT_EQ(badValues.load(), 0);
}

} // namespace
