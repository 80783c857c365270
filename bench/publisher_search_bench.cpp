// The search for the game on this machine's own /proc, as the capture session makes it once a
// second while no game runs: each second one full pass over every process (what a one-off
// discovery does) and one pass of the search that remembers what it examined, under the same
// churn of processes. Per pass: the time, the system calls (raw_syscalls:sys_enter on this
// thread) and the operator-new allocations.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "lmu/publisher_discovery.h"
#include "support/thread_counter.h"

namespace {

std::atomic<uint64_t> allocations{0};

} // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr std::wstring_view kAbsentGame = L"vantorel-bench-no-such-game.exe";

struct PassCost
{
    double ns = 0;
    double calls = 0;
    double allocations = 0;
};

template <typename Pass>
void measure(Pass&& pass, benchsupport::ThreadCounter& calls, PassCost& total)
{
    const uint64_t callsBefore = calls.read();
    const uint64_t allocationsBefore = allocations.load();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pass());
    total.ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    total.calls += static_cast<double>(calls.read() - callsBefore);
    total.allocations += static_cast<double>(allocations.load() - allocationsBefore);
}

void BM_GameSearchOncePerSecond(benchmark::State& state)
{
    benchsupport::ThreadCounter calls = benchsupport::ThreadCounter::systemCalls(static_cast<pid_t>(::syscall(SYS_gettid)));
    lmu::PublisherSearch search{std::wstring(kAbsentGame), false};
    for (uint32_t pass = 0; pass < lmu::PublisherSearch::kYoungPasses; ++pass) // as after the first seconds
        search.next();
    PassCost full;
    PassCost remembering;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        measure([] { return lmu::discoverPublisher(kAbsentGame, false).status; }, calls, full);
        const double before = remembering.ns;
        measure([&] { return search.next().status; }, calls, remembering);
        state.SetIterationTime((remembering.ns - before) / 1e9);
    }
    const auto passes = static_cast<double>(state.iterations());
    state.counters["full_pass_us"] = full.ns / 1e3 / passes;
    state.counters["search_pass_us"] = remembering.ns / 1e3 / passes;
    state.counters["full_pass_allocations"] = full.allocations / passes;
    state.counters["search_pass_allocations"] = remembering.allocations / passes;
    if (calls.available()) {
        state.counters["full_pass_syscalls"] = full.calls / passes;
        state.counters["search_pass_syscalls"] = remembering.calls / passes;
    } else {
        state.counters["syscalls_uncounted"] = 1;
    }
}
BENCHMARK(BM_GameSearchOncePerSecond)->Iterations(15)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
