#pragma once

// Spin box values in whole slider units: rounded half away from zero, and held at the ends of
// int where a wide range at many decimals passes them, since a plain conversion would wrap the
// slider's range around. Not a number gives 0.

#include <climits>
#include <cmath>

inline int roundToSliderUnits(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}
