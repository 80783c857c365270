// The band dialog's preview cost per spin-box step: one refresh (the single-band engine
// configured, the response sampled and refined, the plot batch filled) as a gain or centre step
// makes it, for a band alone and for a band among the graph's neighbours at 400 Hz.

#include "ui/eq_editor/eq_param_dialog.h"

#include <benchmark/benchmark.h>

#include <QDoubleSpinBox>

#include <cmath>

namespace {

void stepGain(benchmark::State& state, EqParamDialog& dialog)
{
    QDoubleSpinBox* gain = dialog.form().gainDbDoubleSpinBox;
    int i = 0;
    for (auto _ : state) {
        // Through the spin box as a person steps it; alternate so every step changes the value.
        gain->setValue((i++ % 2) != 0 ? 6.0 : 6.1);
        benchmark::DoNotOptimize(dialog.previewPoints().size());
    }
    state.counters["points"] = static_cast<double>(dialog.previewPoints().size());
}

void BM_PreviewStepBandAlone(benchmark::State& state)
{
    EqParamDialog dialog;
    dialog.setBandType(1);
    dialog.setQ(2.0);
    dialog.setCenterHz(8.0);
    stepGain(state, dialog);
}
BENCHMARK(BM_PreviewStepBandAlone)->Unit(benchmark::kMillisecond);

void BM_PreviewStepAmongEightBandsAt400Hz(benchmark::State& state)
{
    EqParamDialog dialog;
    dialog.setCenterRange(0.5, 192.0);
    dialog.setPreviewTiming(2'500'000, 192.0 - 1.0);
    dialog.setBandIndex(3);
    dialog.setBandType(1);
    dialog.setQ(4.0);
    dialog.setCenterHz(12.0);
    dialog.setGainDb(3.0);
    const QList<double> centres{0.8, 2.0, 5.0, 12.0, 30.0, 70.0, 120.0, 170.0};
    QList<double> crossovers;
    for (qsizetype i = 1; i < centres.size(); ++i)
        crossovers.append(std::sqrt(centres[i - 1] * centres[i]));
    dialog.setBandContext(centres, crossovers, 3.0, 4.0);
    stepGain(state, dialog);
}
BENCHMARK(BM_PreviewStepAmongEightBandsAt400Hz)->Unit(benchmark::kMillisecond);

} // namespace
