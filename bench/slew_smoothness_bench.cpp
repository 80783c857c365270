// Finding the Attack Smoothness step for the slew panel's five values, as every edit of one of
// them does on the GUI thread: the target's lag area and 101 curve points, each a limiter run of
// up to 2560 ms. Measured at the game's 400 Hz (2.5 ms steps) and at 1 ms steps, for the form's
// defaults and for the slowest values the form allows (whose run goes to the horizon).

#include "ui/main_window_form.h"
#include "ui/slew_smoothness.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>

namespace {

void BM_SlewSmoothnessSearch(benchmark::State& state)
{
    QMainWindow window;
    MainWindowForm form;
    form.setupUi(&window);
    const double dtMs = static_cast<double>(state.range(0)) / 10.0;
    SlewParams values = slewParamsForSmoothness(form, 50);
    if (state.range(1) == 1)
        values = {0.1, 0.1, 0.01, 50.0, 1.0, true}; // the form's slowest
    int step = 0;
    for (auto _ : state) {
        step = slewSmoothnessStepFor(form, slewStepLagArea(values, dtMs), dtMs);
        benchmark::DoNotOptimize(step);
    }
    state.counters["step"] = step;
}
BENCHMARK(BM_SlewSmoothnessSearch)
    ->ArgNames({"dt_tenths_ms", "slowest"})
    ->Args({25, 0})
    ->Args({25, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
