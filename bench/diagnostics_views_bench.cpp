// The live diagnostics views on the runtime's drain path: the status bar fed unchanged input
// statistics (one call per 1 ms drain), its render and lap text as a screen frame makes them, what
// a screen frame paints of its live line in a shown window with a new lap time (wide, cut, and
// once more unchanged), the wheel health panel taking write records, the diagnostics report
// over a full history of 4096 records, and one screen frame of a wheel health scope: the values
// of 16 ms at 400 Hz added to a full ring, then its paint (torque, and write times with an axis
// and a threshold).

#include "ui/diagnostics/device_health_widget.h"
#include "ui/diagnostics/oscilloscope_widget.h"
#include "ui/diagnostics/status_bar_presenter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>

#include <cmath>

namespace {

constexpr int64_t kMs = 1'000'000;

fp::UiInputStats steadyStats()
{
    fp::UiInputStats stats;
    stats.publishedNs = 10'000 * kMs;
    stats.forceFrames = 4000;
    stats.inputEpoch = 1;
    stats.timing = {2'500'000, 2'500'000, 48.0, true};
    return stats;
}

void BM_StatusBarUnchangedInputStatus(benchmark::State& state)
{
    QMainWindow window;
    const StatusBarWidgets widgets = buildStatusBarWidgets(window.statusBar());
    StatusBarPresenter presenter(widgets);
    // A new publication every drain at a steady 400 Hz: the wording stays, the reception window
    // closes once a simulated second.
    fp::UiInputStats stats = steadyStats();
    presenter.updateInputStatus(stats);
    int64_t drain = 0;
    for (auto _ : state) {
        ++drain;
        stats.publishedNs += kMs;
        stats.forceFrames = 4000 + static_cast<uint64_t>(drain * 2 / 5);
        presenter.updateInputStatus(stats);
    }
}
BENCHMARK(BM_StatusBarUnchangedInputStatus)->Unit(benchmark::kMicrosecond);

void BM_StatusBarRender(benchmark::State& state)
{
    QMainWindow window;
    const StatusBarWidgets widgets = buildStatusBarWidgets(window.statusBar());
    StatusBarPresenter presenter(widgets);
    presenter.updateInputStatus(steadyStats());
    presenter.setLapInfo(lapTimeParts(3, 65'250, QStringLiteral("Le Mans"), QStringLiteral("Car")));
    for (auto _ : state)
        presenter.render();
}
BENCHMARK(BM_StatusBarRender)->Unit(benchmark::kMicrosecond);

// A screen frame's render while driving: the lap slot has a new time, the other slots stand.
void BM_StatusBarRenderNewLap(benchmark::State& state)
{
    QMainWindow window;
    const StatusBarWidgets widgets = buildStatusBarWidgets(window.statusBar());
    StatusBarPresenter presenter(widgets);
    presenter.setRenderRequest([] {});
    presenter.updateInputStatus(steadyStats());
    presenter.setProfileText(QStringLiteral("Profile: GT3"), QStringLiteral("Chosen for the Hypercar at Le Mans"));
    int64_t ms = 65'250;
    for (auto _ : state) {
        ms += 17;
        presenter.setLapInfo(lapTimeParts(3, ms, QStringLiteral("Le Mans"), QStringLiteral("Car")));
        presenter.render();
    }
}
BENCHMARK(BM_StatusBarRenderNewLap)->Unit(benchmark::kMicrosecond);

// The lap slot's text, worded once a screen frame while driving.
void BM_LapTimeText(benchmark::State& state)
{
    const QString circuit = QStringLiteral("Circuit de la Sarthe");
    const QString vehicle = QStringLiteral("Hypercar #7");
    int64_t ms = 65'250;
    for (auto _ : state) {
        ms += 17;
        benchmark::DoNotOptimize(lapTimeParts(3, ms, circuit, vehicle));
    }
}
BENCHMARK(BM_LapTimeText)->Unit(benchmark::kMicrosecond);

// What a screen frame paints of the live line while driving: the presenter given the lap with a
// new time (range(1) 1) or the same one (0), then the window's update request, which paints what
// that changed. range(0) is the window's width: the line whole, or cut before the time.
void BM_StatusBarLiveLinePaint(benchmark::State& state)
{
    QMainWindow window;
    const StatusBarWidgets widgets = buildStatusBarWidgets(window.statusBar());
    window.statusBar()->addPermanentWidget(widgets.container, 1);
    StatusBarPresenter presenter(widgets);
    presenter.setDataState(3, QString(), QString());
    presenter.updateInputStatus(steadyStats());
    presenter.setProfileText(QStringLiteral("Profile: GT3"), QStringLiteral("Chosen for the Hypercar at Le Mans"));
    window.resize(static_cast<int>(state.range(0)), 300);
    window.show();
    QApplication::processEvents();
    const bool moving = state.range(1) != 0;
    const QString circuit = QStringLiteral("Circuit de la Sarthe");
    const QString vehicle = QStringLiteral("Hypercar #7");
    int64_t ms = 65'250;
    for (auto _ : state) {
        if (moving)
            ms += 17;
        presenter.setLapInfo(lapTimeParts(3, ms, circuit, vehicle));
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    }
}
BENCHMARK(BM_StatusBarLiveLinePaint)->ArgsProduct({{1200, 400}, {1, 0}})->Unit(benchmark::kMicrosecond);

fp::FfbWriteRecord writeRecord(uint64_t sequence, int64_t timeNs)
{
    fp::FfbWriteRecord r;
    r.sequence = sequence;
    r.timeNs = timeNs;
    r.state = 1;
    r.identityChanges = 1;
    r.magnitude = 0.25 * static_cast<double>(sequence % 8);
    r.medianWriteUs = 400 + static_cast<int64_t>(sequence % 5);
    r.errorClass = sequence % 97 == 0 ? 2 : 0;
    r.resultCode = r.errorClass != 0 ? 0x8007001E : 0;
    return r;
}

// A 1 ms drain's batch at 400 Hz carries about 1 record; time it per record over batches of 4.
void BM_HealthAppendWheelUpdates(benchmark::State& state)
{
    DeviceHealthWidget panel;
    uint64_t sequence = 1;
    QList<fp::FfbWriteRecord> batch(4);
    for (auto _ : state) {
        for (fp::FfbWriteRecord& r : batch) {
            r = writeRecord(sequence, static_cast<int64_t>(sequence) * 2'500'000);
            ++sequence;
        }
        panel.appendWheelUpdates(batch, false);
    }
    state.SetItemsProcessed(state.iterations() * batch.size());
}
BENCHMARK(BM_HealthAppendWheelUpdates)->Unit(benchmark::kMicrosecond);

void BM_HealthDiagnosticsLines(benchmark::State& state)
{
    DeviceHealthWidget panel;
    const int64_t now = 100'000 * kMs;
    DiagnosticsClock clock;
    clock.steadyNs = [now] { return now; };
    panel.setClockForTesting(clock);
    QList<fp::FfbWriteRecord> batch;
    for (uint64_t i = 0; i < 4096; ++i)
        batch.append(writeRecord(i + 1, now - 1 * kMs - static_cast<int64_t>(4095 - i) * kMs));
    panel.appendWheelUpdates(batch, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(panel.diagnosticsLines());
}
BENCHMARK(BM_HealthDiagnosticsLines)->Unit(benchmark::kMillisecond);

void BM_ScopeFramePaint(benchmark::State& state)
{
    const bool writeTimes = state.range(0) != 0;
    OscilloscopeWidget scope;
    scope.resize(331, 140);
    if (writeTimes) {
        scope.setMinimumSpan(0.04);
        scope.setAutoRange(true);
        scope.rescale();
        scope.setUnit(QStringLiteral("ms"));
        scope.setThreshold(0.02);
        scope.setThresholdColor(QColor(231, 76, 60));
    } else {
        scope.setRange(-1.0, 1.0);
    }
    QImage target(scope.size(), QImage::Format_ARGB32_Premultiplied);
    uint64_t n = 0;
    const auto value = [&n, writeTimes] {
        ++n;
        const double t = static_cast<double>(n) * 0.0025;
        return writeTimes ? 0.006 + 0.004 * std::sin(2.0 * M_PI * 0.7 * t) + (n % 97 == 0 ? 0.02 : 0.0)
                          : 0.7 * std::sin(2.0 * M_PI * 0.5 * t) + 0.05 * std::sin(2.0 * M_PI * 14.0 * t);
    };
    for (std::size_t i = 0; i < OscilloscopeWidget::kCapacity; ++i)
        scope.addSample(value(), false);
    scope.render(&target);
    for (auto _ : state) {
        for (int i = 0; i < 7; ++i)
            scope.addSample(value(), false);
        scope.render(&target);
    }
}
BENCHMARK(BM_ScopeFramePaint)->ArgName("write_times")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
