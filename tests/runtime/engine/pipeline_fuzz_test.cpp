// A seeded random search for a single bad game update that the input path and the force
// pipeline let through to the wheel (the fuzzer in fuzz/ runs the same judgement by hand, for
// longer). Set VANTOREL_BAD_FRAME_CASES to run more cases than the quick default.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <random>

#include "runtime/engine/bad_frame_case.h"

namespace {

using namespace gamechain;

// Anything a broken or hostile writer may leave in a double.
double badValue(std::mt19937_64& rng)
{
    const double sign = rng() % 2 == 0 ? 1.0 : -1.0;
    std::uniform_real_distribution<double> exponent;
    switch (rng() % 6) {
    case 0: // huge
        return sign * std::pow(10.0, exponent(rng) * 308.0);
    case 1: // around the values a car has, so plausible but wrong
        return sign * std::pow(10.0, -3.0 + exponent(rng) * 6.5);
    case 2:
        return std::numeric_limits<double>::quiet_NaN();
    case 3:
        return sign * std::numeric_limits<double>::infinity();
    case 4: {
        const std::array<double, 6> edges = {3.4028234e38, 1.0e-310, 1.1754944e-38, 4.0000001, 2.0000001, -0.0};
        return sign * edges[rng() % edges.size()];
    }
    default:
        return 0.0;
    }
}

int caseCount()
{
    const char* text = std::getenv("VANTOREL_BAD_FRAME_CASES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 240;
}

TEST(BadGameFrame, NeverReachesTheWheelAndSettlesWithinOneSmoothingWindow)
{
    std::mt19937_64 rng(0x16'0016);
    References references;
    const int rates[] = {100, 200, 400};
    const std::size_t fieldCount = updateFields().size();
    int harmed = 0;
    for (int n = caseCount(); n > 0; --n) {
        BadFrameCase c;
        c.run.rateHz = rates[rng() % 3];
        c.run.frames = c.run.rateHz * 3;
        c.run.road = rng() % 2 == 0 ? Road::Live : Road::Recorded;
        c.run.scene = kScenes[rng() % std::size(kScenes)];
        c.run.slipCue = rng() % 2 == 0;
        // After the learning of the first seconds, with room for a window behind it.
        c.at = c.run.rateHz * 2 + static_cast<int>(rng() % static_cast<uint64_t>(c.run.rateHz / 2));
        for (uint64_t k = 1 + rng() % 3; k > 0; --k)
            c.corruptions.push_back({static_cast<std::size_t>(rng() % fieldCount), badValue(rng)});
        const std::string harm = badFrameHarm(c, references);
        if (!harm.empty() && ++harmed <= 10)
            ADD_FAILURE() << harm;
    }
    EXPECT_EQ(harmed, 0);
}

} // namespace
