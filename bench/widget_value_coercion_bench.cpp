// The per-widget work of a restore: the persisted property names of 300 widgets of mixed kinds
// and the coercion of a stored text value into each of those properties, as values come back
// from the store after a restart. Budget: under 5 ms for all 300.

#include "settings/widget_value_coercion.h"
#include "settings/widget_value_properties.h"
#include "support/run_benchmarks.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kWidgetCount = 300;

struct StoredWidget
{
    QWidget* widget;
    QVariant stored; // what a reopened store gives back for the widget's value
};

// One widget of each kind in turn, each with a stored value its property accepts.
StoredWidget makeWidget(int i, QWidget* parent)
{
    switch (i % 12) {
    case 0: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, 1000);
        return {spin, QString::number(i)};
    }
    case 1:
        return {new QDoubleSpinBox(parent), QStringLiteral("12.5")};
    case 2:
        return {new QCheckBox(parent), QStringLiteral("true")};
    case 3:
        return {new QSlider(parent), QStringLiteral("40")};
    case 4:
        return {new QLineEdit(parent), QStringLiteral("LMU Telemetry")};
    case 5: {
        auto* combo = new QComboBox(parent);
        for (int item = 0; item < 20; ++item)
            combo->addItem(QStringLiteral("item %1").arg(item), item);
        combo->setCurrentIndex(3);
        return {combo, QStringLiteral("7")};
    }
    case 6: {
        auto* combo = new SearchableComboBox(parent);
        combo->dataMode = 2;
        for (int item = 0; item < 20; ++item)
            combo->addItem(QStringLiteral("Wheel %1").arg(item), QStringLiteral("{wheel-%1}").arg(item));
        combo->setCurrentSourceIndex(combo->sourceIndex(4));
        return {combo, QStringLiteral("{WHEEL-11}")};
    }
    case 7: {
        auto* graph = new EqGraphView(parent);
        graph->setEqCentersHz({50.0, 200.0, 800.0, 3200.0});
        return {graph, QStringList{QStringLiteral("1.5"), QStringLiteral("-2"), QStringLiteral("0"),
                                   QStringLiteral("3.25")}};
    }
    case 8:
        return {new QDateEdit(parent), QStringLiteral("2024-05-01")};
    case 9: {
        auto* tabs = new QTabWidget(parent);
        tabs->addTab(new QWidget, QStringLiteral("a"));
        tabs->addTab(new QWidget, QStringLiteral("b"));
        return {tabs, QStringLiteral("1")};
    }
    case 10:
        return {new QTextEdit(parent), QStringLiteral("<p>Notes for <b>Spa</b></p>")};
    default:
        return {new QSpinBox(parent), QStringLiteral("not a number")};
    }
}

void BM_PersistedNamesAndCoercion(benchmark::State& state)
{
    QWidget root;
    std::vector<StoredWidget> widgets;
    widgets.reserve(kWidgetCount);
    for (int i = 0; i < kWidgetCount; ++i)
        widgets.push_back(makeWidget(i, &root));

    int64_t accepted = 0;
    for (auto _ : state) {
        accepted = 0;
        for (const StoredWidget& entry : widgets) {
            for (const QString& name : persistedPropertyNames(entry.widget)) {
                // An EQ graph stores one list per property; the same list stands in for each.
                if (coerceWidgetValue(entry.widget, name, entry.stored, CoercionMode::FromStorage))
                    ++accepted;
            }
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["accepted"] = static_cast<double>(accepted);
    state.SetItemsProcessed(state.iterations() * kWidgetCount);
}
BENCHMARK(BM_PersistedNamesAndCoercion)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
