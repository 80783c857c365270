#pragma once

// A fixed-capacity history of the newest values, which tells what each push pushed out. For the
// real-time thread: the storage lives in the object, so nothing allocates.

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

private:
    std::array<double, Capacity> values_{};
    std::size_t length_ = Capacity;
    std::size_t size_ = 0;
    std::size_t next_ = 0;
};

} // namespace fp
