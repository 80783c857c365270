// Building the main window's whole form offscreen: every page, control, text and the focus chain,
// on a fresh window each time (the window's teardown is outside the timing).

#include "app/core/logger.h"
#include "ui/main_window_form.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>

#include <memory>

namespace {

void BM_MainWindowFormSetupUi(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<QMainWindow>();
        MainWindowForm form;
        state.ResumeTiming();
        form.setupUi(window.get());
        benchmark::DoNotOptimize(form.viewRequiredUpdateButton);
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowFormSetupUi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
