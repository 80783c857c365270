// The EQ graph's model costs: loading the band model into a private engine and asking it for a
// 512-point response curve, as every curve rebuild does; and one layout application (model only,
// the drawing half does nothing yet), as every band added, deleted or moved does.

#include "runtime/eq/eq_engine.h"
#include "support/run_widget_benchmarks.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <benchmark/benchmark.h>


#include <cmath>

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

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runWidgetBenchmarks(argc, argv);
}
