// CSV export of 10^6 visible rows through the log view: the whole export (collection on the GUI
// thread, writing on the pool) and the longest single step the GUI thread spends on it.

#include "app/core/logger.h"
#include "app/log/log_model.h"
#include "app/log/log_widget.h"
#include "platform/thread_cpu_time.h"
#include "support/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

namespace {

// Times every outermost event delivery: each one is a step the GUI thread cannot break up.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const int64_t cpuStartNs = platform::threadCpuTimeNs();
        const bool handled = QApplication::notify(receiver, event);
        longestStepNs = std::max(longestStepNs, timer.nsecsElapsed());
        longestStepCpuNs = std::max(longestStepCpuNs, platform::threadCpuTimeNs() - cpuStartNs);
        --depth_;
        return handled;
    }

    qint64 longestStepNs = 0;
    // CPU time of the GUI thread in its longest step: on a loaded machine the wall time also
    // holds the time the scheduler gave to other processes.
    int64_t longestStepCpuNs = 0;

private:
    int depth_ = 0;
};

TimedApplication* gApp = nullptr;

} // namespace

class LogExportBenchmark
{
public:
    static constexpr int kRows = 1000000;

    LogExportBenchmark()
    {
        widget_.findChild<QSpinBox*>(QStringLiteral("capacitySpinBox"))->setValue(kRows);
        auto* model = widget_.findChild<LogModel*>(QStringLiteral("logModel"));
        constexpr int kBatch = 5000;
        for (int first = 0; first < kRows; first += kBatch) {
            QList<LogEntry> batch;
            batch.reserve(kBatch);
            for (int i = first; i < first + kBatch; ++i) {
                LogEntry entry;
                entry.level = i % 5;
                entry.time = QStringLiteral("12:34:56.789");
                entry.message = QStringLiteral("frame %1: force 0.%2, \"slew\" limited, period 2500000 ns").arg(i).arg(i % 97);
                entry.seq = static_cast<uint64_t>(i) + 1;
                batch.append(std::move(entry));
            }
            model->appendEntries(batch, 0);
        }
        widget_.show();
        // The first paint of a million-row table is the window's cost, not the export's.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Returns the time the export call itself took on the GUI thread.
    qint64 exportOnce(const QString& path)
    {
        QElapsedTimer call;
        call.start();
        widget_.exportCsvFile(path);
        const qint64 callNs = call.nsecsElapsed();
        while (widget_.exportsRunning_ > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return callNs;
    }

private:
    LogWidget widget_;
};

namespace {

void BM_ExportMillionRows(benchmark::State& state)
{
    LogExportBenchmark bench;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logs.csv"));
    qint64 longestCallNs = 0;
    gApp->longestStepNs = 0;
    gApp->longestStepCpuNs = 0;
    for (auto _ : state)
        longestCallNs = std::max(longestCallNs, bench.exportOnce(path));
    state.counters["rows"] = LogExportBenchmark::kRows;
    state.counters["longest_gui_step_ms"] = static_cast<double>(std::max(longestCallNs, gApp->longestStepNs)) / 1e6;
    state.counters["longest_gui_step_cpu_ms"] = static_cast<double>(gApp->longestStepCpuNs) / 1e6;
    state.counters["export_call_ms"] = static_cast<double>(longestCallNs) / 1e6;
}
BENCHMARK(BM_ExportMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    gApp = &app;
    Logger::instance();
    const int status = benchsupport::runBenchmarks(argc, argv);
    return status;
}
