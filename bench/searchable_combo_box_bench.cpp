// The cost of one keystroke in a type-to-filter combo box holding 2000 items of about 40
// characters: the filter, acceptance and ranking of the proxy, alone and with the box's popup and
// line edit around it; a repeated sort with the same filter (served by the score cache); and one
// 10-character filter scored against a 4000-character item, which the window bound keeps cheap.

#include "ui/widgets/combo_filter_proxy_model.h"
#include "ui/widgets/fuzzy_match.h"
#include "ui/widgets/searchable_combo_box.h"

#include <benchmark/benchmark.h>

#include <QStandardItemModel>

namespace {

constexpr int kItemCount = 2000;

// Profile-like names, about 40 characters each, none the same.
QString itemText(int i)
{
    static const char* const kCars[] = {"Porsche 963", "Ferrari 499P", "Toyota GR010", "Cadillac V-Series.R",
                                        "BMW M4 GT3", "Aston Martin Vantage GT3", "Oreca 07 LMP2"};
    static const char* const kTracks[] = {"Le Mans", "Spa-Francorchamps", "Monza", "Sebring", "Fuji", "Bahrain",
                                          "Portimao", "Imola"};
    return QStringLiteral("%1 - %2 setup %3")
        .arg(QString::fromLatin1(kCars[i % 7]), QString::fromLatin1(kTracks[(i / 7) % 8]))
        .arg(i, 4, 10, QLatin1Char('0'))
        .leftJustified(40, QLatin1Char('.'));
}

void fill(QStandardItemModel& model)
{
    for (int i = 0; i < kItemCount; ++i)
        model.appendRow(new QStandardItem(itemText(i)));
}

// Filters of one keystroke after another; consecutive ones differ, so each is a real change.
const QString kKeystrokes[] = {QStringLiteral("f"), QStringLiteral("fe"), QStringLiteral("fer"),
                               QStringLiteral("ferr"), QStringLiteral("ferra"), QStringLiteral("ferrari spa"),
                               QStringLiteral("porshe imola"), QStringLiteral("gt3 sbring 12")};

// Long filters that match nothing exactly are the dearest: every item takes the fuzzy branch.
const QString kLongKeystrokes[] = {QStringLiteral("gt3 sbring 12"), QStringLiteral("gt3 sbring 1")};

template<size_t N>
void typeInto(benchmark::State& state, const QString (&keystrokes)[N])
{
    QStandardItemModel items;
    fill(items);
    ComboFilterProxyModel proxy;
    proxy.setSourceModel(&items);
    size_t next = 0;
    for (auto _ : state) {
        proxy.setFilterText(keystrokes[next]);
        benchmark::DoNotOptimize(proxy.rowCount());
        next = (next + 1) % N;
    }
}

void BM_ProxyKeystroke(benchmark::State& state)
{
    typeInto(state, kKeystrokes);
}
BENCHMARK(BM_ProxyKeystroke)->Unit(benchmark::kMillisecond);

void BM_ProxyKeystrokeLongFilter(benchmark::State& state)
{
    typeInto(state, kLongKeystrokes);
}
BENCHMARK(BM_ProxyKeystrokeLongFilter)->Unit(benchmark::kMillisecond);

void BM_BoxKeystroke(benchmark::State& state)
{
    SearchableComboBox box;
    for (int i = 0; i < kItemCount; ++i)
        box.addItem(itemText(i), i);
    box.show();
    size_t next = 0;
    for (auto _ : state) {
        // What the line edit's textEdited delivers for one keystroke.
        QMetaObject::invokeMethod(&box, "onTextEdited", Q_ARG(QString, kKeystrokes[next]));
        next = (next + 1) % std::size(kKeystrokes);
    }
    box.cancelSearch();
}
BENCHMARK(BM_BoxKeystroke)->Unit(benchmark::kMillisecond);

void BM_RepeatedSortSameFilter(benchmark::State& state)
{
    QStandardItemModel items;
    fill(items);
    ComboFilterProxyModel proxy;
    proxy.setSourceModel(&items);
    proxy.setFilterText(QStringLiteral("porshe imola"));
    const int computedOnce = proxy.scoresComputed();
    for (auto _ : state) {
        proxy.invalidate(); // filters and sorts again without a new filter text
        benchmark::DoNotOptimize(proxy.rowCount());
    }
    state.counters["scores computed again"] = proxy.scoresComputed() - computedOnce;
}
BENCHMARK(BM_RepeatedSortSameFilter)->Unit(benchmark::kMillisecond);

void BM_LongItemScore(benchmark::State& state)
{
    QString item;
    for (int i = 0; item.size() < 4000; ++i)
        item += QString::number(i * 7919 % 104729, 36);
    item.truncate(4000);
    const QString filter = QStringLiteral("zq1x-9kp_w"); // found nowhere exactly
    for (auto _ : state)
        benchmark::DoNotOptimize(fuzzyMatchScore(item, filter));
    int windows = 0;
    windowedSimilarity(item, filter, &windows);
    state.counters["windows"] = windows;
}
BENCHMARK(BM_LongItemScore)->Unit(benchmark::kMicrosecond);

} // namespace
