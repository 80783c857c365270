// The per-widget work of a restore: the persisted property names of 300 widgets of mixed kinds
// and the coercion of a stored text value into each of those properties, as values come back
// from the store after a restart. Budget: under 5 ms for all 300.

#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "support/mixed_widgets.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kCoercedWidgetCount = 300;

void BM_PersistedNamesAndCoercion(benchmark::State& state)
{
    QWidget root;
    std::vector<benchsupport::StoredWidget> widgets;
    widgets.reserve(kCoercedWidgetCount);
    for (int i = 0; i < kCoercedWidgetCount; ++i)
        widgets.push_back(benchsupport::makeMixedWidget(i, &root));

    int64_t accepted = 0;
    for (auto _ : state) {
        accepted = 0;
        for (const benchsupport::StoredWidget& entry : widgets) {
            for (const QString& name : persistedPropertyNames(entry.widget)) {
                // An EQ graph stores one list per property; the same list stands in for each.
                if (coerceWidgetValue(entry.widget, name, entry.stored, CoercionMode::FromStorage))
                    ++accepted;
            }
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["accepted"] = static_cast<double>(accepted);
    state.SetItemsProcessed(state.iterations() * kCoercedWidgetCount);
}
BENCHMARK(BM_PersistedNamesAndCoercion)->Unit(benchmark::kMillisecond);

} // namespace
