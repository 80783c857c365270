// The EQ graph's costs: one pointer move of a drag and one step of the fade after it; one dry
// run of stored values; loading the band model into a private engine and asking it for a 512-point
// response curve, as every curve rebuild does; one layout application, as every band added,
// deleted or moved does; a full refresh of a wide graph (render state, handles, 512-point
// resample, paths), as a range or axis change does; one paint of its grid, unchanged and
// after a change; one pointer move of a drag with the repaint it causes, on a shown graph while
// live band energies arrive, as a driver drags during a lap; one screen frame of that graph while
// the energies arrive and nothing else moves, as while driving; and the energies step's wide
// strokes (the level curve, the peak markers) drawn by our rasteriser and by Qt.

#include "eq_graph_test_access.h"
#include "platform/thread_cpu_time.h"
#include "runtime/eq/eq_engine.h"
#include "support/gui_load.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_stroke_raster.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <functional>

namespace {

void BM_ConfigureEngineAnd512Responses(benchmark::State& state)
{
    EqGraphView view;
    view.setPreviewTiming({.periodNs = 2'500'000, .cutFrequencyHz = 192.0, .maxFrequencyHz = 192.0, .source = 2});
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    view.setBands({0.8, 2.0, 5.0, 12.0, 30.0, 70.0, 120.0, 170.0}, {3.0, -2.0, 4.0, 1.0, -6.0, 2.0, 0.0, -3.0});
    const double span = std::log(192.0 / 0.5);
    for (auto _ : state) {
        fp::EqEngine engine;
        if (!view.configureEngine(engine))
            state.SkipWithError("the engine refused the layout");
        double sum = 0.0;
        for (int i = 0; i < 512; ++i)
            sum += engine.responseDb(0.5 * std::exp(span * i / 511.0));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ConfigureEngineAnd512Responses)->Unit(benchmark::kMicrosecond);

void BM_ApplyTopology(benchmark::State& state)
{
    EqGraphView view;
    const QList<double> a = EqGraphView::defaultCentersHz(8, 0.5, 48.0, false);
    const QList<double> b = EqGraphView::defaultCentersHz(9, 0.5, 48.0, false);
    view.rebuildTopology(8, 0.5, 48.0, a);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const QList<double>& centers = flip ? b : a;
        view.applyTopology(centers, QList<double>(centers.size(), 1.0), view.propertySnapshot());
    }
}
BENCHMARK(BM_ApplyTopology)->Unit(benchmark::kMicrosecond);

// A wide graph with eight custom bands: by default at the slowest input rate, as a full refresh
// sees it; live400Hz measured live at the fastest rate, its bands up to 170 Hz. exposed: shown on
// the (offscreen) screen, so that it paints.
void setUpWideGraph(EqGraphView& view, bool live400Hz = false, bool exposed = false)
{
    view.setAttribute(Qt::WA_DontShowOnScreen, !exposed);
    view.resize(1920, 400);
    view.show();
    view.setMinimumGainAxisWidth(50);
    if (live400Hz)
        view.setPreviewTiming({.periodNs = 2'500'000, .cutFrequencyHz = 192.0, .maxFrequencyHz = 192.0, .source = 0});
    else
        view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 48.0, .maxFrequencyHz = 48.0, .source = 1});
    view.setGainAxisRangeDb(-12.0, 14.0);
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    const QList<double> centres = live400Hz ? QList<double>{0.8, 2.0, 5.0, 12.0, 30.0, 70.0, 120.0, 170.0}
                                            : QList<double>{0.8, 2.0, 5.0, 9.0, 14.0, 20.0, 30.0, 40.0};
    view.setBands(centres, {3.0, -2.0, 4.0, 1.0, -6.0, 2.0, 0.0, -3.0});
}

void BM_FullRefresh1920x400(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    bool log = true;
    for (auto _ : state) {
        // The axis switch resets the tick cache, so the labels are laid out afresh too.
        log = !log;
        view.setLogFrequencyAxis(log);
        benchmark::DoNotOptimize(view.curveResponseDb().size());
    }
}
BENCHMARK(BM_FullRefresh1920x400)->Unit(benchmark::kMillisecond);

// A repaint of an unchanged grid, as every frame of a drag or a fade asks for.
void BM_GridPaint1920x400(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    EqGraphView::GridItem item;
    item.setState(view.gridRenderState());
    QImage image(1920, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        item.paint(&painter, nullptr, nullptr);
    }
}
BENCHMARK(BM_GridPaint1920x400)->Unit(benchmark::kMillisecond);

// The first paint after the render state changed (a resize, a range or axis change).
void BM_GridPaintAfterChange1920x400(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    EqGraphView::GridItem item;
    QImage image(1920, 400, QImage::Format_ARGB32_Premultiplied);
    // Two states that draw differently: the item draws its grid afresh for a state only then.
    EqGraphView::GridRenderState states[2] = {view.gridRenderState(), view.gridRenderState()};
    states[1].statusText += QStringLiteral("   Band deleted.");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        item.setState(states[flip ? 1 : 0]);
        QPainter painter(&image);
        item.paint(&painter, nullptr, nullptr);
    }
}
BENCHMARK(BM_GridPaintAfterChange1920x400)->Unit(benchmark::kMillisecond);

// One pointer move of a gain drag: a private engine set up, 512 responses, the fills and the path.
void BM_DragMove1920x400(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    view.beginHandleDrag();
    bool up = false;
    for (auto _ : state) {
        up = !up;
        view.setBandGainLive(3, up ? 4.0 : -4.0);
        benchmark::DoNotOptimize(view.dragPreviewDb().size());
    }
    view.finishGainEdit();
}
BENCHMARK(BM_DragMove1920x400)->Unit(benchmark::kMillisecond);

// A shown wide graph at 400 Hz whose clock reads nowMs, its live energies on and a first frame of
// them painted; the function returned hands it the energies of the clock's time.
std::function<void()> startLiveEnergies(EqGraphView& view, int64_t& nowMs)
{
    setUpWideGraph(view, true, true);
    EqGraphViewTestAccess::setClockMs(view, [&nowMs] { return nowMs; });
    view.setBandEnergyEnabled(true);
    const auto energies = [&view, &nowMs] {
        QList<double> levels;
        for (qsizetype i = 0; i < view.centersHz().size(); ++i)
            levels.append(0.3 * std::pow(0.7, static_cast<double>(i)) * (1.0 + 0.3 * std::sin(nowMs / 90.0 + i)));
        view.setBandEnergies(levels);
    };
    energies();
    benchsupport::screenFrame(view);
    return energies;
}

// One pointer move of a gain drag on a shown 1920 x 400 graph at 400 Hz with live energies, and
// the repaint it causes: a move every 16 ms of the view's clock, an energies frame before each,
// so the view's 40 ms energies step falls on every second or third move. Real time per move.
void BM_DragMoveWithRepaintWhileEnergiesArrive(benchmark::State& state)
{
    EqGraphView view;
    int64_t nowMs = 1000;
    const std::function<void()> energies = startLiveEnergies(view, nowMs);
    constexpr int kBand = 3;
    if (view.handles().size() <= kBand || view.heatStrip().isNull()) {
        state.SkipWithError("no handle or no heat strip");
        return;
    }
    QWidget* viewport = view.viewport();
    const auto send = [viewport](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    const QPointF node = view.mapFromScene(view.handles().at(kBand)->scenePos());
    send(QEvent::MouseButtonPress, node, Qt::LeftButton);
    const benchsupport::PaintCounter paints(viewport);
    const double high = view.mapFromScene(QPointF(0.0, view.gainToY(6.0))).y();
    const double low = view.mapFromScene(QPointF(0.0, view.gainToY(-6.0))).y();
    int64_t guiNs = 0;
    int64_t pooledNs = 0;
    int64_t moves = 0;
    const int64_t waitsBefore = benchsupport::pooledThreadsWaits();
    for (auto _ : state) {
        const int64_t guiBefore = platform::threadCpuTimeNs();
        const int64_t pooledBefore = benchsupport::pooledThreadsCpuNs();
        nowMs += 16;
        energies();
        // Up and down through the range, so every move changes the curve.
        const double t = 0.5 + 0.5 * std::sin(static_cast<double>(moves) * 0.37);
        send(QEvent::MouseMove, QPointF(node.x(), low + (high - low) * t), Qt::LeftButton);
        benchsupport::screenFrame(view);
        guiNs += platform::threadCpuTimeNs() - guiBefore;
        pooledNs += benchsupport::pooledThreadsCpuNs() - pooledBefore;
        ++moves;
    }
    send(QEvent::MouseButtonRelease, view.mapFromScene(view.handles().at(kBand)->scenePos()), Qt::NoButton);
    if (moves == 0)
        return;
    state.counters["gui_ms_per_move"] = static_cast<double>(guiNs) / 1e6 / static_cast<double>(moves);
    state.counters["pooled_ms_per_move"] = static_cast<double>(pooledNs) / 1e6 / static_cast<double>(moves);
    state.counters["paints_per_move"] = static_cast<double>(paints.paints()) / static_cast<double>(moves);
    state.counters["pooled_waits_per_move"] =
        static_cast<double>(benchsupport::pooledThreadsWaits() - waitsBefore) / static_cast<double>(moves);
}
BENCHMARK(BM_DragMoveWithRepaintWhileEnergiesArrive)->Unit(benchmark::kMillisecond);

// One screen frame of a shown 1920 x 400 graph with a shaped EQ (its raise and lower fills drawn)
// at 400 Hz while live energies arrive and nothing else moves, as while driving: an energies
// frame every 2.5 ms of the view's clock and a screen frame every 16 ms, so the 40 ms energies step
// repaints the plot on every second or third frame. Real time per frame.
void BM_ScreenFrameWhileEnergiesArrive(benchmark::State& state)
{
    EqGraphView view;
    int64_t nowMs = 1000;
    const std::function<void()> energies = startLiveEnergies(view, nowMs);
    if (view.heatStrip().isNull()) {
        state.SkipWithError("no heat strip");
        return;
    }
    const benchsupport::PaintCounter paints(view.viewport());
    int64_t guiNs = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const int64_t guiBefore = platform::threadCpuTimeNs();
        for (int k = 0; k < 6; ++k) {
            nowMs += 16 * (k + 1) / 6 - 16 * k / 6;
            energies();
        }
        benchsupport::screenFrame(view);
        guiNs += platform::threadCpuTimeNs() - guiBefore;
        ++frames;
    }
    if (frames == 0)
        return;
    state.counters["gui_ms_per_frame"] = static_cast<double>(guiNs) / 1e6 / static_cast<double>(frames);
    state.counters["paints_per_frame"] = static_cast<double>(paints.paints()) / static_cast<double>(frames);
}
BENCHMARK(BM_ScreenFrameWhileEnergiesArrive)->Unit(benchmark::kMillisecond);

// One 16 ms step of the overlays' fade after a drag.
void BM_FadeStep1920x400(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    view.beginHandleDrag();
    view.setBandGainLive(3, 5.0);
    view.finishGainEdit();
    view.startPreFade();
    for (auto _ : state)
        view.stepPreFade(view.fadeGeneration());
}
BENCHMARK(BM_FadeStep1920x400)->Unit(benchmark::kMicrosecond);

// One dry run of stored values: a whole scratch view built, laid out and compared.
void BM_WouldApplyExactly(benchmark::State& state)
{
    EqGraphView view;
    setUpWideGraph(view);
    const QVariantMap stored{{QStringLiteral("eqGainsDb"), QVariantList{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(view.wouldApplyExactly(stored));
}
BENCHMARK(BM_WouldApplyExactly)->Unit(benchmark::kMillisecond);

// The level curve across a 900 px plot through state.range(1) bands; state.range(0) 0 draws it
// with our rasteriser, 1 with QPainter, as the layer would.
void BM_EnergyStroke(benchmark::State& state)
{
    const bool qt = state.range(0) == 1;
    const int bands = static_cast<int>(state.range(1));
    const auto point = [bands](int k) {
        k = std::clamp(k, 0, bands);
        return QPointF(20.0 + 900.0 * k / bands, 200.0 + 150.0 * std::sin(k * 1.3 + 0.4));
    };
    QPainterPath path(point(0));
    for (int i = 0; i < bands; ++i)
        path.cubicTo(point(i) + (point(i + 1) - point(i - 1)) / 6.0, point(i + 1) - (point(i + 2) - point(i)) / 6.0,
                     point(i + 1));
    QPen pen(QColor(180, 255, 180), 2.5);
    pen.setCosmetic(true);
    QImage image(940, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (auto _ : state) {
        if (qt) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(image.rect());
            painter.setPen(pen);
            painter.drawPath(path);
        } else if (!rasteriseStroke(image, path, pen, QPointF(), image.rect(), pen.color().rgba())) {
            state.SkipWithError("not ours to draw");
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EnergyStroke)
    ->ArgNames({"qt", "bands"})
    ->ArgsProduct({{0, 1}, {3, 10, 16}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
