#pragma once

// Double-buffered per-band levels from the math thread to any number of readers.
//
// Writer: the math thread, which never waits: it takes a buffer only when its lock moves from
// 0 to −1 (acquire, so every reader that let go of it has finished reading), fills it, makes it
// the front buffer and sets the lock back to 0 (release). When both buffers are pinned the
// publication is skipped. Readers: pin the front buffer by raising its lock from a non-negative
// value (acquire, so they see the fill released with the lock), check that it is still the front
// buffer, read, and drop the pin with a release decrement. A reader never sees a buffer while
// the writer fills it; it waits only for one fill of 16 values.

#include "runtime/eq/eq_topology.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace fp {

struct EqLevelBuffer
{
    int32_t count = 0;
    uint64_t generation = 0;
    bool valid = false;
    std::atomic<int32_t> lock{0}; // 0 free, −1 held by the writer, n > 0 pinned by n readers
    double bins[kEqMaxBands]{};
};

class EqBandLevels
{
public:
    EqBandLevels() = default;
    EqBandLevels(const EqBandLevels&) = delete;
    EqBandLevels& operator=(const EqBandLevels&) = delete;

    // Writer thread. fill(EqLevelBuffer&) sets count, bins, valid and generation. Returns false
    // when both buffers were pinned and nothing was published.
    template <typename Fill>
    bool publish(Fill&& fill)
    {
        EqLevelBuffer* buffer = tryTake(back_);
        if (buffer == nullptr)
            buffer = tryTake(back_ == &buffers_[0] ? &buffers_[1] : &buffers_[0]);
        if (buffer == nullptr)
            return false;
        fill(*buffer);
        back_ = front_.exchange(buffer, std::memory_order_acq_rel);
        buffer->lock.store(0, std::memory_order_release);
        return true;
    }

    // Any reader thread. visit(const EqLevelBuffer&) runs while the front buffer is pinned.
    template <typename Visit>
    void read(Visit&& visit) const
    {
        for (;;) {
            EqLevelBuffer* buffer = front_.load(std::memory_order_acquire);
            int32_t readers = buffer->lock.load(std::memory_order_relaxed);
            if (readers < 0) {
                std::this_thread::yield();
                continue;
            }
            if (!buffer->lock.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                                    std::memory_order_relaxed))
                continue;
            if (front_.load(std::memory_order_acquire) == buffer) {
                visit(static_cast<const EqLevelBuffer&>(*buffer));
                buffer->lock.fetch_sub(1, std::memory_order_release);
                return;
            }
            buffer->lock.fetch_sub(1, std::memory_order_release);
        }
    }

private:
    static EqLevelBuffer* tryTake(EqLevelBuffer* buffer)
    {
        int32_t expected = 0;
        return buffer->lock.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                                    std::memory_order_relaxed)
                   ? buffer
                   : nullptr;
    }

    mutable EqLevelBuffer buffers_[2];
    EqLevelBuffer* back_ = &buffers_[0];              // writer only: the buffer tried first
    std::atomic<EqLevelBuffer*> front_{&buffers_[1]}; // the buffer readers pin
};

} // namespace fp
