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
#include <optional>

#include "runtime/pipeline/rolling_history.h"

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
        ring_.setLength(length);
        clear();
    }
    std::size_t length() const { return ring_.length(); }

    void clear()
    {
        ring_.clear();
        sortedSize_ = 0;
        added_ = 0;
        removed_ = 0;
        rebuild_ = false;
    }

    void push(double value)
    {
        if (!std::isfinite(value))
            return;
        if (const std::optional<double> departed = ring_.push(value))
            note(removedValues_, removed_, *departed);
        note(addedValues_, added_, value);
    }

    std::size_t size() const { return ring_.size(); }
    bool empty() const { return ring_.empty(); }

    // The median of every value held (the mean of the middle two for an even number); 0 when
    // empty.
    double refreshMedian()
    {
        if (rebuild_) {
            double* sorted = buffers_[current_].data();
            std::copy(ring_.data(), ring_.data() + ring_.size(), sorted);
            std::sort(sorted, sorted + ring_.size());
            sortedSize_ = ring_.size();
        } else {
            rewrite(addedValues_, added_, true);
            rewrite(removedValues_, removed_, false); // every one of them is among the sorted by now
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

    // The sorted values with the pending ones inserted or taken out, into the other buffer:
    // one binary search and one block copy per value.
    void rewrite(std::array<double, kMaxPending>& values, std::size_t count, bool insert)
    {
        if (count == 0)
            return;
        std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
        const double* from = buffers_[current_].data();
        const double* end = from + sortedSize_;
        double* const first = buffers_[1 - current_].data();
        double* out = first;
        for (std::size_t k = 0; k < count; ++k) {
            const double* at = insert ? std::upper_bound(from, end, values[k]) : std::lower_bound(from, end, values[k]);
            out = std::copy(from, at, out);
            if (insert)
                *out++ = values[k];
            from = insert || at == end ? at : at + 1;
        }
        out = std::copy(from, end, out);
        sortedSize_ = static_cast<std::size_t>(out - first);
        current_ = 1 - current_;
    }

    RollingHistory<Capacity> ring_;
    // Ascending as of the last refresh in buffers_[current_]; the other one is where the next
    // merge writes. Arrivals are merged before departures are taken out, hence the headroom.
    std::array<double, Capacity + kMaxPending> buffers_[2]{};
    int current_ = 0;
    std::array<double, kMaxPending> addedValues_{};
    std::array<double, kMaxPending> removedValues_{};
    std::size_t sortedSize_ = 0;
    std::size_t added_ = 0;
    std::size_t removed_ = 0;
    bool rebuild_ = false;
};

} // namespace fp
