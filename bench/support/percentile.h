#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace benchsupport {

// The nearest-rank percentile (fraction 0.5 is the median, 1.0 the maximum); 0 for no values.
template <typename T>
double percentile(std::vector<T> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    const std::size_t index = rank == 0 ? 0 : rank - 1;
    return static_cast<double>(values[std::min(index, values.size() - 1)]);
}

// The same for nanosecond samples, in microseconds.
template <typename T>
double percentileUs(std::vector<T> nanoseconds, double fraction)
{
    return percentile(std::move(nanoseconds), fraction) * 1e-3;
}

} // namespace benchsupport
