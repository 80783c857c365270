/*
 * Turns a failed or cancelled upload into one Debug log line of compact JSON. captureRequest first
 * tests the log level, the request body and the consent for the batch's events, then builds the
 * record and hands the line to the logger through the send gate. One array of secrets, built per
 * call, serves both the response text and the server's request id. Nothing is kept between calls.
 */
#include "diagnostics/request_diagnostics_capture.h"

#include "app/core/logger.h"
#include "app/core/nul_characters.h"
#include "app/core/secret_redaction.h"
#include "diagnostics/diagnostics_upload_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <algorithm>

namespace vantorel::telemetry {

ReplyExcerpt replyExcerpt(const QByteArray& received)
{
    // The size is that of the uncut input: 16385 received bytes give a chunk of 16384 and a total
    // of 16385, and that difference is what marks the excerpt as cut.
    return {received.left(kReplyExcerptBytes), received.size()};
}

QJsonArray diagnosticSecrets(const UploadCredentials* current, const UploadCredentials* request)
{
    QJsonArray secrets;
    // The worker's current credentials can differ from those the request was sent with, so the
    // secrets of both are listed; the same record given twice only repeats its entry.
    for (const UploadCredentials* credentials : {current, request}) {
        if (credentials != nullptr) {
            secrets.append(QJsonObject{{QStringLiteral("accessToken"), QString::fromLatin1(credentials->accessToken)},
                                       {QStringLiteral("deviceFingerprintSecret"), credentials->deviceFingerprint}});
        }
    }
    return secrets;
}

QString responseTextForDiagnostics(const QByteArray& chunk, qint64 total, const QJsonValue& secrets)
{
    // A cut could fall inside a secret and leave a part that no longer equals the listed value, so
    // no text of a cut body is returned.
    if (chunk.size() < total)
        return {};
    return replaceNulCharacters(redactSecrets(QString::fromUtf8(chunk), secrets));
}

void captureRequest(const RequestCaptureContext& context, const QNetworkReply& reply, CaptureOutcome outcome,
                    const ReplyExcerpt& excerpt, const QDateTime& nowUtc)
{
    Logger& logger = Logger::instance();
    if (logger.minimumLevel() != kLogDebug)
        return;
    const InFlightBatch& batch = context.batch;
    if (batch.body.isEmpty())
        return;
    const int32_t flags = context.gate.flags();
    // One event without consent drops the whole record, because the body is logged in one piece.
    if (!std::all_of(batch.events.begin(), batch.events.end(),
                     [flags](const QueuedEvent& event) { return eventAllowed(flags, event); }))
        return;

    const QJsonArray secrets = diagnosticSecrets(context.credentials.get(), batch.credentials.get());
    QJsonArray eventTypes;
    for (const QueuedEvent& event : batch.events)
        eventTypes.append(event.eventType());
    QJsonObject record{
        {QStringLiteral("outcome"),
         outcome == CaptureOutcome::Failed ? QStringLiteral("failed") : QStringLiteral("cancelled")},
        {QStringLiteral("apiHost"), reply.url().host(QUrl::FullyDecoded)},
        {QStringLiteral("postedAtUtc"), batch.postedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("finishedAtUtc"), nowUtc.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("requestBytes"), batch.body.size()},
        {QStringLiteral("requestBodyBase64"), QString::fromLatin1(batch.body.toBase64())},
        {QStringLiteral("eventTypes"), eventTypes},
        {QStringLiteral("httpStatus"), reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()},
        {QStringLiteral("networkError"), static_cast<int>(reply.error())},
        {QStringLiteral("responseBytes"), excerpt.total},
        {QStringLiteral("responseTruncated"), excerpt.chunk.size() < excerpt.total},
        {QStringLiteral("responseBody"), responseTextForDiagnostics(excerpt.chunk, excerpt.total, secrets)},
    };
    const QJsonValue requestId =
        serverDetails(excerpt, reply.rawHeader("X-Request-Id"), secrets).value(QLatin1String("requestId"));
    if (requestId.isString())
        record.insert(QStringLiteral("requestId"), requestId);

    const QString message = QStringLiteral("Telemetry request diagnostic: ")
                            + QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    const QString timeText = nowUtc.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    // Consent may change on another thread while the record is built, so the line is written only
    // if the flags still equal those the events were checked against. The level is read again for
    // the same reason.
    runIfGateUnchanged(context.gate, flags, [&] {
        if (logger.minimumLevel() == kLogDebug)
            logger.log(kLogDebug, timeText, message, QString());
    });
}

} // namespace vantorel::telemetry
