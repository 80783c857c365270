#include "diagnostics/telemetry_controller.h"

#include "app/core/application_identity.h"
#include "app/core/least_form.h"

#include <QLocale>

TelemetryController::TelemetryController(Options options, QObject* parent)
    : TelemetryController(std::move(options.clientInfo), std::move(options.snapshotProviders),
                          std::move(options.sendGate), parent)
{
}

TelemetryController::TelemetryController(TelemetryClientInfo clientInfo, TelemetryService::SnapshotProviders providers,
                                         std::shared_ptr<vantorel::telemetry::SendGate> gate, QObject* parent)
    : QObject(parent)
    , clientInfo_(std::move(clientInfo))
    , snapshotProviders_(std::move(providers))
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
{
    clientInfo_.sessionId.clear();
    service_ = std::make_unique<TelemetryService>(clientInfo_, snapshotProviders_, this, gate_);
}

TelemetryController::~TelemetryController() = default;

TelemetryClientInfo TelemetryController::clientInfoFor(const QUrl& endpoint)
{
    const QLocale locale = QLocale::system();
    TelemetryClientInfo info;
    info.endpoint = endpoint;
    info.platform = telemetryPlatformString();
    info.appVersion = applicationVersion();
    info.userAgent = QStringLiteral("Vantorel/%1 (%2)").arg(info.appVersion, info.platform);
    info.environment = QStringLiteral("PRODUCTION");
    info.releaseChannel = QStringLiteral("stable");
    info.locale = locale.name();
    info.region = QLocale::territoryToString(locale.territory());
    return info;
}

void TelemetryController::setClientInfo(TelemetryClientInfo clientInfo)
{
    clientInfo.sessionId.clear();
    clientInfo_ = std::move(clientInfo);
    service_->setClientInfo(clientInfo_);
    publishSummary();
}

void TelemetryController::setSnapshotProviders(TelemetryService::SnapshotProviders providers)
{
    snapshotProviders_ = std::move(providers);
    service_->setSnapshotProviders(snapshotProviders_);
    publishSummary();
}

void TelemetryController::setConsentFlags(vantorel::telemetry::DiagnosticConsent flags)
{
    service_->setConsentFlags(flags.toInt());
    publishSummary();
}

void TelemetryController::refreshProfileContext()
{
    service_->refreshProfileSnapshot();
    publishSummary();
}

TelemetryController::TelemetryUiSummary TelemetryController::uiSummary() const
{
    using vantorel::telemetry::DiagnosticChoice;
    const vantorel::telemetry::DiagnosticConsent consent = consentFlags();
    TelemetryUiSummary summary;
    summary.crashReportsEnabled = consent.testFlag(DiagnosticChoice::CrashReports);
    summary.routineDiagnosticsEnabled = consent.testFlag(DiagnosticChoice::RoutineDiagnostics);
    summary.includeDeviceDetails = consent.testFlag(DiagnosticChoice::IncludeDeviceDetails);
    summary.includeProfileData = consent.testFlag(DiagnosticChoice::IncludeProfileData);
    summary.sessionId = clientInfo_.sessionId;
    summary.lastHeartbeat = service_->lastHeartbeat();
    summary.lastCrash = service_->lastCrash();
    return summary;
}

void TelemetryController::publishSummary()
{
    emit telemetryUiChanged(uiSummary());
}

void TelemetryController::dispatchPendingCrashReports()
{
    logNotAvailable("Crash report upload");
}
