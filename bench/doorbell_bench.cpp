// Wake-up latency of a doorbell: from ring() on the producer to the consumer, asleep in its
// wait without real-time priority, running again. The producer waits until the consumer has
// gone to sleep before each ring.

#include "runtime/core/buffer_adapter.h"
#include "runtime/core/doorbell.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_DoorbellWake(benchmark::State& state)
{
    fp::Doorbell bell;
    fp::detail::BufferAdapter<Clock::time_point, 8> rung;
    std::atomic<uint8_t> stop{0};
    std::atomic<int> ready{0};       // the consumer's count of entered waits
    std::atomic<int64_t> latencyNs{-1};

    std::thread consumer([&] {
        for (;;) {
            ready.fetch_add(1);
            if (bell.wait(fp::kDoorbellStopFlag, &stop, [&] { return !rung.empty(); }, 50))
                return;
            const auto woke = Clock::now();
            rung.popBatch(8, [&](Clock::time_point& t) {
                latencyNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(woke - t).count());
            });
        }
    });

    std::vector<double> latencies;
    int entered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Let the consumer reach its futex before the ring.
        while (ready.load() == entered)
            std::this_thread::yield();
        entered = ready.load();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        latencyNs.store(-1);
        state.ResumeTiming();

        rung.tryPush(Clock::now());
        bell.ring();
        int64_t ns;
        while ((ns = latencyNs.load()) < 0) {
        }
        latencies.push_back(static_cast<double>(ns));
    }
    bell.ring(fp::kDoorbellStopFlag);
    consumer.join();

    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2] / 1000.0;
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
    }
}
BENCHMARK(BM_DoorbellWake)->Iterations(2000)->UseRealTime();

} // namespace
