#pragma once

// The median of the newest `length` values, read on every frame: the learner's short windows
// (yaw acceleration, grip ratio). The window is kept sorted as it slides: a push finds the
// oldest value by a binary search, puts the new one in its place and moves it along to where it
// belongs, so only the values between the two move, and the median is a read. Fixed storage:
// nothing allocates. Callers pass finite values only.

#include <algorithm>
#include <array>
#include <cstddef>

#include "runtime/pipeline/sorted_search.h"

namespace fp {

template <std::size_t Capacity>
class SlidingMedian
{
public:
    // The number of newest values the median covers, 1..Capacity; clears the window.
    void setLength(std::size_t length)
    {
        length_ = std::clamp<std::size_t>(length, 1, Capacity);
        clear();
    }
    std::size_t length() const { return length_; }

    void clear()
    {
        size_ = 0;
        next_ = 0;
    }

    void push(double value)
    {
        double* const sorted = sorted_.data();
        std::size_t at = size_;
        if (size_ == length_) {
            // The new value takes the oldest one's place, then moves to where it belongs.
            at = static_cast<std::size_t>(sortedLowerBound(sorted, sorted + size_, arrival_[next_]) - sorted);
        } else {
            ++size_;
        }
        while (at > 0 && value < sorted[at - 1]) {
            sorted[at] = sorted[at - 1];
            --at;
        }
        while (at + 1 < size_ && !(value < sorted[at + 1])) {
            sorted[at] = sorted[at + 1];
            ++at;
        }
        sorted[at] = value;
        arrival_[next_] = value;
        next_ = next_ + 1 == length_ ? 0 : next_ + 1;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The median of the values held (the mean of the middle two for an even number); 0 when
    // empty.
    double median() const
    {
        if (size_ == 0)
            return 0.0;
        const std::size_t mid = size_ / 2;
        return size_ % 2 == 1 ? sorted_[mid] : 0.5 * (sorted_[mid] + sorted_[mid - 1]);
    }

private:
    std::array<double, Capacity> arrival_{}; // in arrival order, next_ is the oldest once full
    std::array<double, Capacity> sorted_{};  // the same values, ascending
    std::size_t length_ = Capacity;
    std::size_t size_ = 0;
    std::size_t next_ = 0;
};

} // namespace fp
