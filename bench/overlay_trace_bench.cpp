// The overlays' drawing cost. First one steady-state render of the trace engine: two channels at
// 400 Hz, a render per 16 ms of data with the window's 2 ms budget, at 500 x 150 (ratio 1) and
// 1000 x 300 (ratio 2); the figures to read are median_ms (wall) and median_cpu_ms. Then three
// shown overlay windows (offscreen) repainting at their own 60 fps while each is fed two channels
// at 400 Hz: the GUI thread's CPU time over the wall time, gui_cpu_percent.

#include "platform/steady_time.h"
#include "ui/diagnostics/overlay_plots.h"
#include "ui/diagnostics/overlay_trace_renderer.h"
#include "ui/diagnostics/transparent_plot_label.h"
#include "support/thread_cpu.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

using benchsupport::threadCpuSeconds;

constexpr int64_t kSamplePeriodNs = 2'500'000; // 400 Hz
constexpr int64_t kFrameNs = 16'000'000;
constexpr int64_t kBudgetNs = 2'000'000;

double channelValue(int channel, int64_t t)
{
    const double s = double(t) * 1e-9;
    return channel == 0 ? 0.7 * std::sin(2.0 * M_PI * 0.5 * s) + 0.05 * std::sin(2.0 * M_PI * 14.0 * s)
                        : 0.5 * std::cos(2.0 * M_PI * 0.8 * s);
}

double median(std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_OverlayTraceSteadyRender(benchmark::State& state)
{
    const TraceView view{QSize(int(state.range(0)), int(state.range(1))), double(state.range(2)), -1.0, 1.0};
    const std::vector<QColor> colours{QColor(255, 0, 0), QColor(255, 255, 0)};
    const TraceStyle style{colours, double(state.range(2)) * 2.0, 200.0 / 255.0};
    OverlayTraceRenderer renderer;
    renderer.setChannelCount(2);
    int64_t now = 1'000'000'000'000;
    int64_t next = now - 6'000'000'000;
    const auto feedUntil = [&](int64_t t) {
        for (; next <= t; next += kSamplePeriodNs) {
            const double values[] = {channelValue(0, next), channelValue(1, next)};
            renderer.appendSamples(next, values);
        }
    };
    feedUntil(now);
    renderer.render(view, style, now, OverlayTraceRenderer::kUnbudgeted); // the first, full picture

    std::vector<double> ms;
    std::vector<double> cpuMs;
    for (auto _ : state) {
        now += kFrameNs;
        feedUntil(now);
        const double cpu0 = threadCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        const TraceFrame frame = renderer.render(view, style, now, kBudgetNs);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpuMs.push_back((threadCpuSeconds() - cpu0) * 1000.0);
        benchmark::DoNotOptimize(frame.image);
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000.0);
    }
    // Wall time counts the waits of a busy machine; the thread's CPU time does not.
    state.counters["median_ms"] = median(ms);
    state.counters["median_cpu_ms"] = median(cpuMs);
}
BENCHMARK(BM_OverlayTraceSteadyRender)
    ->Args({500, 150, 1})
    ->Args({1000, 300, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

void BM_ThreeOverlaysGuiCpu(benchmark::State& state)
{
    std::vector<std::unique_ptr<TransparentPlotLabel>> plots;
    for (OverlayPlotKind kind : {OverlayPlotKind::ForceFeedback, OverlayPlotKind::SlipAngles, OverlayPlotKind::Pedals}) {
        auto plot = std::make_unique<TransparentPlotLabel>();
        styleOverlayPlot(*plot, kind);
        plot->show();
        plots.push_back(std::move(plot));
    }
    // Samples arrive in bursts, as the runtime controller's drains deliver them.
    int64_t next = platform::steadyNowNs();
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        for (const int64_t now = platform::steadyNowNs(); next <= now; next += kSamplePeriodNs) {
            for (auto& plot : plots)
                plot->appendSamples(next, {channelValue(0, next), channelValue(1, next)});
        }
    });
    feeder.start(4);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit); // settle: the first full pictures
    loop.exec();

    double cpuShare = 0.0;
    for (auto _ : state) {
        const double cpu0 = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        cpuShare = (threadCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) * 1e-9);
    }
    state.counters["gui_cpu_percent"] = cpuShare * 100.0;
}
BENCHMARK(BM_ThreeOverlaysGuiCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
