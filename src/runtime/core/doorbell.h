#pragma once

// A worker's wake-up word. Any number of producers ring it after pushing; exactly one consumer
// (the worker) sleeps on it.
//
// word: bits 0-7 are flags (bit 0 = stop request), bits 8-63 count rings (+256 each).
// Ringing is a seq_cst compare-and-exchange on word followed by a read of sleepers; going to
// sleep is a seq_cst increment of sleepers followed by a read of word. Either the sleeper sees
// the new word and does not sleep, or the ringer sees a sleeper and wakes it: no wake-up is lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/address_wait.h"

namespace fp {

inline constexpr uint8_t kDoorbellStopFlag = 1;
inline constexpr uint64_t kDoorbellRingStep = 256;

class Doorbell
{
public:
    static constexpr uint32_t kNoTimeout = platform::kWaitInfinite;

    void ring(uint8_t flags = 0);
    void clearFlags(uint8_t flags);
    uint64_t load() const { return word_.load(std::memory_order_acquire); }

    // The one consumer's sleep. Returns true for a flag in flagMask or a set stop byte, false
    // when hasWork() says there is work. timeoutMs only bounds each sleep: after it the worker
    // re-checks its stop byte and its work, and sleeps again.
    template <typename HasWork>
    bool wait(uint8_t flagMask, const std::atomic<uint8_t>* stop, HasWork&& hasWork, uint32_t timeoutMs)
    {
        uint64_t w = word_.load(std::memory_order_seq_cst);
        if ((w & flagMask) != 0)
            return true;
        for (;;) {
            if (stop != nullptr && stop->load(std::memory_order_acquire) != 0)
                return true;
            if (hasWork())
                return false;
            sleepWhileUnchanged(w, timeoutMs);
            w = word_.load(std::memory_order_seq_cst);
            if ((w & flagMask) != 0)
                return true;
        }
    }

private:
    // Steps 3-6 of the wait: sleep while word == w, at most timeoutMs.
    void sleepWhileUnchanged(uint64_t w, uint32_t timeoutMs);

    std::atomic<uint64_t> word_{0};
    std::atomic<uint8_t> sleeping_{0};
    std::atomic<uint32_t> sleepers_{0};
};

} // namespace fp
