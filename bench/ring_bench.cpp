// Throughput of the engine's ring: tryPush + popBatch on one thread and across two threads, for
// a 64-byte record and for the 920-byte command envelope; and the round trip through two rings
// between two threads (ping-pong), with its median.

#include "runtime/core/buffer_adapter.h"
#include "runtime/core/gen_param_types.h"
#include "runtime/core/runtime_command.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Record64
{
    uint64_t words[8];
};
static_assert(sizeof(Record64) == 64);

template <typename T>
T makeElement(uint64_t i);

template <>
Record64 makeElement<Record64>(uint64_t i)
{
    return Record64{{i, i, i, i, i, i, i, i}};
}

template <>
fp::RuntimeCommand makeElement<fp::RuntimeCommand>(uint64_t i)
{
    fp::MsgSetParams message;
    message.stamp = i;
    for (uint16_t key = 0; key < 36; ++key)
        message.setFloat(key, static_cast<float>(key));
    return fp::RuntimeCommand(message);
}

template <typename T>
uint64_t touch(T& element);

template <>
uint64_t touch<Record64>(Record64& r)
{
    return r.words[7];
}

template <>
uint64_t touch<fp::RuntimeCommand>(fp::RuntimeCommand& c)
{
    return c.stamp();
}

// Pushes a batch, then takes it, so the ring never fills: the cost of the two operations.
template <typename T>
void BM_RingSameThread(benchmark::State& state)
{
    constexpr std::size_t kBatch = 64;
    fp::detail::BufferAdapter<T, 1024> ring;
    const T element = makeElement<T>(1);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i)
            ring.tryPush(element);
        ring.popBatch(kBatch, [&](T& e) { sum += touch(e); });
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * sizeof(T)));
}
BENCHMARK_TEMPLATE(BM_RingSameThread, Record64);
BENCHMARK_TEMPLATE(BM_RingSameThread, fp::RuntimeCommand);

// A producer thread keeps the ring fed; the benchmark thread takes batches as the consumer.
template <typename T>
void BM_RingAcrossThreads(benchmark::State& state)
{
    constexpr std::size_t kBatch = 128;
    fp::detail::BufferAdapter<T, 1024> ring;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const T element = makeElement<T>(1);
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64; ++i) {
                if (!ring.tryPush(element))
                    cpuRelax(); // full: keep off the consumer's line for a moment
            }
        }
    });
    uint64_t taken = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        const std::size_t n = ring.popBatch(kBatch, [&](T& e) { sum += touch(e); });
        if (n == 0)
            cpuRelax(); // caught up: keep off the producer's line for a moment
        taken += n;
    }
    stop = true;
    producer.join();
    ring.popBatch(1024, [](T&) {});
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(taken));
    state.SetBytesProcessed(static_cast<int64_t>(taken * sizeof(T)));
}
BENCHMARK_TEMPLATE(BM_RingAcrossThreads, Record64)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RingAcrossThreads, fp::RuntimeCommand)->UseRealTime();

void reportLatencies(benchmark::State& state, std::vector<double>& nanoseconds)
{
    if (nanoseconds.empty())
        return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters["median_ns"] = nanoseconds[nanoseconds.size() / 2];
    state.counters["p99_ns"] = nanoseconds[nanoseconds.size() * 99 / 100];
}

// One element out through one ring and back through another; each side spins on its ring.
void BM_RingPingPong(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    fp::detail::BufferAdapter<Record64, 8> out;
    fp::detail::BufferAdapter<Record64, 8> back;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop.load(std::memory_order_relaxed))
            out.popBatch(8, [&](Record64& r) {
                while (!back.tryPush(r)) {
                }
            });
    });
    std::vector<double> roundTrips;
    roundTrips.reserve(1 << 20);
    uint64_t i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        out.tryPush(makeElement<Record64>(++i));
        while (back.popBatch(1, [](Record64&) {}) == 0) {
        }
        const auto end = Clock::now();
        if (roundTrips.size() < roundTrips.capacity())
            roundTrips.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    stop = true;
    echo.join();
    reportLatencies(state, roundTrips);
}
BENCHMARK(BM_RingPingPong)->UseRealTime();

} // namespace
