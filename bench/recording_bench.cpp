// Recordings: the CSV reader's throughput on a generated 60 s drive at 400 Hz (24,000 rows), the
// whole load of that file into frames, the memory a loaded frame takes, and how soon a stop
// request ends a load.

#include "recording/playback_frame.h"
#include "recording/recording_csv_reader.h"
#include "recording/recording_loader.h"
#include "recording_generator.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace vantorel::recording;

// The drive, written once per process.
const QString& drivePath()
{
    static const QString path = [] {
        const QString file = QDir::temp().filePath(QStringLiteral("vantorel-recording-bench-%1.csv")
                                                       .arg(QCoreApplication::applicationPid()));
        generator::DriveOptions options;
        options.rateHz = 400;
        options.rows = generator::rowsFor(60.0, 400);
        if (!generator::writeDrive(options, file.toStdString()).empty())
            std::abort();
        std::atexit([] { QFile::remove(drivePath()); });
        return file;
    }();
    return path;
}

QByteArray driveBytes()
{
    QFile file(drivePath());
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// Reading only: metadata, header and every row, from memory.
void BM_ReaderThroughput(benchmark::State& state)
{
    const QByteArray bytes = driveBytes();
    int64_t rows = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        RecordingCsvOpenResult opened = openRecordingCsv(buffer, {});
        RecordingRow row;
        while (opened.reader->readRow(row).status == RowStatus::Row)
            ++rows;
        benchmark::DoNotOptimize(row);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader from the file: reading, segments, conversion into frames.
void BM_LoadSixtySecondsAt400Hz(benchmark::State& state)
{
    const QString path = drivePath();
    std::size_t frames = 0;
    double retainedBytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        RecordingLoadResult result = loadRecordingCsv(path, {});
        if (result.failed()) {
            state.SkipWithError(result.error.toStdString().c_str());
            return;
        }
        retainedBytes = static_cast<double>(mallinfo2().uordblks - before);
        frames = result.recording->frames.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["bytes/frame"] = retainedBytes / static_cast<double>(frames);
    state.counters["sizeof(frame)"] = static_cast<double>(sizeof(PlaybackFrame));
}
BENCHMARK(BM_LoadSixtySecondsAt400Hz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A stop request while the load is busy: the time until the loader returns.
void BM_CancelLoad(benchmark::State& state)
{
    const QString path = drivePath();
    double worstMs = 0;
    for (auto _ : state) {
        std::stop_source stop;
        RecordingLoadResult result;
        std::thread loader([&] { result = loadRecordingCsv(path, stop.get_token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        loader.join();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        worstMs = std::max(worstMs, ms);
        if (result.error != QStringLiteral("Recording loading canceled"))
            state.SkipWithError("the load was not canceled");
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst ms"] = worstMs;
}
BENCHMARK(BM_CancelLoad)->Arg(5)->Arg(100)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
