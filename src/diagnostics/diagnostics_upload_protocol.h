#pragma once

// The wire format of diagnostics uploads, as functions of their inputs: the endpoint from the base
// URL, the envelope of one event, the batch body and its request, and what a reply means (an
// acknowledgement, a failure worth retrying, or a permanent one). The upload worker calls them on
// its thread; none keeps state.

#include "diagnostics/diagnostics_upload_records.h"
#include "diagnostics/request_diagnostics_capture.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

class QNetworkReply;

namespace vantorel::telemetry {

inline constexpr char kTelemetryEventsPath[] = "/api/v1/telemetry/events";
inline constexpr int64_t kMaxRetryAfterMs = 86400000;
inline constexpr qsizetype kMaxRequestIdLength = 128;

// Falls back to the default service for an invalid URL or a missing host; a missing scheme
// becomes https silently, any other scheme but https with a warning. Plain http carries a bearer
// token and crash data in the clear, so it too becomes https, except for a literal loopback
// address (127.0.0.0/8, ::1), which never leaves the machine.
QUrl normalizeBaseUrl(const QUrl& url);

// The API path below the base's path: https://h/diag and https://h/diag/ give the same endpoint;
// the base's query and fragment are dropped.
QUrl joinApiPath(const QUrl& base, const QString& path);

// "^[A-Za-z][A-Za-z0-9_.-]{0,63}$"
bool isValidEventType(QStringView kind);
// "^[A-Za-z0-9_-]+$"; an envelope carries only a session id of this shape.
bool isValidSessionId(QStringView sessionId);

// The worker's texts that every envelope and request carries.
struct UploadSettings
{
    QString userAgent; // sent only when not empty
    QString sessionId;
    QString environment;
    QString platform;
    QString releaseChannel;
    QString locale;
    QString region;
    QString appVersion;
};

// One submitted event made ready for the queue, or the reason it may not be.
struct EventEnvelope
{
    QJsonObject envelope; // empty when dropped
    QJsonValue data;      // the payload data after the guard; when dropped, as submitted
    std::optional<DropReason> dropped;
    QString warning; // with a drop
};

// kind: already trimmed and of a valid event type. Takes the next value of sequence, which wraps
// from the largest value to 0, whether or not the event passes the payload guard.
EventEnvelope buildEventEnvelope(const UploadSettings& settings, int64_t& sequence, const QString& kind,
                                 const QJsonValue& payload, const QJsonObject& attributes, const QDateTime& nowUtc);

// {"events": the envelopes in order, "clientVersion", "productSku"}; with no events, what a batch
// costs before its first event.
QJsonObject uploadBatchObject(const QList<QueuedEvent>& events, const QString& appVersion,
                              const QString& productSku);
// The same as compact JSON in UTF-8: the posted body.
QByteArray uploadBatchBody(const QList<QueuedEvent>& events, const QString& appVersion, const QString& productSku);

// A POST of JSON to the events endpoint with the bearer token, the device fingerprint and the
// user agent; redirects are not followed.
QNetworkRequest uploadRequest(const QUrl& baseUrl, const QString& userAgent, const UploadCredentials& credentials);

// A count of the acknowledgement: a JSON string of decimal digits without a leading zero that
// fits a signed 64-bit integer.
std::optional<int64_t> parseAckCount(const QJsonValue& value);

struct UploadAcknowledgement
{
    int64_t accepted = 0;
    int64_t rejected = 0;
    QString requestId;
};

// Valid only when both counts are present, add up to eventCount, and the request id has 1 to 128
// printable ASCII characters without a space.
std::optional<UploadAcknowledgement> parseAcknowledgement(const QByteArray& body, qsizetype eventCount);

struct UploadFailure
{
    bool retryable = false;
    DropReason reason = DropReason::Refused; // when permanent
};

// Network and proxy failures, time-outs, 408, 429, 5xx and no status at all are worth retrying;
// other answers are permanent. Qt reports 400 and 418 as a protocol error, 500 as a server
// error: networkError is QNetworkReply::NetworkError.
UploadFailure classifyUploadFailure(int httpStatus, int networkError);

// What the service says of a failure, without free text: "code", "issues" and "requestId" of the
// error body, or the X-Request-Id header's id when the body has none. A cut excerpt gives no body.
QJsonObject serverDetails(const ReplyExcerpt& excerpt, const QByteArray& requestIdHeader, const QJsonValue& secrets);

struct UploadReplyOutcome
{
    enum class Kind : uint8_t
    {
        Acknowledged,
        Retryable,
        Permanent,
    };

    Kind kind = Kind::Retryable;
    UploadAcknowledgement acknowledgement; // Acknowledged
    QString message;                       // Retryable and Permanent
    DropReason reason = DropReason::Refused; // Permanent
    // HTTP 429 and 503: the earliest time the service wants to hear from us again.
    std::optional<QDateTime> retryDue;
};

// Says what the reply to the batch in flight means, from its status and the body the worker read
// as it arrived (received: at most kReplyExcerptBytes + 1 bytes). A body past that cap is judged
// at once, the reply still running (the caller then aborts it): on a 200 it is an invalid
// acknowledgement, on a failure it gives no server details. Every reply but a valid
// acknowledgement is also taken as a request capture "failed".
UploadReplyOutcome classifyUploadReply(QNetworkReply& reply, const QByteArray& received,
                                       const RequestCaptureContext& context, const QDateTime& nowUtc);

// retryNotBefore only ever moves later (an invalid one is earlier than any time). True when due
// moved it.
bool advanceRetryNotBefore(QDateTime& retryNotBefore, const QDateTime& due);

} // namespace vantorel::telemetry
