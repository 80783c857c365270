#pragma once

// The median of the newest `length` values, read on every frame: the learner's short windows
// (yaw acceleration, grip ratio). The window is kept sorted as it slides: a push finds the
// oldest value by a binary search, puts the new one in its place and moves it along to where it
// belongs, so only the values between the two move, and the median is a read. Fixed storage:
// nothing allocates. Callers pass finite values only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "runtime/pipeline/rolling_history.h"
#include "runtime/pipeline/sorted_search.h"

namespace fp {

template <std::size_t Capacity>
class SlidingMedian
{
public:
    // The number of newest values the median covers, 1..Capacity; clears the window.
    void setLength(std::size_t length) { arrival_.setLength(length); }
    std::size_t length() const { return arrival_.length(); }

    void clear() { arrival_.clear(); }

    void push(double value)
    {
        double* const sorted = sorted_.data();
        std::size_t at = arrival_.size();
        const std::optional<double> departed = arrival_.push(value);
        const std::size_t size = arrival_.size();
        // The new value takes the departed one's place, then moves to where it belongs.
        if (departed)
            at = static_cast<std::size_t>(sortedLowerBound(sorted, sorted + size, *departed) - sorted);
        while (at > 0 && value < sorted[at - 1]) {
            sorted[at] = sorted[at - 1];
            --at;
        }
        while (at + 1 < size && !(value < sorted[at + 1])) {
            sorted[at] = sorted[at + 1];
            ++at;
        }
        sorted[at] = value;
    }

    std::size_t size() const { return arrival_.size(); }
    bool empty() const { return arrival_.empty(); }

    // The median of the values held (the mean of the middle two for an even number); 0 when
    // empty.
    double median() const
    {
        const std::size_t size = arrival_.size();
        if (size == 0)
            return 0.0;
        const std::size_t mid = size / 2;
        return size % 2 == 1 ? sorted_[mid] : 0.5 * (sorted_[mid] + sorted_[mid - 1]);
    }

    // The upper of the middle two for an even number; 0 when empty.
    double upperMiddle() const { return arrival_.empty() ? 0.0 : sorted_[arrival_.size() / 2]; }

private:
    RollingHistory<Capacity> arrival_;      // in arrival order
    std::array<double, Capacity> sorted_{}; // the same values, ascending
};

} // namespace fp
