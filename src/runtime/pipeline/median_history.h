#pragma once

// A long history of the newest values (up to Capacity) whose median is read now and then: the
// learner's 5-second histories, whose medians are refreshed every 100 ms. A sorted copy is kept
// up to date at each refresh by merging in the values that arrived and taking out the ones that
// left since the last one, in one pass over the history instead of a selection over it. Fixed
// storage: nothing allocates. Non-finite values are not taken.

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
        } else if (added_ + removed_ > 0) {
            merge();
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

    // The sorted values with the arrivals merged in and the departures taken out, into the other
    // buffer, in one pass of block copies between them. An arrival goes after the values equal to
    // it; a departure takes the first value equal to it, which may be an arrival of the same
    // period (arrivals come first among equal values).
    void merge()
    {
        std::sort(addedValues_.begin(), addedValues_.begin() + static_cast<std::ptrdiff_t>(added_));
        std::sort(removedValues_.begin(), removedValues_.begin() + static_cast<std::ptrdiff_t>(removed_));
        const double* from = buffers_[current_].data();
        const double* const end = from + sortedSize_;
        const double* arrival = addedValues_.data();
        const double* const arrivalsEnd = arrival + added_;
        const double* departure = removedValues_.data();
        const double* const departuresEnd = departure + removed_;
        double* const first = buffers_[1 - current_].data();
        double* out = first;
        while (arrival != arrivalsEnd || departure != departuresEnd) {
            if (departure == departuresEnd || (arrival != arrivalsEnd && !(*departure < *arrival))) {
                const double* at = gallop(from, end, [v = *arrival](double x) { return !(v < x); });
                out = std::copy(from, at, out);
                from = at;
                *out++ = *arrival++;
            } else {
                const double* at = gallop(from, end, [v = *departure](double x) { return x < v; });
                out = std::copy(from, at, out);
                from = at;
                if (from != end && !(*departure < *from))
                    ++from;
                else if (out != first && !(out[-1] < *departure))
                    --out; // it arrived in this period
                ++departure;
            }
        }
        out = std::copy(from, end, out);
        sortedSize_ = static_cast<std::size_t>(out - first);
        current_ = 1 - current_;
    }

    // The first position in [first, last) where before(x) no longer holds (before holds on a
    // prefix): steps of doubling length, then a binary search in the last step. The events of a
    // merge are close together, so this takes a few steps where a search of the whole rest
    // would take a dozen.
    template <typename Before>
    static const double* gallop(const double* first, const double* last, Before before)
    {
        std::size_t step = 1;
        const double* low = first;
        while (static_cast<std::size_t>(last - low) > step && before(low[step - 1])) {
            low += step;
            step *= 2;
        }
        const double* high = static_cast<std::size_t>(last - low) > step ? low + step : last;
        return std::partition_point(low, high, before);
    }

    RollingHistory<Capacity> ring_;
    // Ascending as of the last refresh in buffers_[current_]; the other one is where the next
    // merge writes. While it writes, arrivals may stand there before the departures that make
    // room for them are taken out, hence the headroom.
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
