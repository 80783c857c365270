// The control catalogue over the main window's whole form: putting the labels on their buddies,
// resolving the catalogue tooltips, and applying them with the generated ones. Each pass runs on
// a form built fresh outside the timing, as a window runs them once after it is built.

#include "app/core/logger.h"
#include "ui/catalog/auto_tool_tip_helper.h"
#include "ui/catalog/control_catalog.h"
#include "ui/main_window_form.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMainWindow>

#include <memory>

namespace {

template <typename Pass>
void onFreshForms(benchmark::State& state, Pass pass)
{
    // The tables are built once per process; that is not what is measured.
    benchmark::DoNotOptimize(ControlCatalog::toolTipEntryIndex().size());
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<QMainWindow>();
        MainWindowForm form;
        form.setupUi(window.get());
        ControlCatalog::applyLabels(window.get(), {});
        const QHash<QString, QString> resolved =
            AutoToolTipHelper::applyCatalogToolTips(window.get(), ControlCatalog::toolTipEntries());
        state.ResumeTiming();
        pass(window.get(), resolved);
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_ApplyLabels(benchmark::State& state)
{
    onFreshForms(state, [](QWidget* window, const QHash<QString, QString>&) {
        ControlCatalog::applyLabels(window, {});
    });
}
BENCHMARK(BM_ApplyLabels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ApplyCatalogToolTips(benchmark::State& state)
{
    onFreshForms(state, [](QWidget* window, const QHash<QString, QString>&) {
        benchmark::DoNotOptimize(
            AutoToolTipHelper::applyCatalogToolTips(window, ControlCatalog::toolTipEntries()).size());
    });
}
BENCHMARK(BM_ApplyCatalogToolTips)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ApplyGeneratedToolTips(benchmark::State& state)
{
    onFreshForms(state, [](QWidget* window, const QHash<QString, QString>& resolved) {
        AutoToolTipHelper::applyGeneratedToolTips(window, resolved);
    });
}
BENCHMARK(BM_ApplyGeneratedToolTips)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
