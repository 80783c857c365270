#pragma once

// One Debug line that describes a failed or cancelled upload request: where and when it went,
// what it carried, the status, the network error and a redacted excerpt of the reply. Written
// only while the Logger admits Debug and the user's consent still admits every event of the
// request; the access token and the device fingerprint never reach it.

#include "diagnostics/diagnostics_upload_records.h"
#include "diagnostics/send_gate.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <memory>

class QNetworkReply;

namespace vantorel::telemetry {

// What the upload worker reads of a reply's body: one byte more tells a body that was longer.
inline constexpr qint64 kReplyExcerptBytes = 16384;

// At most kReplyExcerptBytes of a reply's body, and how many bytes were there to read.
struct ReplyExcerpt
{
    QByteArray chunk;
    qint64 total = 0;
};

// The excerpt of a body read up to kReplyExcerptBytes + 1 bytes: a longer one is cut, its total
// the bytes received before the reply was dropped.
ReplyExcerpt replyExcerpt(const QByteArray& received);

// What a capture needs of the upload worker besides the reply.
struct RequestCaptureContext
{
    SendGate& gate;
    const InFlightBatch& batch;
    std::shared_ptr<const UploadCredentials> credentials; // the worker's current ones
};

enum class CaptureOutcome : uint8_t
{
    Failed,
    Cancelled,
};

// The secrets that no diagnostic text may hold: the access token and the device fingerprint of
// each credentials record given (null ones skipped), as members whose values redaction removes.
QJsonArray diagnosticSecrets(const UploadCredentials* current, const UploadCredentials* request);

// Empty for a cut excerpt (chunk shorter than total); else the chunk as UTF-8 with every secret
// redacted and U+0000 replaced.
QString responseTextForDiagnostics(const QByteArray& chunk, qint64 total, const QJsonValue& secrets);

// Logs "Telemetry request diagnostic: " and the record as compact JSON, keys sorted, at Debug.
void captureRequest(const RequestCaptureContext& context, const QNetworkReply& reply, CaptureOutcome outcome,
                    const ReplyExcerpt& excerpt, const QDateTime& nowUtc);

} // namespace vantorel::telemetry
