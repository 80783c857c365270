#pragma once

// A fixed-capacity history of the newest values with a median over any number of the newest
// ones. For the real-time thread: the storage and the sorting scratch live in the object, so
// nothing allocates; a median costs one copy and one selection.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace fp {

template <std::size_t Capacity>
class RollingHistory
{
public:
    // The number of values kept, 1..Capacity; clears the history.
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

    // The value that made room for it, when the history was full.
    std::optional<double> push(double value)
    {
        std::optional<double> departed;
        if (size_ == length_)
            departed = values_[next_];
        else
            ++size_;
        values_[next_] = value;
        next_ = next_ + 1 == length_ ? 0 : next_ + 1;
        return departed;
    }

    // The values in storage order: the oldest is not first once the history has wrapped.
    const double* data() const { return values_.data(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Median of the newest min(count, size) values (the mean of the middle two for an even
    // number); 0 when empty.
    double median(std::size_t count) const
    {
        const std::size_t n = std::min(count, size_);
        if (n == 0)
            return 0.0;
        // The newest n values end just before next_ and may wrap around the end of the ring.
        const std::size_t recent = std::min(n, next_);
        std::copy(values_.begin() + static_cast<std::ptrdiff_t>(next_ - recent),
                  values_.begin() + static_cast<std::ptrdiff_t>(next_), scratch_.begin());
        std::copy(values_.begin() + static_cast<std::ptrdiff_t>(length_ - (n - recent)),
                  values_.begin() + static_cast<std::ptrdiff_t>(length_),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(recent));
        const auto begin = scratch_.begin();
        const auto mid = begin + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(begin, mid, begin + static_cast<std::ptrdiff_t>(n));
        if (n % 2 == 1)
            return *mid;
        return 0.5 * (*mid + *std::max_element(begin, mid));
    }

private:
    std::array<double, Capacity> values_{};
    mutable std::array<double, Capacity> scratch_{};
    std::size_t length_ = Capacity;
    std::size_t size_ = 0;
    std::size_t next_ = 0;
};

} // namespace fp
