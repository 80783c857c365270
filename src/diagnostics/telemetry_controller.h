#pragma once

// The GUI-side owner of the diagnostics machinery: the client description, the snapshot
// callbacks, the consent flags, the diagnostics session id (made once and kept in the settings
// store as Telemetry/sessionId) and the telemetry service behind them. GUI thread only.

#include "diagnostics/send_gate.h"
#include "diagnostics/telemetry_client_info.h"
#include "diagnostics/telemetry_service.h"
#include "settings/store/settings_broker.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>


class TelemetryController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        TelemetryClientInfo clientInfo;
        TelemetryService::SnapshotProviders snapshotProviders;
        std::shared_ptr<vantorel::telemetry::SendGate> sendGate; // empty: one of its own
        SettingsBroker* settingsBroker = nullptr;                // may be attached later
    };

    enum class SessionStorage : int {
        Saved = 0,     // a stored session id is in use
        Failed = 1,    // writing the new session id failed
        NotNeeded = 2, // no session id is wanted, or it was cleared
    };
    Q_ENUM(SessionStorage)

    static constexpr int64_t kSessionRetryMs = 30000;

    // What the Support page shows.
    struct TelemetryUiSummary
    {
        bool crashReportsEnabled = false;
        bool routineDiagnosticsEnabled = false;
        bool includeDeviceDetails = false;
        bool includeProfileData = false;
        QString sessionId; // empty while none is stored
        QDateTime lastHeartbeat;
        QDateTime lastCrash;

        bool operator==(const TelemetryUiSummary& other) const = default;
    };

    explicit TelemetryController(Options options, QObject* parent = nullptr);
    TelemetryController(TelemetryClientInfo clientInfo, TelemetryService::SnapshotProviders providers,
                        std::shared_ptr<vantorel::telemetry::SendGate> gate, QObject* parent);
    ~TelemetryController() override;

    // The default description for a service base URL: production, stable channel, this
    // machine's platform and locale, the application version, no session.
    static TelemetryClientInfo clientInfoFor(const QUrl& endpoint);

    // A session id is only ever taken from storage, so the one handed in is dropped.
    const TelemetryClientInfo& clientInfo() const { return clientInfo_; }
    const TelemetryService::SnapshotProviders& snapshotProviders() const { return snapshotProviders_; }
    std::shared_ptr<vantorel::telemetry::SendGate> sendGate() const { return gate_; }
    vantorel::telemetry::DiagnosticConsent consentFlags() const
    {
        return consentFlags_;
    }
    TelemetryService* service() const { return service_.get(); }

    void setClientInfo(TelemetryClientInfo clientInfo);
    void setSnapshotProviders(TelemetryService::SnapshotProviders providers);
    void setConsentFlags(vantorel::telemetry::DiagnosticConsent flags);
    // The service rebuilds the crash-context snapshot; then the summary is published.
    void refreshProfileContext();
    TelemetryUiSummary uiSummary() const;

    // Makes sure a session id exists, then offers the crash reports kept on disk for upload.
    void dispatchPendingCrashReports();
    // Forgets the session id (after the whole store was reset); the stored key is left alone.
    void clearSession();
    void sendHeartbeat(const QString& status, const QStringList& issues);
    // From the credential provider; update is its kind of change.
    void setUploadCredentials(vantorel::telemetry::CredentialsHandle credentials, int update);

    // The store the session id is kept in; attaching it reads or stores the id when one is wanted.
    void setSettingsBroker(SettingsBroker* broker);
    SettingsBroker* settingsBroker() const { return broker_; }
    QString sessionId() const { return clientInfo_.sessionId; }

signals:
    void sessionStorageChanged(TelemetryController::SessionStorage result);
    void warning(const QString& context, const QString& message);
    void error(const QString& context, const QString& message);
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void crashReportStateChanged(const TelemetryService::CrashReportState& state);
    void retryWorkChanged(bool pending, const QDateTime& due);
    void telemetryEventQueued(const QString& kind, const QJsonObject& payload);
    void telemetryUiChanged(const TelemetryController::TelemetryUiSummary& summary);

private:
    void publishSummary();
    void ensureService();
    void ensureSessionId();
    void useSessionId(const QString& id);
    void updateRetryWork();

    TelemetryClientInfo clientInfo_;
    TelemetryService::SnapshotProviders snapshotProviders_;
    vantorel::telemetry::DiagnosticConsent consentFlags_;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    std::unique_ptr<TelemetryService> service_;
    QPointer<SettingsBroker> broker_;
    QString pendingSessionId_;
    bool storageFailed_ = false;
    bool retryPending_ = false;
    QDateTime retryDue_;
};

Q_DECLARE_METATYPE(TelemetryController::TelemetryUiSummary)
