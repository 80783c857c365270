// A wheel hints lookup that runs all four queries (GUID, exact name, names containing the
// wheel's, names the wheel's contains) on a file of 1,000 rows, opening and closing the file each
// time as the program does. The figure to hold: under 5 ms per lookup.

#include "calibration/device_hint_database.h"
#include "calibration/device_name.h"
#include "device_hints_builder.h"
#include "support/percentile.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vantorel::calibration::DeviceHintDatabase;
using vantorel::calibration::HintMatch;

constexpr int kRows = 1000;

std::string schema()
{
    QFile file(QStringLiteral(VANTOREL_DEVICE_HINTS_SCHEMA));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void BM_LookupThroughAllFourQueries(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("hints.db")).toStdString();
    std::vector<devicehints::HintRow> rows;
    for (int i = 0; i < kRows; ++i) {
        char name[32];
        char guid[48];
        std::snprintf(name, sizeof name, "Wheel Model %04d", i);
        std::snprintf(guid, sizeof guid, "{%08X-0000-0000-0000-504944564944}", i);
        rows.push_back({name, vantorel::calibration::normalizeDeviceName(name), std::string(guid), i % 2 == 0,
                        900.0 + i % 7 * 90.0, "bench", 1, 1767225600});
    }
    if (const auto error = devicehints::writeHintsDatabase(schema(), rows, path)) {
        state.SkipWithError(error->c_str());
        return;
    }
    const DeviceHintDatabase database = DeviceHintDatabase::create(path);
    // No GUID row, no equal name, no name containing the wheel's: the fourth query finds one.
    const std::string wheel = "Wheel Model 0500 Extra Edition-00FF00FF";
    const std::string guid = "{FFFFFFFF-0000-0000-0000-504944564944}";

    std::vector<long long> ns;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto hint = database.lookup(wheel, guid);
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        if (!hint || hint->matchKind != HintMatch::PartialName) {
            state.SkipWithError("the lookup did not reach its fourth query");
            return;
        }
        benchmark::DoNotOptimize(hint);
    }
    state.counters["rows"] = kRows;
    state.counters["p50_us"] = benchsupport::percentileUs(ns, 0.5);
    state.counters["p99_us"] = benchsupport::percentileUs(ns, 0.99);
    state.counters["max_us"] = benchsupport::percentileUs(ns, 1.0);
}
BENCHMARK(BM_LookupThroughAllFourQueries)->Unit(benchmark::kMicrosecond);

} // namespace
