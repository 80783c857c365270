// Cost of a Logger call: below the minimum level (nothing formatted) and an enqueued entry,
// with one and with several producer threads. A drainer keeps the queue from filling.

#include "app/core/logger.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void BM_LoggerBelowMinimumLevel(benchmark::State& state)
{
    for (auto _ : state)
        Logger::instance().logFormatted(-1, QString(), "never {}", 42);
}
BENCHMARK(BM_LoggerBelowMinimumLevel);

struct Drainer
{
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        // Like the log view's timer, only more often: every millisecond.
        while (!stop.load(std::memory_order_relaxed)) {
            Logger::instance().drain(5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }};
    ~Drainer()
    {
        stop = true;
        thread.join();
    }
};

Drainer* gDrainer = nullptr;

void BM_LoggerEnqueue(benchmark::State& state)
{
    if (state.thread_index() == 0)
        gDrainer = new Drainer;
    // Arg 0: a short entry; arg 1: one of a typical length (about 70 characters).
    if (state.range(0) == 0) {
        for (auto _ : state)
            logWarning("value {}", 42u);
    } else {
        for (auto _ : state)
            logWarning("Ignoring runtime param {} of type {}: expected {}", "GEN_OVERALL_GAIN", "int", "double");
    }
    if (state.thread_index() == 0) {
        delete gDrainer;
        gDrainer = nullptr;
        state.counters["dropped"] = static_cast<double>(Logger::instance().drain(0).dropped);
    }
}
BENCHMARK(BM_LoggerEnqueue)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
