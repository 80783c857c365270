// The crash report store's refresh, which runs on the GUI thread at start-up: the first one over
// a folder of 10 records of the largest size (524288 bytes), each with its fallback file beside
// it (converted, then folded), and a later one on the same store (2 records left to read).

#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash_report_store.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// 10 crashes, a minute apart, each a full-size record with its fallback file.
void fillStoreFolder(const QString& folder)
{
    for (int i = 0; i < 10; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QDateTime captured = kNow.addDays(-1).addSecs(60 * i);
        const QJsonObject record{
            {QStringLiteral("reportId"), id},
            {QStringLiteral("capturedAt"), captured.toString(Qt::ISODateWithMs)},
            {QStringLiteral("type"), QStringLiteral("terminate")},
            {QStringLiteral("stackTrace"), QJsonArray{QStringLiteral("vantorel+0x1a2b")}},
            {QStringLiteral("crashCount"), 1},
            // Room left for the fold list of the survivor.
            {QStringLiteral("details"), QString(520000, QLatin1Char('d'))},
        };
        QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
        bytes.append(QByteArray(CrashReportStore::kMaxRecordBytes - bytes.size(), ' '));
        writeFile(folder + QStringLiteral("/crash_%1.json").arg(id), bytes);

        crash::FallbackFields fields;
        fields.type = "terminate";
        fields.forceStop = "acknowledged";
        fields.nativeLock = "released";
        fields.capturedAtMs = captured.toMSecsSinceEpoch();
        QByteArray fallback(qsizetype(crash::kFallbackRecordBytes), '\0');
        crash::writeFallbackRecord(crash::fallbackIdentityOf(id.toLatin1(), "0.2.5", "0123456789abcdef0123456789abcdef01234567"),
                                   fields, fallback.data(), std::size_t(fallback.size()));
        writeFile(folder + QLatin1Char('/') + crash::fallbackRecordFileName(id), fallback);
    }
}

const QString kOwnRunId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

void BM_FirstRefresh(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        fillStoreFolder(folder->path());
        CrashReportStore store(folder->path(), kOwnRunId);
        state.ResumeTiming();
        store.refresh(kNow);
        state.PauseTiming();
        if (store.entries().size() != 2 || store.incomplete())
            state.SkipWithError("the refresh did not convert and fold the reports");
        folder.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaterRefresh(benchmark::State& state)
{
    QTemporaryDir folder;
    fillStoreFolder(folder.path());
    CrashReportStore store(folder.path(), kOwnRunId);
    store.refresh(kNow);
    for (auto _ : state)
        store.refresh(kNow);
    if (store.entries().size() != 2)
        state.SkipWithError("the later refresh lost reports");
}
BENCHMARK(BM_LaterRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
