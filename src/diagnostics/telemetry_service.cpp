#include "diagnostics/telemetry_service.h"

#include "diagnostics/crash/profile_context.h"
#include "diagnostics/diagnostic_payload_guard.h"

namespace {

using vantorel::telemetry::DiagnosticChoice;

constexpr int32_t kIncludeDeviceDetails = static_cast<int32_t>(DiagnosticChoice::IncludeDeviceDetails);
constexpr int32_t kIncludeProfileData = static_cast<int32_t>(DiagnosticChoice::IncludeProfileData);

QJsonObject sanitizedSnapshot(const std::function<QJsonObject()>& provider)
{
    return provider ? sanitizeDiagnosticJson(provider()).toObject() : QJsonObject();
}

} // namespace

TelemetryService::TelemetryService(TelemetryClientInfo clientInfo, SnapshotProviders providers, QObject* parent,
                                   std::shared_ptr<vantorel::telemetry::SendGate> gate)
    : QObject(parent)
    , clientInfo_(std::move(clientInfo))
    , providers_(std::move(providers))
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
{
    refreshProfileSnapshot();
}

void TelemetryService::setClientInfo(TelemetryClientInfo clientInfo)
{
    clientInfo_ = std::move(clientInfo);
}

void TelemetryService::setSnapshotProviders(SnapshotProviders providers)
{
    providers_ = std::move(providers);
    refreshProfileSnapshot();
}

void TelemetryService::setConsentFlags(int32_t flags)
{
    if (flags == consentFlags_)
        return;
    consentFlags_ = flags;
    gate_->revoke(~flags & vantorel::telemetry::kAllDiagnosticChoices);
    gate_->grant(flags);
    refreshProfileSnapshot();
}

void TelemetryService::refreshProfileSnapshot()
{
    QJsonObject context;
    const bool deviceDetails = (consentFlags_ & kIncludeDeviceDetails) != 0;
    if (deviceDetails)
        context = sanitizedSnapshot(providers_.ffbSnapshot);
    if ((consentFlags_ & kIncludeProfileData) != 0) {
        QJsonObject profile = sanitizedSnapshot(providers_.profileSnapshot);
        if (!profile.isEmpty()) {
            const QString storedKey = QStringLiteral("profileStored");
            if (profile.contains(storedKey))
                context.insert(storedKey, profile.take(storedKey));
            context.insert(QStringLiteral("profile"), profile);
        }
    }
    crash::setProfileContext(deviceDetails ? 1 : 0, context);
}
