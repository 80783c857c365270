#pragma once

// Numbers many tests spell the same way: steady-clock spans in nanoseconds, the unit of the
// engine's and the views' time stamps, and a quiet NaN for hostile input.

#include <cstdint>
#include <limits>

inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kS = 1'000'000'000;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
