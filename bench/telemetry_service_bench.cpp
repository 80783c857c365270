// The telemetry service's work on the GUI thread: a processing pass over a crash folder of 10
// stored reports of the largest size (524288 bytes), the first one (opens the store, folds the
// waiting reports) and a later one, and building one upload payload from a full-size record.
// The first pass reads the folder on a thread of its own: its time is the GUI thread's part (the
// call and the pass's end once the store is read), and reading_ms the wall time to its result.
// Crash uploads are consented but no credentials are held, so nothing reaches the network.

#include "diagnostics/crash_report_store.h"
#include "diagnostics/telemetry_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <memory>

namespace {

const QString kOwnRunId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// A record as a crash with a deep stack leaves it: 128 frames, a device and profile snapshot, and
// details long enough to bring the file to 524288 bytes (room kept for a fold list).
QJsonObject fullRecord(const QString& id, const QDateTime& capturedAt)
{
    QJsonArray frames;
    for (int i = 0; i < 128; ++i)
        frames.append(QJsonObject{{QStringLiteral("module"), QStringLiteral("vantorel")},
                                  {QStringLiteral("offset"), QStringLiteral("0x%1").arg(0x1a2b00 + i * 16, 0, 16)},
                                  {QStringLiteral("symbol"), QStringLiteral("fp::Stage%1::process").arg(i)}});
    QJsonObject record{
        {QStringLiteral("reportId"), id},
        {QStringLiteral("capturedAt"), capturedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("type"), QStringLiteral("SIGSEGV")},
        {QStringLiteral("stackTrace"), frames},
        {QStringLiteral("crashCount"), 1},
        {QStringLiteral("appVersion"), QStringLiteral("0.2.5")},
        {QStringLiteral("ffbSnapshot"),
         QJsonObject{{QStringLiteral("selectedName"), QStringLiteral("Wheel")},
                     {QStringLiteral("profile"), QJsonObject{{QStringLiteral("name"), QStringLiteral("GT3")}}}}},
    };
    const qsizetype size = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
    const qsizetype details = CrashReportStore::kMaxRecordBytes - 4096 - size - 13;
    record.insert(QStringLiteral("details"),
                  QStringLiteral("read /home/pilot/.config/x token=abc ") + QString(details - 37, QLatin1Char('d')));
    return record;
}

void fillFolder(const QString& folder)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 10; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QByteArray bytes = QJsonDocument(fullRecord(id, now.addDays(-1).addSecs(60 * i))).toJson(QJsonDocument::Compact);
        bytes.append(QByteArray(CrashReportStore::kMaxRecordBytes - bytes.size(), ' '));
        QFile file(folder + QStringLiteral("/crash_%1.json").arg(id));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

std::unique_ptr<TelemetryService> makeService(const QString& folder)
{
    TelemetryClientInfo info;
    info.endpoint = QUrl(QStringLiteral("https://127.0.0.1:9/"));
    auto service = std::make_unique<TelemetryService>(info, TelemetryService::SnapshotProviders{}, nullptr, nullptr);
    service->setCrashFolderForTesting(folder, kOwnRunId);
    service->setConsentFlags(1);
    return service;
}

void BM_FirstProcessingPass(benchmark::State& state)
{
    double reading = 0;
    for (auto _ : state) {
        auto folder = std::make_unique<QTemporaryDir>();
        fillFolder(folder->path());
        auto service = makeService(folder->path());
        QElapsedTimer wall;
        wall.start();
        QElapsedTimer gui;
        gui.start();
        service->processCrashReports();
        qint64 guiNs = gui.nsecsElapsed();
        while (service->crashReportStore() == nullptr) {
            gui.restart();
            QCoreApplication::processEvents();
            if (service->crashReportStore() != nullptr)
                guiNs += gui.nsecsElapsed();
            else
                QThread::usleep(100);
        }
        reading += static_cast<double>(wall.nsecsElapsed()) / 1e6;
        state.SetIterationTime(static_cast<double>(guiNs) / 1e9);
        if (service->crashReports().size() != 2)
            state.SkipWithError("the pass did not fold the reports");
        service.reset();
        folder.reset();
    }
    state.counters["reading_ms"] = benchmark::Counter(reading / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FirstProcessingPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_LaterProcessingPass(benchmark::State& state)
{
    QTemporaryDir folder;
    fillFolder(folder.path());
    auto service = makeService(folder.path());
    service->processCrashReports();
    while (service->crashReportStore() == nullptr)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (auto _ : state)
        service->processCrashReports();
    if (service->crashReports().size() != 2)
        state.SkipWithError("the later pass lost reports");
}
BENCHMARK(BM_LaterProcessingPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PayloadBuild(benchmark::State& state)
{
    const QJsonObject record = fullRecord(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                          QDateTime::currentDateTimeUtc());
    for (auto _ : state)
        benchmark::DoNotOptimize(TelemetryService::buildCrashReportPayload(record, 1 | 4 | 8));
}
BENCHMARK(BM_PayloadBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
