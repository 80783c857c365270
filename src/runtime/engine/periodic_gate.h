#pragma once

// Opens once per period: due() says whether at least one period has passed since the last tick
// and, when it has, moves the tick to now. The tick moves by compare-exchange, so of several
// callers that find the gate due at once only one wins the tick. The math processor uses one for
// its 10 ms status and is its only caller.

#include <atomic>
#include <cstdint>

namespace fp {

class PeriodicGate
{
public:
    PeriodicGate(int64_t periodNs, int64_t nowNs)
        : periodNs_(periodNs)
        , lastTickNs_(nowNs)
    {
    }

    void restart(int64_t nowNs) { lastTickNs_.store(nowNs, std::memory_order_relaxed); }

    bool due(int64_t nowNs)
    {
        int64_t last = lastTickNs_.load(std::memory_order_relaxed);
        if (nowNs - last < periodNs_)
            return false;
        return lastTickNs_.compare_exchange_strong(last, nowNs, std::memory_order_relaxed);
    }

    int64_t periodNs() const { return periodNs_; }

private:
    const int64_t periodNs_;
    std::atomic<int64_t> lastTickNs_;
};

} // namespace fp
