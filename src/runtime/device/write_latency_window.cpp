/*
 * Keeps the samples twice, in arrival order and sorted, so that a new one replaces the oldest and
 * the median is read by index.
 */
#include "runtime/device/write_latency_window.h"

#include <algorithm>

namespace fp {

void WriteLatencyWindow::add(int64_t us)
{
    auto begin = sorted_.begin();
    if (count_ == kCapacity) {
        // The oldest sample leaves the sorted copy.
        auto gone = std::lower_bound(begin, begin + count_, ring_[position_]);
        std::move(gone + 1, begin + count_, gone);
        --count_;
    }
    auto at = std::upper_bound(begin, begin + count_, us);
    std::move_backward(at, begin + count_, begin + count_ + 1);
    *at = us;
    ++count_;

    ring_[position_] = us;
    position_ = (position_ + 1) % kCapacity;
    if (position_ == 0)
        filled_ = true;
    // At least one sample is present here; with 10, 20, 30 and 40 the index is 2 and the median
    // 30.
    medianUs_ = sorted_[count_ / 2];
}

void WriteLatencyWindow::clear()
{
    position_ = 0;
    count_ = 0;
    filled_ = false;
    medianUs_ = 0;
}

} // namespace fp
