// The upload worker's two steps that run per batch: assembling a batch of 100 events from a full
// queue of 1000 (size estimates, no serialising), and the post made while the send gate's mutex is
// held, which must stay short since the consent controller on the GUI thread waits on it. The
// hold is reported as its median and 99th percentile over every post.

#include "diagnostics/diagnostics_upload_protocol.h"
#include "diagnostics/send_gate.h"
#include "diagnostics/telemetry_reporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace vantorel::telemetry;

QList<QueuedEvent> fullQueue()
{
    UploadSettings settings;
    settings.sessionId = QStringLiteral("bench-session");
    settings.environment = QStringLiteral("production");
    settings.platform = QStringLiteral("linux");
    settings.appVersion = QStringLiteral("0.2.5");
    int64_t sequence = 0;
    QList<QueuedEvent> queue;
    for (int i = 0; i < kTelemetryQueueCapacity; ++i) {
        const QJsonObject payload{{QStringLiteral("uptimeSeconds"), i},
                                  {QStringLiteral("status"), QStringLiteral("running")},
                                  {QStringLiteral("issues"), QJsonArray{QStringLiteral("none")}}};
        EventEnvelope built = buildEventEnvelope(settings, sequence, QStringLiteral("HEARTBEAT"), payload, {},
                                                 QDateTime::currentDateTimeUtc());
        queue.append(QueuedEvent::make(built.envelope, built.data, {}));
    }
    return queue;
}

void BM_AssembleBatchFromFullQueue(benchmark::State& state)
{
    const QList<QueuedEvent> full = fullQueue();
    for (auto _ : state) {
        state.PauseTiming();
        QList<QueuedEvent> queue = full;
        state.ResumeTiming();
        const qsizetype count = batchLength(queue, QStringLiteral("0.2.5"), QStringLiteral("vantorel1"));
        InFlightBatch batch;
        batch.events = queue.mid(0, count);
        queue.remove(0, count);
        benchmark::DoNotOptimize(batch.events.data());
        if (count != kEventsPerBatch)
            state.SkipWithError("the batch is not 100 events");
    }
}
BENCHMARK(BM_AssembleBatchFromFullQueue)->Unit(benchmark::kMicrosecond);

void BM_GateHoldPerPost(benchmark::State& state)
{
    QNetworkAccessManager network;
    SendGate gate;
    gate.grant(kAllDiagnosticChoices);
    UploadCredentials credentials;
    credentials.accessToken = "token";
    credentials.deviceFingerprint = QString(64, u'a');
    // Nothing listens there; the post only hands the request over and the reply is dropped.
    const QUrl base(QStringLiteral("https://127.0.0.1:9/"));
    QList<QueuedEvent> events = fullQueue().mid(0, kEventsPerBatch);
    const QByteArray body = uploadBatchBody(events, QStringLiteral("0.2.5"), QStringLiteral("vantorel1"));
    const QNetworkRequest request = uploadRequest(base, QStringLiteral("Vantorel/0.2.5"), credentials);

    std::vector<double> holdsUs;
    for (auto _ : state) {
        QNetworkReply* reply = nullptr;
        const auto start = std::chrono::steady_clock::now();
        runIfGateUnchanged(gate, kAllDiagnosticChoices, [&] { reply = network.post(request, body); });
        const auto end = std::chrono::steady_clock::now();
        holdsUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        state.PauseTiming();
        reply->abort();
        delete reply;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    std::sort(holdsUs.begin(), holdsUs.end());
    state.counters["median_us"] = holdsUs[holdsUs.size() / 2];
    state.counters["p99_us"] = holdsUs[std::min(holdsUs.size() - 1, holdsUs.size() * 99 / 100)];
}
BENCHMARK(BM_GateHoldPerPost)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace
