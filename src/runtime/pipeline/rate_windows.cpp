/*
 * Turns fixed durations in milliseconds into sample counts for one sample period. The period is
 * checked first, then durations are divided by it and rounded, and the counts are gathered into
 * one record. A record over a limit comes back with its period but no counts.
 */
#include "runtime/pipeline/rate_windows.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr uint64_t kMaxWindow5000 = 2000;
constexpr uint64_t kMaxWindow50 = 20;
constexpr uint64_t kMaxWindow90 = 36;
constexpr uint64_t kMaxWindow200 = 80;

bool periodUsable(double periodS)
{
    // The reciprocals are tested too: a period of 1e-310 s is positive and finite, yet 1 / period
    // overflows to infinity.
    const double periodMs = periodS * 1000.0;
    return std::isfinite(periodS) && periodS > 0.0 && std::isfinite(periodMs) && periodMs > 0.0
        && std::isfinite(1.0 / periodS) && std::isfinite(1.0 / periodMs);
}

} // namespace

std::optional<uint64_t> durationToSamples(int64_t durationMs, double periodS, SampleRounding rounding)
{
    if (durationMs < 0 || !periodUsable(periodS))
        return std::nullopt;
    const double v = static_cast<double>(durationMs) / (periodS * 1000.0);
    double count = 0.0;
    switch (rounding) {
    case SampleRounding::Nearest:
        count = std::round(v);
        break;
    case SampleRounding::Up:
        count = std::ceil(v);
        break;
    default:
        return std::nullopt;
    }
    // Converting a double outside the range of uint64_t is undefined, so the bound, 2^64, is
    // tested before the cast.
    if (!std::isfinite(count) || count < 0.0 || count >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<uint64_t>(count);
}

std::optional<RateWindows> rateWindowsFor(double periodS)
{
    if (!periodUsable(periodS))
        return std::nullopt;
    RateWindows invalid;
    invalid.periodS = periodS;

    const auto w5000 = durationToSamples(5000, periodS, SampleRounding::Nearest);
    if (!w5000 || *w5000 > kMaxWindow5000)
        return invalid;

    RateWindows w;
    w.periodS = periodS;
    w.window5000 = std::max<uint64_t>(*w5000, 1);
    bool ok = true;
    auto count = [&](int64_t ms, SampleRounding rounding) -> uint64_t {
        const auto n = durationToSamples(ms, periodS, rounding);
        if (!n)
            ok = false;
        // A long period can round to no samples: 30 ms at 0.1 s is 0.3, which Nearest makes 0 and
        // this raises to 1.
        return n ? std::max<uint64_t>(*n, 1) : 0;
    };
    // Up makes the window span at least its duration: at 3 ms, 1000 ms is 333.3 samples, so 334
    // where Nearest gives 333.
    w.window2000 = count(2000, SampleRounding::Up);
    w.window1000 = count(1000, SampleRounding::Up);
    w.window200Up = count(200, SampleRounding::Up);
    w.window100 = count(100, SampleRounding::Nearest);
    w.window4000 = count(4000, SampleRounding::Nearest);
    w.window50 = count(50, SampleRounding::Nearest);
    w.window100b = count(100, SampleRounding::Nearest);
    w.window90 = count(90, SampleRounding::Nearest);
    w.window200 = count(200, SampleRounding::Nearest);
    w.window30 = count(30, SampleRounding::Nearest);
    w.window100c = count(100, SampleRounding::Nearest);
    if (!ok || w.window90 > kMaxWindow90 || w.window50 > kMaxWindow50 || w.window200 > kMaxWindow200)
        return invalid;
    w.halfWindow100 = w.window100 / 2;
    w.valid = true;
    return w;
}

} // namespace fp
