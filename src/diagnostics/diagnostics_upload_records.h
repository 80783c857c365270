#pragma once

// The records of a diagnostics upload: the credentials a request is sent with, why an event was
// dropped, an event waiting in the queue and the batch on the wire. Plain values; the
// credentials are shared read-only and compared by identity to tell whether they changed.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

namespace vantorel::telemetry {

// Made by the credential provider; an empty pointer means none.
struct UploadCredentials
{
    QUrl serviceUrl; // the base URL they were issued for
    QString productSku;
    QByteArray accessToken; // the bearer token
    QString deviceFingerprint;
    QDateTime issuedAt;
    QDateTime expiresAt;
    bool valid = false;
    double sampleRate = 1.0; // of routine diagnostic events, applied when they are submitted
};

enum class DropReason : uint8_t
{
    Refused = 0,          // invalid kind, refused by the payload guard, a permanent failure
    RejectedInBatch = 1,  // acknowledged with rejections, in a batch of more than one
    Unauthorized = 2,     // HTTP 401 or 403
    TooLarge = 3,         // HTTP 413, or over the payload guard's limits
    RetriesExhausted = 4, // still failing after the last retry
    Discarded = 5,        // dropped here: consent, credentials, queue overflow, a change, shutdown
    Expired = 6,          // a crash report outside its time window
};

// Bits of QueuedEvent::requiredConsent.
inline constexpr uint32_t kNeedsDeviceDetails = 1; // the payload data holds "ffbSnapshot"
inline constexpr uint32_t kNeedsProfileData = 2;   // ... "profileSnapshot", "profileData" or "profileHash"

struct QueuedEvent
{
    QJsonObject envelope; // its "eventType" names the event
    QJsonValue payload;   // the payload data as queued, after the guard's trimming
    QJsonObject attributes;
    int32_t attempts = 0; // retries so far
    bool diagnostic = true;
    uint32_t requiredConsent = 0;
    QDateTime submittedAt; // from the attributes; invalid when absent or unreadable
    QDateTime notAfter;

    // attempts 0; the rest read from the envelope, the payload data and the attributes
    // "submittedAt" and "notAfter" (ISO 8601 with milliseconds, taken as UTC).
    static QueuedEvent make(QJsonObject envelope, QJsonValue payload, QJsonObject attributes);

    QString eventType() const;
};

// The consent rule of every event: its kind's bit, and the device-details and profile-data bits
// for what its payload carries.
bool eventAllowed(int32_t flags, const QueuedEvent& event);

struct InFlightBatch
{
    QList<QueuedEvent> events; // in queue order
    QByteArray body;           // empty until posted
    QDateTime postedAt;        // UTC
    std::shared_ptr<const UploadCredentials> credentials; // empty until posted
};

} // namespace vantorel::telemetry

Q_DECLARE_METATYPE(vantorel::telemetry::DropReason)
