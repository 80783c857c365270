/*
 * Turns diagnostic events into an upload request and the server's reply into a decision about the
 * batch. buildEventEnvelope() wraps and trims one event, uploadBatchBody() joins envelopes into
 * the body that goes with uploadRequest(), and classifyUploadReply() sorts the outcome into
 * acknowledged, retryable or permanent. Between calls only constant patterns are kept here: the
 * sequence number and the retry time belong to the caller and are updated through references.
 */
#include "diagnostics/diagnostics_upload_protocol.h"

#include "app/core/default_service_url.h"
#include "app/core/nul_characters.h"
#include "app/core/server_error_sanitizer.h"
#include "app/net/bounded_reply_body.h"
#include "diagnostics/diagnostic_payload_guard.h"
#include "diagnostics/request_timing.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtDebug>

#include <limits>

namespace vantorel::telemetry {

namespace {

// Free functions have no tr(), so their texts are looked up under this context; changing it would
// lose their translations.
constexpr char kTranslationContext[] = "TelemetryReporter";

bool matches(const QRegularExpression& pattern, QStringView text)
{
    return pattern.match(text).hasMatch();
}

bool isLiteralLoopbackHost(const QString& host)
{
    // Parses a literal address and looks no name up: a loopback address may keep plain http,
    // whereas the name localhost does not parse and is moved to https.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString failureMessage(int httpStatus, const QJsonObject& details)
{
    QString message =
        QCoreApplication::translate(kTranslationContext, "Diagnostic upload failed (HTTP %1).").arg(httpStatus);
    if (!details.isEmpty()) {
        message += QStringLiteral(" Server details: ")
                   + QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
    }
    return message;
}

} // namespace

QUrl normalizeBaseUrl(const QUrl& url)
{
    QUrl result = url;
    // The steps build on each other: an invalid URL is replaced whole first, and the scheme and
    // host tests then run on the result, the default included.
    if (!result.isValid()) {
        qWarning() << "TelemetryReporter: invalid base URL" << url << "; falling back to default.";
        result = defaultServiceBaseUrl();
    }
    const QString scheme = result.scheme().toLower();
    if (scheme.isEmpty()) {
        result.setScheme(QStringLiteral("https"));
    } else if (scheme != QLatin1String("https")
               && (scheme != QLatin1String("http") || !isLiteralLoopbackHost(result.host(QUrl::FullyDecoded)))) {
        qWarning() << "TelemetryReporter: unsupported URL scheme" << scheme << "for" << result << "; switching to https.";
        result.setScheme(QStringLiteral("https"));
    }
    if (result.host(QUrl::FullyDecoded).isEmpty()) {
        qWarning() << "TelemetryReporter: missing host in" << result << "; using default host.";
        result.setHost(defaultServiceBaseUrl().host());
    }
    return result;
}

QUrl joinApiPath(const QUrl& base, const QString& path)
{
    QString basePath = base.path(QUrl::FullyDecoded);
    // Resolving a relative path replaces whatever follows the last slash of the base. With base
    // path /app and path /v1/events the result is /app/v1/events; without the added slash "app"
    // would be lost.
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    QUrl directory = base;
    directory.setPath(basePath, QUrl::DecodedMode);

    // A leading slash would make the path absolute and discard the base path, and two would make
    // its first segment a host name.
    qsizetype leading = 0;
    while (leading < path.size() && path[leading] == QLatin1Char('/'))
        ++leading;
    return directory.resolved(QUrl(path.mid(leading))).adjusted(QUrl::NormalizePathSegments);
}

bool isValidEventType(QStringView kind)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_.-]{0,63}$"));
    return matches(pattern, kind);
}

bool isValidSessionId(QStringView sessionId)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return matches(pattern, sessionId);
}

EventEnvelope buildEventEnvelope(const UploadSettings& settings, int64_t& sequence, const QString& kind,
                                 const QJsonValue& payload, const QJsonObject& attributes, const QDateTime& nowUtc)
{
    QJsonObject context;
    const std::pair<const char*, const QString*> texts[] = {
        {"environment", &settings.environment}, {"platform", &settings.platform},
        {"releaseChannel", &settings.releaseChannel}, {"locale", &settings.locale},
        {"region", &settings.region},
    };
    for (const auto& [key, text] : texts) {
        // U+0000 is replaced in these texts only; one inside payload makes the guard refuse the
        // event.
        if (!text->isEmpty())
            context.insert(QLatin1String(key), replaceNulCharacters(*text));
    }
    context.insert(QStringLiteral("sequence"), static_cast<qint64>(sequence));
    // Advances even if the event is dropped below, so a dropped event leaves a gap. The wrap to 0
    // avoids signed overflow, which is undefined.
    sequence = sequence == std::numeric_limits<int64_t>::max() ? 0 : sequence + 1;

    // Inserting an undefined value into a QJsonObject drops the key; the empty object keeps "data"
    // in place, and a HEARTBEAT without a payload can pass.
    const QJsonValue data = payload.isUndefined() ? QJsonValue(QJsonObject()) : payload;
    QJsonObject candidate{{QStringLiteral("data"), data}, {QStringLiteral("context"), context}};
    // The context is already in the candidate, so it counts towards the limits, but trimming takes
    // only from "data".
    const DiagnosticPayloadStatus status = trimDiagnosticPayload(kind, candidate);

    EventEnvelope result;
    if (status != DiagnosticPayloadStatus::Ok) {
        // A dropped event returns its data untrimmed and an empty envelope; an event that passes
        // returns the trimmed data.
        result.data = data;
        if (isDiagnosticLimitFailure(status)) {
            result.dropped = DropReason::TooLarge;
            result.warning = QCoreApplication::translate(kTranslationContext,
                                                         "Dropped a diagnostic event that exceeds the server's limits.");
        } else {
            result.dropped = DropReason::Refused;
            result.warning =
                QCoreApplication::translate(kTranslationContext, "Dropped a diagnostic event the server would refuse.");
        }
        return result;
    }

    const QJsonValue sampleRate = attributes.value(QLatin1String("sampleRate"));
    result.data = candidate.value(QLatin1String("data"));
    result.envelope = QJsonObject{
        {QStringLiteral("eventType"), kind},
        {QStringLiteral("eventClass"), kind == QLatin1String("CRASH_REPORT") ? QStringLiteral("critical")
                                                                                : QStringLiteral("normal")},
        {QStringLiteral("sampleRate"), sampleRate.isDouble() ? sampleRate : QJsonValue(1)},
        {QStringLiteral("clientTimestamp"), nowUtc.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("payload"), candidate},
    };
    if (isValidSessionId(settings.sessionId))
        result.envelope.insert(QStringLiteral("sessionId"), settings.sessionId);
    return result;
}

QJsonObject uploadBatchObject(const QList<QueuedEvent>& events, const QString& appVersion, const QString& productSku)
{
    QJsonArray envelopes;
    for (const QueuedEvent& event : events)
        envelopes.append(event.envelope);
    return QJsonObject{{QStringLiteral("events"), envelopes},
                       {QStringLiteral("clientVersion"), appVersion},
                       {QStringLiteral("productSku"), productSku}};
}

QByteArray uploadBatchBody(const QList<QueuedEvent>& events, const QString& appVersion, const QString& productSku)
{
    return QJsonDocument(uploadBatchObject(events, appVersion, productSku)).toJson(QJsonDocument::Compact);
}

QNetworkRequest uploadRequest(const QUrl& baseUrl, const QString& userAgent, const UploadCredentials& credentials)
{
    QNetworkRequest request(joinApiPath(baseUrl, QString::fromLatin1(kTelemetryEventsPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + credentials.accessToken);
    request.setRawHeader(QByteArrayLiteral("X-Kavro-Device-Fingerprint"), credentials.deviceFingerprint.toUtf8());
    // Keeps Qt from following a redirect with the bearer token and fingerprint. A 3xx reply
    // without a network error then ends as a permanent refusal in classifyUploadFailure().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    net::prepareServiceRequest(request);
    return request;
}

std::optional<int64_t> parseAckCount(const QJsonValue& value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A(0|[1-9][0-9]*)\\z"));
    // The count must be a JSON string of plain digits: "0" and "12" pass, while the number 12,
    // "012" and "+1" give no result.
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!matches(pattern, text))
        return std::nullopt;
    bool converted = false;
    // The pattern sets no maximum length, so a count above 9223372036854775807 is caught by the
    // failed conversion.
    const qlonglong count = text.toLongLong(&converted);
    if (!converted)
        return std::nullopt;
    return count;
}

std::optional<UploadAcknowledgement> parseAcknowledgement(const QByteArray& body, qsizetype eventCount)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<int64_t> accepted = parseAckCount(object.value(QLatin1String("accepted")));
    const std::optional<int64_t> rejected = parseAckCount(object.value(QLatin1String("rejected")));
    const QString requestId = object.value(QLatin1String("requestId")).toString();
    // Each count is held to eventCount before the two are added, so the sum cannot overflow. For 5
    // events "3" and "2" fit, "3" and "1" do not.
    if (!accepted || !rejected || *accepted > eventCount || *rejected > eventCount
        || *accepted + *rejected != eventCount || !isServerRequestId(requestId))
        return std::nullopt;
    return UploadAcknowledgement{*accepted, *rejected, requestId};
}

UploadFailure classifyUploadFailure(int httpStatus, int networkError)
{
    // networkError is a QNetworkReply::NetworkError value. Qt reports 302,
    // ProtocolInvalidOperationError, for HTTP 400 and 418, so with these it is final and with
    // another status retryable. A 404 arrives as error 203 and falls through to Refused, while a
    // 500 is retryable by its status. Status 200 comes here from classifyUploadReply() only
    // together with a network error.
    const bool retryable = (networkError >= 1 && networkError <= 200)
                           || (networkError >= 300 && networkError <= 400 && networkError != 302)
                           || networkError >= 500
                           || (networkError == 302 && httpStatus != 400 && httpStatus != 418) || httpStatus == 0
                           || httpStatus == 200 || httpStatus == 408 || httpStatus == 429 || httpStatus >= 500;
    if (retryable)
        return {true, DropReason::Refused};
    if (httpStatus == 401 || httpStatus == 403)
        return {false, DropReason::Unauthorized};
    if (httpStatus == 413)
        return {false, DropReason::TooLarge};
    return {false, DropReason::Refused};
}

QJsonObject serverDetails(const ReplyExcerpt& excerpt, const QByteArray& requestIdHeader, const QJsonValue& secrets)
{
    const QString text = responseTextForDiagnostics(excerpt.chunk, excerpt.total, secrets);
    // A body that is not a JSON object, or that the excerpt cuts off midway, parses to an empty
    // object.
    QJsonObject details = sanitizeServerErrorBody(QJsonDocument::fromJson(text.toUtf8()).object());
    // The header is only a fallback: an ID in the body wins, and the header's must be short enough
    // and look like a server request ID after the same text treatment.
    if (!details.contains(QLatin1String("requestId")) && requestIdHeader.size() <= kMaxRequestIdLength) {
        const QString id = responseTextForDiagnostics(requestIdHeader, requestIdHeader.size(), secrets);
        if (isServerRequestId(id))
            details.insert(QStringLiteral("requestId"), id);
    }
    return details;
}

UploadReplyOutcome classifyUploadReply(QNetworkReply& reply, const QByteArray& received,
                                       const RequestCaptureContext& context, const QDateTime& nowUtc)
{
    // A head beyond the bounds of a service's was refused as one that did not come in time: the
    // status in it counts for nothing either.
    const bool headTaken = net::replyHeadersWithinBounds(reply);
    const int status = headTaken ? reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const int error = static_cast<int>(reply.error());
    UploadReplyOutcome outcome;
    if (status == 429 || status == 503)
        outcome.retryDue = nowUtc.addMSecs(retryAfterDelay(reply.rawHeader("Retry-After"), nowUtc, 0, kMaxRetryAfterMs));

    // Both tests are needed: a 200 may come with a network error, and another status without one.
    // A head out of bounds lands here as status 0 and is retryable.
    if (error != 0 || status != 200) {
        const ReplyExcerpt excerpt = replyExcerpt(received);
        captureRequest(context, reply, CaptureOutcome::Failed, excerpt, nowUtc);
        const QJsonArray secrets = diagnosticSecrets(context.credentials.get(), context.batch.credentials.get());
        outcome.message = failureMessage(
            status, serverDetails(excerpt, headTaken ? reply.rawHeader("X-Request-Id") : QByteArray(), secrets));
        const UploadFailure failure = classifyUploadFailure(status, error);
        outcome.kind = failure.retryable ? UploadReplyOutcome::Kind::Retryable : UploadReplyOutcome::Kind::Permanent;
        outcome.reason = failure.reason;
        return outcome;
    }

    // A longer body is not parsed at all and is treated like an invalid acknowledgement, even with
    // status 200.
    const bool whole = received.size() <= kReplyExcerptBytes;
    if (const auto acknowledgement = whole ? parseAcknowledgement(received, context.batch.events.size()) : std::nullopt) {
        outcome.kind = UploadReplyOutcome::Kind::Acknowledged;
        outcome.acknowledgement = *acknowledgement;
        return outcome;
    }
    captureRequest(context, reply, CaptureOutcome::Failed, replyExcerpt(received), nowUtc);
    // A 200 without a valid acknowledgement does not prove delivery, so the batch is marked
    // retryable, at the price that the server may get the same events twice.
    outcome.kind = UploadReplyOutcome::Kind::Retryable;
    outcome.message =
        QCoreApplication::translate(kTranslationContext, "Invalid diagnostic acknowledgment; delivery is unconfirmed.");
    return outcome;
}

bool advanceRetryNotBefore(QDateTime& retryNotBefore, const QDateTime& due)
{
    // The time only moves later: with a time 30 s ahead held, a due time 10 s ahead returns false
    // and changes nothing, and one 60 s ahead replaces it. An invalid held time yields to any
    // valid one.
    if (!due.isValid() || (retryNotBefore.isValid() && due <= retryNotBefore))
        return false;
    retryNotBefore = due;
    return true;
}

} // namespace vantorel::telemetry
