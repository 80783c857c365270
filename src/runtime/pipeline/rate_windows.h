#pragma once

// Sample counts of the fixed durations the pipeline measures in, for one sample period. The
// limits are the counts at 2.5 ms, so a record is valid for periods from 2.5 ms upward.

#include <cstdint>
#include <optional>

namespace fp {

enum class SampleRounding : int
{
    Nearest = 0, // halves away from zero
    Up = 1,
};

struct RateWindows
{
    double periodS = 0.0;
    uint64_t window5000 = 0;    // nearest, at most 2000
    uint64_t window2000 = 0;    // up
    uint64_t window1000 = 0;    // up
    uint64_t window100 = 0;     // nearest
    uint64_t halfWindow100 = 0; // window100 / 2
    uint64_t window200Up = 0;   // up
    uint64_t window4000 = 0;    // nearest
    uint64_t window50 = 0;      // nearest, at most 20
    uint64_t window100b = 0;    // nearest
    uint64_t window90 = 0;      // nearest, at most 36
    uint64_t window200 = 0;     // nearest, at most 80
    uint64_t window30 = 0;      // nearest
    uint64_t window100c = 0;    // nearest
    bool valid = false;
};

// Samples in durationMs at periodS seconds; nothing for a negative duration, a bad period or
// rounding mode, or a count outside [0, 2^64).
std::optional<uint64_t> durationToSamples(int64_t durationMs, double periodS, SampleRounding rounding);

// Nothing when the period is unusable; otherwise the counts (each at least 1 except
// halfWindow100), or a record with valid false and every count 0 when a limit is exceeded.
std::optional<RateWindows> rateWindowsFor(double periodS);

} // namespace fp
