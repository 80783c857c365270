#pragma once

// Three-slot latest-value snapshot. One writer publishes without waiting; readers (the UI
// thread) take the newest value under a mutex that only serialises readers among themselves.
//
// middle holds the index of the slot between writer and readers, with bit 2 set when it holds a
// value no reader has taken. The writer's exchange on middle (acq_rel) publishes the slot it
// just filled and hands it the old middle slot; a reader's exchange takes the fresh slot and
// gives back the one it read last. Writer and reader therefore never touch the same slot.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace fp {

template <typename T>
class UiSnapshot
{
public:
    UiSnapshot() = default;
    explicit UiSnapshot(const T& initial)
        : slots_{initial, initial, initial}
    {
    }

    UiSnapshot(const UiSnapshot&) = delete;
    UiSnapshot& operator=(const UiSnapshot&) = delete;

    // The one writer thread.
    void publish(const T& value)
    {
        slots_[writeIndex_] = value;
        writeIndex_ = middle_.exchange(writeIndex_ | kFresh, std::memory_order_acq_rel) & 3;
    }

    // Any thread: a copy of the newest published value, or the initial value.
    T read()
    {
        std::lock_guard lock(readerMutex_);
        takeFresh();
        return slots_[readIndex_];
    }

    // What read() would give, copied into `into` only when a publication was taken since this
    // caller's copy at `seen` (0 before its first copy); returns whether it copied. A caller that
    // polls without news copies nothing and takes no lock. (A publication that another reader
    // thread is taking at that moment is found by the caller's next poll.)
    bool readIfChanged(T& into, uint64_t& seen)
    {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0
            && seen == taken_.load(std::memory_order_relaxed))
            return false;
        std::lock_guard lock(readerMutex_);
        takeFresh();
        const uint64_t taken = taken_.load(std::memory_order_relaxed);
        if (seen == taken)
            return false;
        into = slots_[readIndex_];
        seen = taken;
        return true;
    }

private:
    static constexpr uint64_t kFresh = 4;

    // Under readerMutex_.
    void takeFresh()
    {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) != 0) {
            readIndex_ = middle_.exchange(readIndex_, std::memory_order_acq_rel) & 3;
            taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
    }

    T slots_[3]{};
    std::mutex readerMutex_;
    uint64_t readIndex_ = 0;
    // Counts the slots readers took, so that a value copied before is known; written under
    // readerMutex_.
    std::atomic<uint64_t> taken_{1};
    uint64_t writeIndex_ = 2;
    std::atomic<uint64_t> middle_{1};
};

} // namespace fp
