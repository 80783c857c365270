#pragma once

// A long history of the newest values (up to Capacity) whose median is read now and then: the
// learner's 5-second histories, whose medians are refreshed every 100 ms. A sorted copy is kept
// up to date at each refresh by merging in the values that arrived and taking out the ones that
// left since the last one, so a refresh costs a few binary searches and block copies instead of
// a selection over the whole history. Fixed storage: nothing allocates. Non-finite values are
// not taken.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace fp {

template <std::size_t Capacity>
class MedianHistory
{
public:
    // More arrivals than this between two refreshes make the next one sort from scratch.
    static constexpr std::size_t kMaxPending = 64;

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
        sortedSize_ = 0;
        added_ = 0;
        removed_ = 0;
        rebuild_ = false;
    }

    void push(double value)
    {
        if (!std::isfinite(value))
            return;
        if (size_ == length_)
            note(removedValues_, removed_, ring_[next_]);
        else
            ++size_;
        ring_[next_] = value;
        next_ = next_ + 1 == length_ ? 0 : next_ + 1;
        note(addedValues_, added_, value);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The median of every value held (the mean of the middle two for an even number); 0 when
    // empty.
    double refreshMedian()
    {
        if (rebuild_) {
            double* sorted = buffers_[current_].data();
            std::copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(size_), sorted);
            std::sort(sorted, sorted + size_);
            sortedSize_ = size_;
        } else {
            mergeArrivals();
            takeOutDepartures();
        }
        added_ = 0;
        removed_ = 0;
        rebuild_ = false;
        if (sortedSize_ == 0)
            return 0.0;
        const double* sorted = buffers_[current_].data();
        const std::size_t mid = sortedSize_ / 2;
        return sortedSize_ % 2 == 1 ? sorted[mid] : 0.5 * (sorted[mid - 1] + sorted[mid]);
    }

private:
    void note(std::array<double, kMaxPending>& values, std::size_t& count, double value)
    {
        if (count == kMaxPending)
            rebuild_ = true;
        else
            values[count++] = value;
    }

    // The sorted values and the arrivals into the other buffer, one block copy per arrival.
    void mergeArrivals()
    {
        if (added_ == 0)
            return;
        std::sort(addedValues_.begin(), addedValues_.begin() + static_cast<std::ptrdiff_t>(added_));
        const double* from = buffers_[current_].data();
        const double* end = from + sortedSize_;
        double* const first = buffers_[1 - current_].data();
        double* out = first;
        for (std::size_t k = 0; k < added_; ++k) {
            const double* at = std::upper_bound(from, end, addedValues_[k]);
            out = std::copy(from, at, out);
            *out++ = addedValues_[k];
            from = at;
        }
        out = std::copy(from, end, out);
        sortedSize_ = static_cast<std::size_t>(out - first);
        current_ = 1 - current_;
    }

    // Every departed value is among the sorted ones by now (it arrived before it left).
    void takeOutDepartures()
    {
        if (removed_ == 0)
            return;
        std::sort(removedValues_.begin(), removedValues_.begin() + static_cast<std::ptrdiff_t>(removed_));
        const double* from = buffers_[current_].data();
        const double* end = from + sortedSize_;
        double* const first = buffers_[1 - current_].data();
        double* out = first;
        for (std::size_t k = 0; k < removed_; ++k) {
            const double* at = std::lower_bound(from, end, removedValues_[k]);
            out = std::copy(from, at, out);
            from = at == end ? end : at + 1;
        }
        out = std::copy(from, end, out);
        sortedSize_ = static_cast<std::size_t>(out - first);
        current_ = 1 - current_;
    }

    std::array<double, Capacity> ring_{}; // arrival order
    // Ascending as of the last refresh in buffers_[current_]; the other one is where the next
    // merge writes. Arrivals are merged before departures are taken out, hence the headroom.
    std::array<double, Capacity + kMaxPending> buffers_[2]{};
    int current_ = 0;
    std::array<double, kMaxPending> addedValues_{};
    std::array<double, kMaxPending> removedValues_{};
    std::size_t length_ = Capacity;
    std::size_t size_ = 0;
    std::size_t next_ = 0;
    std::size_t sortedSize_ = 0;
    std::size_t added_ = 0;
    std::size_t removed_ = 0;
    bool rebuild_ = false;
};

} // namespace fp
