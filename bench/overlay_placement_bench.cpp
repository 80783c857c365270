// One placement of three overlays on four screens, where stored positions force the search to
// backtrack: the anchor holds two overlays at most and the other screens are too small or
// empty, so the first pass tries every combination before the second pass allows an overlap.
// And, for comparison, an ordinary placement that succeeds at once.

#include "ui/diagnostics/transparent_plot_label.h"
#include "ui/overlay_placement.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace vantorel::overlays;

UiScale scaleOf(double combined)
{
    UiScale scale;
    scale.combined = combined;
    return scale;
}

void placeThree(benchmark::State& state, const std::vector<OverlayScreenCandidate>& screens,
                const std::array<std::optional<QPoint>, 3>& stored)
{
    std::array<TransparentPlotLabel, 3> plots;
    std::vector<OverlayPlacementInput> inputs;
    for (std::size_t i = 0; i < plots.size(); ++i) {
        plots[i].setPlotSize(QSizeF(200, 100));
        plots[i].resize(200, 100);
        inputs.push_back({&plots[i], stored[i]});
    }
    for (auto _ : state) {
        auto moves = OverlayPlacementSearch(inputs, screens, 16, 8).run();
        benchmark::DoNotOptimize(moves);
    }
}

void BM_PlaceThreeOverlaysWithBacktracking(benchmark::State& state)
{
    const std::vector<OverlayScreenCandidate> screens{
        {QRect(0, 0, 300, 260), scaleOf(1.0)},
        {QRect(300, 0, 150, 150), scaleOf(1.0)},
        {QRect(450, 0, 0, 0), scaleOf(1.0)},
        {QRect(450, 150, 190, 400), scaleOf(2.0)},
    };
    // Each one partly off the anchor, so each is adjusted and searched.
    placeThree(state, screens, {QPoint(250, 10), QPoint(-30, 200), QPoint(120, 240)});
}
BENCHMARK(BM_PlaceThreeOverlaysWithBacktracking)->Unit(benchmark::kMicrosecond);

void BM_PlaceThreeOverlaysDefaultColumn(benchmark::State& state)
{
    const std::vector<OverlayScreenCandidate> screens{
        {QRect(0, 0, 1920, 1040), scaleOf(1.0)},
        {QRect(1920, 0, 2560, 1400), scaleOf(1.5)},
        {QRect(-1920, 0, 1920, 1040), scaleOf(1.0)},
        {QRect(0, 1080, 1280, 984), scaleOf(1.25)},
    };
    placeThree(state, screens, {std::nullopt, std::nullopt, std::nullopt});
}
BENCHMARK(BM_PlaceThreeOverlaysDefaultColumn)->Unit(benchmark::kMicrosecond);

} // namespace
