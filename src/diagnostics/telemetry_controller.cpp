/*
 * Holds the client description, snapshot providers, consent flags and send gate for the one
 * telemetry service it owns, and passes changes on to it. Once crash reports or routine
 * diagnostics are allowed, ensureSessionId reads the stored session id or creates and stores one;
 * the service receives an id only after it was read from or written to the settings. After a
 * failed write the id stays pending, and updateRetryWork announces when to try again. The user
 * interface follows through signals, chiefly the summary.
 */
#include "diagnostics/telemetry_controller.h"

#include "app/core/application_identity.h"
#include "settings/store/settings_broker.h"

#include <QLocale>
#include <QUuid>

TelemetryController::TelemetryController(Options options, QObject* parent)
    : TelemetryController(std::move(options.clientInfo), std::move(options.snapshotProviders),
                          std::move(options.sendGate), parent)
{
    // Runs after the delegated constructor, which moved three other members out of options but
    // left settingsBroker alone.
    broker_ = options.settingsBroker;
}

TelemetryController::TelemetryController(TelemetryClientInfo clientInfo, TelemetryService::SnapshotProviders providers,
                                         std::shared_ptr<vantorel::telemetry::SendGate> gate, QObject* parent)
    : QObject(parent)
    , clientInfo_(std::move(clientInfo))
    , snapshotProviders_(std::move(providers))
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
{
    qRegisterMetaType<TelemetryController::TelemetryUiSummary>("TelemetryController::TelemetryUiSummary");
    // An id supplied by the caller is dropped, since ids come only from the settings or from
    // ensureSessionId.
    clientInfo_.sessionId.clear();
    // Must come before publishSummary, because uiSummary reads the service without a null check.
    ensureService();
    publishSummary();
}

TelemetryController::~TelemetryController() = default;

void TelemetryController::ensureService()
{
    auto service = std::make_unique<TelemetryService>(clientInfo_, snapshotProviders_, this, gate_);
    service_ = std::move(service);
    service_->setConsentFlags(consentFlags_.toInt());
    TelemetryService* s = service_.get();
    connect(s, &TelemetryService::warning, this, &TelemetryController::warning, Qt::UniqueConnection);
    connect(s, &TelemetryService::error, this, &TelemetryController::error, Qt::UniqueConnection);
    connect(s, &TelemetryService::crashReportStateChanged, this, &TelemetryController::crashReportStateChanged,
            Qt::UniqueConnection);
    connect(s, &TelemetryService::telemetryEventQueued, this, &TelemetryController::telemetryEventQueued,
            Qt::UniqueConnection);
    connect(s, &TelemetryService::supportInfoChanged, this,
            [this](const QDateTime& lastHeartbeat, const QDateTime& lastCrash) {
                emit supportInfoChanged(lastHeartbeat, lastCrash);
                publishSummary();
            });
    // The service's retry state is stored instead of being forwarded directly, so that
    // updateRetryWork can merge it with a session id still waiting to be stored.
    connect(s, &TelemetryService::retryWorkChanged, this, [this](bool pending, const QDateTime& due) {
        retryPending_ = pending;
        retryDue_ = due;
        updateRetryWork();
    });
}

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
    // The id in force overrides whatever the new description carries, so a change of endpoint or
    // locale does not alter the session.
    clientInfo.sessionId = clientInfo_.sessionId;
    clientInfo_ = std::move(clientInfo);
    if (service_)
        service_->setClientInfo(clientInfo_);
    else
        ensureService();
    publishSummary();
}

void TelemetryController::setSnapshotProviders(TelemetryService::SnapshotProviders providers)
{
    snapshotProviders_ = std::move(providers);
    if (service_)
        service_->setSnapshotProviders(snapshotProviders_);
    else
        ensureService();
    publishSummary();
}

void TelemetryController::setConsentFlags(vantorel::telemetry::DiagnosticConsent flags)
{
    using vantorel::telemetry::DiagnosticChoice;
    consentFlags_ = flags;
    // Either of these two choices calls for a session id; the device and profile choices alone do
    // not. When both are off, an id that was never stored is discarded, while one already in use
    // stays in clientInfo_.
    if (flags.testFlag(DiagnosticChoice::CrashReports) || flags.testFlag(DiagnosticChoice::RoutineDiagnostics)) {
        ensureSessionId();
    } else if (!pendingSessionId_.isEmpty()) {
        pendingSessionId_.clear();
        storageFailed_ = false;
        emit sessionStorageChanged(SessionStorage::NotNeeded);
    }
    // Follows ensureSessionId, so that an id which could be read or stored is already in the
    // service when the new consent reaches it.
    service_->setConsentFlags(flags.toInt());
    updateRetryWork();
    publishSummary();
}

void TelemetryController::setSettingsBroker(SettingsBroker* broker)
{
    broker_ = broker;
    // An id that could not be stored for want of a broker gets its next try here.
    ensureSessionId();
    updateRetryWork();
}

void TelemetryController::useSessionId(const QString& id)
{
    clientInfo_.sessionId = id;
    pendingSessionId_.clear();
    storageFailed_ = false;
    service_->setSessionId(id);
    emit sessionStorageChanged(SessionStorage::Saved);
}

void TelemetryController::ensureSessionId()
{
    using vantorel::telemetry::DiagnosticChoice;
    if ((!consentFlags_.testFlag(DiagnosticChoice::CrashReports)
         && !consentFlags_.testFlag(DiagnosticChoice::RoutineDiagnostics))
        || !clientInfo_.sessionId.isEmpty())
        return;
    const QString stored =
        broker_ ? broker_->value(QStringLiteral("Telemetry/sessionId")).toString().trimmed() : QString();
    if (!stored.isEmpty()) {
        useSessionId(stored);
        return;
    }
    // Kept until stored, so every retry writes the same id.
    if (pendingSessionId_.isEmpty())
        pendingSessionId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A missing broker counts as a failed write, so the new id stays pending and is not yet given
    // to the service.
    const bool written = broker_
                         && broker_->saveValues(QStringLiteral("Telemetry"),
                                                {{QStringLiteral("sessionId"), pendingSessionId_}},
                                                WidgetWriteIntent::PlainValues);
    if (written) {
        useSessionId(pendingSessionId_);
        publishSummary();
        return;
    }
    // Failed is emitted once for a run of failures; storing the id, clearing the session or
    // withdrawing consent while the id is pending resets the flag.
    if (!storageFailed_)
        emit sessionStorageChanged(SessionStorage::Failed);
    storageFailed_ = true;
}

void TelemetryController::updateRetryWork()
{
    // Announces the earlier of two times: the service's own and, while an id is pending,
    // kSessionRetryMs from now. An invalid service time loses to the latter. That span is counted
    // afresh on each call, and the method only emits a signal, it starts no timer.
    QDateTime due = retryDue_;
    if (!pendingSessionId_.isEmpty()) {
        const QDateTime t = QDateTime::currentDateTimeUtc().addMSecs(kSessionRetryMs);
        if (!due.isValid() || t < due)
            due = t;
    }
    emit retryWorkChanged(retryPending_ || !pendingSessionId_.isEmpty(), due);
}

void TelemetryController::clearSession()
{
    // Clears the id here and in the service but leaves the broker's settings and the consent flags
    // alone, so a later ensureSessionId, if consent still calls for an id, uses what is stored by
    // then or creates a new one.
    clientInfo_.sessionId.clear();
    pendingSessionId_.clear();
    storageFailed_ = false;
    service_->setSessionId(QString());
    emit sessionStorageChanged(SessionStorage::NotNeeded);
    updateRetryWork();
    publishSummary();
}

void TelemetryController::sendHeartbeat(const QString& status, const QStringList& issues)
{
    if (service_)
        service_->sendHeartbeat(status, issues);
}

void TelemetryController::setUploadCredentials(vantorel::telemetry::CredentialsHandle credentials, int update)
{
    if (service_)
        service_->setUploadCredentials(std::move(credentials), update);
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
    // Gives a pending id another try first, so that one stored just now is set in the service
    // before it processes the crash reports.
    ensureSessionId();
    service_->processCrashReports();
    publishSummary();
}
