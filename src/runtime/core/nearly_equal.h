#pragma once

#include <algorithm>
#include <cmath>

namespace fp {

// Equality of settings values that went through text or arithmetic: within 2^-48 relative to
// max(1, |a|, |b|). Never true for NaN or infinite values.
inline bool nearlyEqual(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    constexpr double kTolerance = 3.552713678800501e-15; // 2^-48
    return std::fabs(a - b) <= std::max({1.0, std::fabs(a), std::fabs(b)}) * kTolerance;
}

} // namespace fp
