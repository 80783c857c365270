// The live band energies' costs, offscreen:
// - one runtime-data delivery at 1 kHz on the main window: the spectrum asked for, handed to the
//   graph and smoothed there, with the view's throttled repaint work (axis, heat strip, level
//   curve and peak marks) falling on every 40th delivery, as 40 ms apart. The spectra come from a
//   real EQ engine run over a synthetic force signal at 400 Hz with the graph's own layout. The
//   paint itself runs later, at the screen's pace, and is not part of a delivery.
// - one heat strip rebuilt across a plot 1000 px wide.
// - one second of a 400 Hz game on the window, shown, minimised or hidden in the tray: a delivery
//   every millisecond, each naming the game frame it carries (a new one every 2.5 ms), and a
//   screen frame every 1000/60 ms in which the pending paints run (the window shown on the
//   offscreen platform, so that it paints). It reports the GUI thread's
//   CPU and that of Qt's pooled threads per second, the grid images the graph drew afresh and the
//   paints its viewport received. The view's clock follows the simulated milliseconds, so its
//   40 ms step falls as in a real second however long the work takes.

#include "eq_graph_test_access.h"
#include "main_window_test_access.h"
#include "runtime/core/ui_input_stats.h"
#include "runtime/engine/controller_timer.h"
#include "runtime/eq/eq_engine.h"
#include "platform/thread_cpu_time.h"
#include "support/gui_load.h"
#include "support/main_window_parts.h"
#include "support/run_widget_benchmarks.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSpinBox>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using WindowAccess = VantorelMainWindowTestAccess;
using ViewAccess = EqGraphViewTestAccess;

constexpr int64_t kInputPeriodNs = 2'500'000; // 400 Hz, the game's fastest rate
constexpr double kInputCutHz = 192.0;
constexpr int kRecordedDeliveries = 4000; // 4 s at 1 kHz, a multiple of the 40 ms repaint

// A steering load, suspension movement, road texture, a kerb strike every 2 s and the engine's hum.
std::vector<double> forceSignal(int samples, double rateHz)
{
    std::mt19937 random(51);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> force(static_cast<std::size_t>(samples));
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    double texture = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double t = i / rateHz;
        texture = 0.85 * texture + 0.15 * noise(random);
        const bool onKerb = std::fmod(t, 2.0) < 0.3;
        force[static_cast<std::size_t>(i)] = 0.35 * std::sin(kTwoPi * 0.7 * t) + 0.08 * std::sin(kTwoPi * 8.0 * t)
                                             + 0.05 * texture + (onKerb ? 0.15 * std::sin(kTwoPi * 27.0 * t) : 0.0)
                                             + 0.02 * std::sin(kTwoPi * 61.0 * t);
    }
    return force;
}

// What the engine's spectrum holds at each 1 ms delivery while the signal runs through the layout.
std::vector<std::vector<double>> recordSpectra(const EqGraphView& graph)
{
    fp::EqEngine engine;
    if (!graph.configureEngine(engine))
        return {};
    const double rateHz = 1e9 / static_cast<double>(kInputPeriodNs);
    const std::vector<double> force = forceSignal(static_cast<int>(kRecordedDeliveries * rateHz / 1000.0) + 1, rateHz);
    std::vector<std::vector<double>> spectra(kRecordedDeliveries);
    std::size_t processed = 0;
    for (int k = 0; k < kRecordedDeliveries; ++k) {
        const auto due = static_cast<std::size_t>(k * rateHz / 1000.0);
        for (; processed <= due && processed < force.size(); ++processed)
            engine.process(force[processed]);
        engine.readSpectrum(spectra[static_cast<std::size_t>(k)]);
    }
    return spectra;
}

// A runtime controller timer that never fires: the benchmark delivers the runtime's data itself,
// and a drain of the empty rings must not undo what it delivered while the event loop runs.
struct InertTimer final : fp::ControllerTimer
{
    void setIntervalMs(int) override {}
    void start() override { active = true; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    bool active = false;
};

struct EnergiesWindow
{
    // exposed: shown on the (offscreen) screen, so that it paints.
    explicit EnergiesWindow(bool exposed = false)
    {
        benchsupport::isolateUserSettings();
        window = std::make_unique<VantorelMainWindow>(
            benchsupport::windowBundle(std::make_unique<RuntimeController>(
                *buffers, sender, nullptr, nullptr, nullptr,
                [](fp::ControllerTimer::Mode, std::function<void()>) { return std::make_unique<InertTimer>(); })),
            nullptr,
            [this](std::vector<double>& levels, uint64_t) {
                levels = spectra[delivery % spectra.size()];
                ++delivery;
            },
            nullptr, VantorelMainWindow::TrayAvailability::Unavailable);
        window->setAttribute(Qt::WA_DontShowOnScreen, !exposed);
        window->resize(1600, 1000);
        window->show();
        graph = window->findChild<EqGraphView*>(QStringLiteral("eqGraphicsView"));
        bands = window->findChild<QSpinBox*>(QStringLiteral("eqBandSpinBox"));
        // A graph no one sees takes no energies.
        benchsupport::bringToFront(graph);
    }
    ~EnergiesWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Live force measured at 400 Hz, as the runtime status reports it; receiptNs names the frame.
    static fp::UiInputStats liveStats(int64_t receiptNs)
    {
        fp::UiInputStats stats;
        stats.captureState = 2;
        stats.timing.periodNs = kInputPeriodNs;
        stats.timing.telemetryPeriodNs = kInputPeriodNs;
        stats.timing.maxFrequencyHz = kInputCutHz;
        stats.timing.valid = true;
        stats.inputEpoch = 1;
        stats.lastForceReceiptNs = receiptNs;
        return stats;
    }

    void receiveLiveForce()
    {
        WindowAccess::setInputStatus(*window, liveStats(1'000'000));
        WindowAccess::setDataState(*window, 3);
        WindowAccess::refreshEqPreviewRate(*window);
    }

    // The band count as a person sets it, the layout arriving with the panel's flush.
    bool setBandCount(int count)
    {
        if (bands == nullptr || graph == nullptr)
            return false;
        bands->setValue(count);
        QElapsedTimer waited;
        waited.start();
        while (WindowAccess::eqFlushTimer(*window).isActive() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return graph->centersHz().size() == count;
    }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender{*buffers};
    std::unique_ptr<VantorelMainWindow> window;
    EqGraphView* graph = nullptr;
    QSpinBox* bands = nullptr;
    std::vector<std::vector<double>> spectra{{}};
    std::size_t delivery = 0;
};

// range(0): the band count, 0 for the layout the window starts with.
void BM_DeliveryAt1kHz(benchmark::State& state)
{
    EnergiesWindow parts;
    if (parts.graph == nullptr) {
        state.SkipWithError("the window has no EQ graph");
        return;
    }
    if (state.range(0) > 0 && !parts.setBandCount(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the band count did not reach the graph");
        return;
    }
    parts.receiveLiveForce();
    parts.spectra = recordSpectra(*parts.graph);
    if (parts.spectra.empty() || parts.spectra.back().size() != static_cast<std::size_t>(parts.graph->centersHz().size())
        || parts.spectra.back().front() <= 0.0) {
        state.SkipWithError("the engine measured no band levels");
        return;
    }
    int64_t nowMs = 1000;
    ViewAccess::setClockMs(*parts.graph, [&nowMs] { return nowMs; });
    // Each delivery names the 400 Hz game frame it carries: a new one every 2.5 ms.
    const auto deliver = [&parts, &nowMs] {
        ++nowMs;
        const int64_t frame = nowMs * 1'000'000 / kInputPeriodNs;
        WindowAccess::setInputStatus(*parts.window, EnergiesWindow::liveStats(frame * kInputPeriodNs));
        WindowAccess::updateEqBandEnergies(*parts.window);
    };
    for (auto _ : state)
        deliver();
    if (parts.graph->bandLevelDb().isEmpty() || parts.graph->levelCurvePath().isEmpty())
        state.SkipWithError("the energies never reached the graph");
    // After the timing: how many of 400 further deliveries rebuilt the strip; 10 from the 40 ms
    // repaint, the rest from level-axis moves, which rebuild it at once.
    int strips = 0;
    for (int i = 0; i < 400; ++i) {
        const qint64 before = parts.graph->heatStrip().cacheKey();
        deliver();
        strips += parts.graph->heatStrip().cacheKey() != before ? 1 : 0;
    }
    state.counters["strips_per_400"] = strips;
    state.counters["bands"] = static_cast<double>(parts.graph->centersHz().size());
    state.counters["plot_px"] = parts.graph->plotRect().width();
}
BENCHMARK(BM_DeliveryAt1kHz)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

// A view whose plot is exactly 1000 px wide, measured live at 400 Hz, with 16 bands up to the cut.
void BM_HeatStrip1000px(benchmark::State& state)
{
    EqGraphView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1100, 400);
    view.show();
    view.setMinimumGainAxisWidth(50);
    view.resize(1100 + (1000 - static_cast<int>(std::lround(view.plotRect().width()))), 400);
    view.setPreviewTiming({.periodNs = kInputPeriodNs, .cutFrequencyHz = kInputCutHz, .maxFrequencyHz = kInputCutHz, .source = 0});
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    const QList<double> centres{0.8, 1.5, 2.5, 4.0, 6.0, 9.0, 13.0, 18.0, 25.0, 34.0, 46.0, 62.0, 85.0, 115.0, 150.0, 185.0};
    view.setBands(centres, QList<double>(centres.size(), 0.0));
    view.setBandEnergyEnabled(true);
    QList<double> levels;
    for (qsizetype i = 0; i < centres.size(); ++i)
        levels.append(0.3 * std::pow(0.75, static_cast<double>(i)));
    view.setBandEnergies(levels);
    if (std::lround(view.plotRect().width()) != 1000 || view.energyBandCount() != centres.size()) {
        state.SkipWithError("the plot is not 1000 px wide or not every band is measured");
        return;
    }
    for (auto _ : state) {
        ViewAccess::markHeatStripDirty(view);
        view.rebuildHeatStrip();
    }
    if (view.heatStrip().width() != 1000)
        state.SkipWithError("no strip was built");
}
BENCHMARK(BM_HeatStrip1000px)->Unit(benchmark::kMicrosecond);

// range(0): 0 the window shown with the EQ graph's page in front, 1 minimised, 2 hidden (in the
// tray). One iteration is one simulated second.
void BM_EqGraphSecondAt400Hz(benchmark::State& state)
{
    EnergiesWindow parts(true);
    if (parts.graph == nullptr) {
        state.SkipWithError("the window has no EQ graph");
        return;
    }
    parts.receiveLiveForce();
    parts.spectra = recordSpectra(*parts.graph);
    if (parts.spectra.empty() || parts.spectra.back().front() <= 0.0) {
        state.SkipWithError("the engine measured no band levels");
        return;
    }
    if (!parts.graph->isVisible()) {
        state.SkipWithError("the EQ graph is not shown");
        return;
    }
    if (state.range(0) == 1)
        parts.window->showMinimized();
    else if (state.range(0) == 2)
        parts.window->hide();
    QCoreApplication::processEvents();
    const EqGraphView::GridItem* grid = ViewAccess::grid(*parts.graph);
    const benchsupport::PaintCounter paints(parts.graph->viewport());
    int64_t nowMs = 1000;
    ViewAccess::setClockMs(*parts.graph, [&nowMs] { return nowMs; });

    int64_t guiNs = 0;
    int64_t pooledNs = 0;
    int gridImages = 0;
    int paintCount = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        const int64_t guiBefore = platform::threadCpuTimeNs();
        const int64_t pooledBefore = benchsupport::pooledThreadsCpuNs();
        const int gridBefore = grid != nullptr ? grid->imageBuilds() : 0;
        const int paintsBefore = paints.paints();
        for (int ms = 1; ms <= 1000; ++ms) {
            ++nowMs;
            const int64_t frame = nowMs * 1'000'000 / kInputPeriodNs;
            WindowAccess::setInputStatus(*parts.window, EnergiesWindow::liveStats(frame * kInputPeriodNs));
            WindowAccess::updateEqBandEnergies(*parts.window);
            if (ms * 60 / 1000 != (ms - 1) * 60 / 1000)
                benchsupport::screenFrame(*parts.window);
        }
        guiNs += platform::threadCpuTimeNs() - guiBefore;
        pooledNs += benchsupport::pooledThreadsCpuNs() - pooledBefore;
        gridImages += (grid != nullptr ? grid->imageBuilds() : 0) - gridBefore;
        paintCount += paints.paints() - paintsBefore;
        ++seconds;
    }
    if (seconds == 0)
        return;
    const double n = static_cast<double>(seconds);
    state.counters["gui_ms_per_s"] = static_cast<double>(guiNs) / 1e6 / n;
    state.counters["pooled_ms_per_s"] = static_cast<double>(pooledNs) / 1e6 / n;
    state.counters["grid_images_per_s"] = gridImages / n;
    state.counters["paints_per_s"] = paintCount / n;
}
BENCHMARK(BM_EqGraphSecondAt400Hz)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runWidgetBenchmarks(argc, argv);
}
