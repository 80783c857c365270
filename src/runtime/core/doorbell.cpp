/*
 * Wakes and parks one worker thread through a 64-bit word. The sleeper passes in the word value it
 * read before it checked for work, so a ring after that read changes the word and the sleep ends
 * or never starts.
 */
#include "runtime/core/doorbell.h"

#include "app/core/logger.h"

namespace fp {

void Doorbell::ring(uint8_t flags)
{
    uint64_t w = word_.load(std::memory_order_relaxed);
    // A failed exchange reloads w, so no concurrent ring is lost. With word 0x100 and flag 1 the
    // result is 0x201; the flag then stays set through later rings until clearFlags.
    while (!word_.compare_exchange_weak(w, (w + kDoorbellRingStep) | flags, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        platform::wakeByAddressSingle(word_);
}

void Doorbell::clearFlags(uint8_t flags)
{
    word_.fetch_and(~static_cast<uint64_t>(flags), std::memory_order_seq_cst);
}

void Doorbell::sleepWhileUnchanged(uint64_t w, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeoutMs != kNoTimeout;
    const Clock::time_point deadline = bounded ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                                               : Clock::time_point::max();

    // The exchange claims the single sleeper place; finding 1 already there means another thread
    // is inside.
    if (sleeping_.exchange(1, std::memory_order_seq_cst) != 0) {
        logCritical("Doorbell: a second thread tried to sleep on one doorbell");
        std::abort();
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);

    // Rechecked after each wake, since WaitOnAddress may return while the word is unchanged.
    while (word_.load(std::memory_order_seq_cst) == w) {
        uint32_t waitMs = platform::kWaitInfinite;
        if (bounded) {
            const auto now = Clock::now();
            if (now >= deadline)
                break;
            const auto remainingNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
            // Rounded up so that 0.3 ms left waits 1 ms instead of spinning on zero waits.
            const int64_t roundedUpMs = (remainingNs + 999999) / 1000000;
            waitMs = static_cast<uint32_t>(roundedUpMs < 0xFFFFFFFE ? roundedUpMs : 0xFFFFFFFE);
        }
        if (platform::waitOnAddress(word_, w, waitMs) == platform::WaitResult::Failed) {
            logCritical("Doorbell: WaitOnAddress failed (error={})", platform::lastWaitError());
            std::abort();
        }
    }

    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    sleeping_.store(0, std::memory_order_seq_cst);
}

} // namespace fp
