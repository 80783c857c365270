// Cost of the payload guard on a crash report just over the service's size limit that loses both
// optional sections, the profile and then the device snapshot, before it fits: three checks and
// two trims, the most an event ever takes.

#include "diagnostics/diagnostic_payload_guard.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>

#include <string>

namespace {

// The two arguments set a section's weight: written as compact JSON, each string costs its length
// plus two quotes and a comma, so 21 strings of 1000 come to about 21,000 bytes.
QJsonArray strings(int count, int length, QChar fill)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(QString(length, fill));
    return array;
}

QJsonObject crashReport()
{
    QJsonArray frames;
    for (int i = 0; i < 1200; ++i) {
        frames.append(QJsonObject{{QStringLiteral("module"), QStringLiteral("vantorel.exe")},
                                  {QStringLiteral("offset"), QStringLiteral("0x%1").arg(0x1000 + i * 16, 8, 16)},
                                  {QStringLiteral("symbol"), QStringLiteral("fp::ForcePipeline::process+0x%1").arg(i)}});
    }
    // The proportions matter: the profile section holds only about 1,000 characters and the device
    // one about 21,000, so dropping the first frees little and the second has to go too. Changing
    // the frame count or either section can change how many trims are needed.
    const QJsonObject data{
        {QStringLiteral("reportId"), QStringLiteral("3f0c2a4e-9b1d-4c7e-8f60-1a2b3c4d5e6f")},
        {QStringLiteral("appVersion"), QStringLiteral("0.2.5")},
        {QStringLiteral("timestamp"), QStringLiteral("2025-03-01T08:15:30.250Z")},
        {QStringLiteral("type"), QStringLiteral("EXCEPTION_ACCESS_VIOLATION")},
        {QStringLiteral("stackTrace"), frames},
        {QStringLiteral("profileSnapshot"), strings(1, 1000, u'p')},
        {QStringLiteral("profileHash"), QString(64, u'a')},
        {QStringLiteral("ffbSnapshot"), strings(21, 1000, u'f')},
    };
    return QJsonObject{{QStringLiteral("data"), data}};
}

void BM_TrimCrashReportOfBothSections(benchmark::State& state)
{
    const QJsonObject original = crashReport();
    {
        QJsonObject payload = original;
        // Checked once, untimed, before the loop: a report that needed one trim or none would list
        // fewer than two names under "omitted" (a missing list counts as 0), and the loop would
        // then time a different path.
        if (trimDiagnosticPayload(u"CRASH_REPORT", payload) != DiagnosticPayloadStatus::Ok
            || payload.value(QStringLiteral("data")).toObject().value(QStringLiteral("omitted")).toArray().size() != 2) {
            const std::string sizes = "the report does not need exactly both trims: "
                                      + std::to_string(estimateJsonSize(original)) + " bytes";
            state.SkipWithError(sizes.c_str());
            return;
        }
    }
    for (auto _ : state) {
        // The trim edits its argument, so each iteration needs a fresh copy; a reused payload
        // would already fit. The copy shares its data until the first change, so detaching it is
        // part of the measured time.
        QJsonObject payload = original;
        benchmark::DoNotOptimize(trimDiagnosticPayload(u"CRASH_REPORT", payload));
    }
    state.counters["bytes"] = static_cast<double>(estimateJsonSize(original));
    // Throughput counts the untrimmed size, since that is what each iteration starts from.
    state.SetBytesProcessed(state.iterations() * estimateJsonSize(original));
}
BENCHMARK(BM_TrimCrashReportOfBothSections)->Unit(benchmark::kMicrosecond);

} // namespace
