/*
 * Turns a submitted event's envelope, payload and attributes into a queue record, and decides
 * whether the user's consent flags let such a record go. The extra consent an event needs is
 * worked out once, from the keys of its payload, and kept in the record as bits; the later check
 * reads those bits and the diagnostic flag, not the payload.
 */
#include "diagnostics/diagnostics_upload_records.h"

#include "diagnostics/send_gate.h"

namespace vantorel::telemetry {

namespace {

QDateTime attributeTime(const QJsonObject& attributes, QLatin1String key)
{
    const QDateTime time = QDateTime::fromString(attributes.value(key).toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

uint32_t requiredConsentOf(const QJsonValue& payload)
{
    // A payload that is no object reads as an empty one and needs no extra consent. With
    // "ffbSnapshot" and "profileHash" both present the result is 1 | 2 = 3.
    const QJsonObject data = payload.toObject();
    uint32_t required = 0;
    if (data.contains(QLatin1String("ffbSnapshot")))
        required |= kNeedsDeviceDetails;
    if (data.contains(QLatin1String("profileSnapshot")) || data.contains(QLatin1String("profileData"))
        || data.contains(QLatin1String("profileHash")))
        required |= kNeedsProfileData;
    return required;
}

bool hasChoice(int32_t flags, DiagnosticChoice choice)
{
    return (flags & static_cast<int32_t>(choice)) != 0;
}

} // namespace

QueuedEvent QueuedEvent::make(QJsonObject envelope, QJsonValue payload, QJsonObject attributes)
{
    QueuedEvent event;
    event.diagnostic = isDiagnosticKind(envelope.value(QLatin1String("eventType")).toString());
    event.requiredConsent = requiredConsentOf(payload);
    event.submittedAt = attributeTime(attributes, QLatin1String("submittedAt"));
    event.notAfter = attributeTime(attributes, QLatin1String("notAfter"));
    // The moves come last, because the fields above are read from these same objects.
    event.envelope = std::move(envelope);
    event.payload = std::move(payload);
    event.attributes = std::move(attributes);
    return event;
}

QString QueuedEvent::eventType() const
{
    return envelope.value(QLatin1String("eventType")).toString();
}

bool eventAllowed(int32_t flags, const QueuedEvent& event)
{
    if (!consentAllows(flags, event.diagnostic))
        return false;
    if ((event.requiredConsent & kNeedsDeviceDetails) != 0 && !hasChoice(flags, DiagnosticChoice::IncludeDeviceDetails))
        return false;
    return (event.requiredConsent & kNeedsProfileData) == 0 || hasChoice(flags, DiagnosticChoice::IncludeProfileData);
}

} // namespace vantorel::telemetry
