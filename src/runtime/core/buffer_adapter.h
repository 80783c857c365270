#pragma once

// Bounded single-producer single-consumer ring, the one queue type of the engine.
//
// Layout: head (written by the producer) and tail (written by the consumer) are free-running
// 64-bit counts; the slot of count c is c & mask. Each index and each side's private copy of the
// other index sits on its own cache line, so producer and consumer touch a shared line only when
// their private copy says the ring looks full (producer) or empty (consumer).
//
// Ordering: the producer writes the slot, then publishes head with release; the consumer reads
// head with acquire before it reads the slot. Symmetrically tail is released after the consumer
// is done with a slot and acquired by the producer before it reuses that slot.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace fp {

inline constexpr std::size_t kCacheLineBytes = 64;

namespace detail {

template <typename T, std::size_t N>
class alignas(kCacheLineBytes) BufferAdapter
{
    static_assert(N > 0 && (N & (N - 1)) == 0, "capacity must be a power of two");

public:
    BufferAdapter()
        : storage_(static_cast<T*>(::operator new(sizeof(T) * N, kStorageAlignment)))
    {
    }

    ~BufferAdapter()
    {
        // Elements still queued are destroyed; a popped element was destroyed by popBatch.
        const uint64_t head = head_.load(std::memory_order_acquire);
        for (uint64_t c = tail_.load(std::memory_order_relaxed); c != head; ++c)
            storage_[c & mask_].~T();
        ::operator delete(storage_, kStorageAlignment);
    }

    BufferAdapter(const BufferAdapter&) = delete;
    BufferAdapter& operator=(const BufferAdapter&) = delete;

    static constexpr uint64_t capacity() { return N; }

    // Producer thread only. Fails (and writes nothing) when the ring is full.
    bool tryPush(const T& value)
    {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - cachedTail_ >= N) {
            cachedTail_ = tail_.load(std::memory_order_acquire);
            if (head - cachedTail_ >= N)
                return false;
        }
        ::new (static_cast<void*>(&storage_[head & mask_])) T(value);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only. Hands at most limit elements, oldest first, to handler(T&),
    // destroys each after the handler returns and returns how many were taken.
    template <typename Handler>
    std::size_t popBatch(std::size_t limit, Handler&& handler)
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        uint64_t available = cachedHead_ - tail;
        // Read the producer's head only when the private copy says the ring is empty: a
        // consumer that keeps up would otherwise pull head's line over on every call. So a
        // batch takes everything pushed before the call, except right after a batch that its
        // limit cut short: then it takes the rest of what that one saw.
        if (available == 0 || available > N) {
            cachedHead_ = head_.load(std::memory_order_acquire);
            available = cachedHead_ - tail;
            if (available == 0)
                return 0;
        }
        const std::size_t n = available < limit ? static_cast<std::size_t>(available) : limit;
        // Releases what was taken even when a handler throws, so no slot is destroyed twice.
        struct Release
        {
            BufferAdapter& ring;
            uint64_t tail;
            std::size_t taken = 0;
            ~Release()
            {
                if (taken > 0)
                    ring.tail_.store(tail + taken, std::memory_order_release);
            }
        } release{*this, tail};
        while (release.taken < n) {
            T& slot = storage_[(tail + release.taken) & mask_];
            struct Destroy
            {
                T& slot;
                std::size_t& taken;
                ~Destroy()
                {
                    slot.~T();
                    ++taken;
                }
            } destroy{slot, release.taken};
            handler(slot); // in place; the handler may move resources out
        }
        return n;
    }

    // Consumer thread (and its doorbell predicate).
    bool empty() const
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
    }

    // Any thread; a momentary count for statistics only.
    uint64_t sizeApprox() const
    {
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        const uint64_t head = head_.load(std::memory_order_acquire);
        return head - tail > N ? 0 : head - tail;
    }

    // Tests only, on an empty ring before either side runs: starts the counts at count, to show
    // that the indices keep working past 2^32.
    void seedCountsForTest(uint64_t count)
    {
        head_.store(count);
        tail_.store(count);
        cachedTail_ = count;
        cachedHead_ = count;
    }

private:
    static constexpr uint64_t mask_ = N - 1;
    // Slots start on a cache line, so a record of a line's size never straddles two.
    static constexpr std::align_val_t kStorageAlignment{alignof(T) > kCacheLineBytes ? alignof(T) : kCacheLineBytes};
    T* storage_;
    alignas(kCacheLineBytes) std::atomic<uint64_t> head_{0};
    alignas(kCacheLineBytes) std::atomic<uint64_t> tail_{0};
    alignas(kCacheLineBytes) uint64_t cachedTail_ = 0; // producer's copy of tail
    alignas(kCacheLineBytes) uint64_t cachedHead_ = 0; // consumer's copy of head
};

} // namespace detail
} // namespace fp
