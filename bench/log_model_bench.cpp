// One drain tick's worth of work for the log model: 5000 distinct entries appended to a full
// ring of 50000 rows (redaction, merge test, eviction and insertion).

#include "app/log/log_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// Messages differ within a batch by i and between batches by the lap number, so no text repeats as
// long as callers advance firstSeq by 5000 each time.
QList<LogEntry> distinctEntries(int count, uint64_t firstSeq)
{
    QList<LogEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        LogEntry entry;
        entry.level = i % 5;
        entry.time = QStringLiteral("12:34:56.789");
        // Integer division gives each batch its own lap: firstSeq 1 yields lap 0, 5001 yields lap
        // 1.
        entry.message = QStringLiteral("lap %1 frame %2: telemetry period 2500000 ns, force 0.%3 on device 3")
                            .arg(firstSeq / 5000)
                            .arg(i)
                            .arg(i % 97);
        entry.monotonicNs = static_cast<int64_t>(firstSeq + i);
        entry.threadId = 0x1234;
        entry.seq = firstSeq + static_cast<uint64_t>(i);
        entries.append(std::move(entry));
    }
    return entries;
}

void BM_AppendEntries(benchmark::State& state)
{
    constexpr int kBatch = 5000;
    LogModel model;
    uint64_t seq = 1;
    // Ten untimed batches fill the 50000 rows, so even the first timed append has to evict.
    for (int i = 0; i < LogModel::kDefaultCapacity / kBatch; ++i) {
        QList<LogEntry> fill = distinctEntries(kBatch, seq);
        seq += kBatch;
        model.appendEntries(fill, 0);
    }
    for (auto _ : state) {
        // Formatting 5000 messages would otherwise count towards the append.
        state.PauseTiming();
        QList<LogEntry> batch = distinctEntries(kBatch, seq);
        seq += kBatch;
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.appendEntries(batch, 0));
    }
    state.counters["entries"] = kBatch;
}
// The time reported is per batch: 1 ms means 200 ns per entry.
BENCHMARK(BM_AppendEntries)->Unit(benchmark::kMillisecond);

} // namespace
