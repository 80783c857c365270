#pragma once

// The GUI-side owner of the diagnostics machinery: the client description, the snapshot
// callbacks, the consent flags and the telemetry service behind them. GUI thread only.
//
// Least form: the session id, the settings broker, upload credentials, heartbeats and crash
// report processing come with the diagnostics subsystem. Until then no session id exists, no
// heartbeat or crash is ever reported, and dispatchPendingCrashReports offers nothing and says so.

#include "diagnostics/send_gate.h"
#include "diagnostics/telemetry_client_info.h"
#include "diagnostics/telemetry_service.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class SettingsBroker;

class TelemetryController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        TelemetryClientInfo clientInfo;
        TelemetryService::SnapshotProviders snapshotProviders;
        std::shared_ptr<vantorel::telemetry::SendGate> sendGate; // empty: one of its own
    };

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
        return vantorel::telemetry::DiagnosticConsent::fromInt(service_->consentFlags());
    }
    TelemetryService* service() const { return service_.get(); }

    void setClientInfo(TelemetryClientInfo clientInfo);
    void setSnapshotProviders(TelemetryService::SnapshotProviders providers);
    void setConsentFlags(vantorel::telemetry::DiagnosticConsent flags);
    // The service rebuilds the crash-context snapshot; then the summary is published.
    void refreshProfileContext();
    TelemetryUiSummary uiSummary() const;

    // Offers the crash reports kept on disk for upload now. Least form: there is no crash-report
    // store yet, so it offers nothing and says so.
    void dispatchPendingCrashReports();

    // The store the session id is kept in. Least form: kept, not read or written yet, so
    // sessionStorageChanged is never emitted.
    void setSettingsBroker(SettingsBroker* broker) { broker_ = broker; }
    SettingsBroker* settingsBroker() const { return broker_; }

signals:
    // The outcome of storing the session id: 0 stored, 1 failed.
    void sessionStorageChanged(int result);
    void warning(const QString& context, const QString& message);
    void error(const QString& context, const QString& message);
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void crashReportStateChanged(int state);
    void retryWorkChanged(bool pending, const QDateTime& due);
    void telemetryUiChanged(const TelemetryController::TelemetryUiSummary& summary);

private:
    void publishSummary();

    TelemetryClientInfo clientInfo_;
    TelemetryService::SnapshotProviders snapshotProviders_;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    std::unique_ptr<TelemetryService> service_;
    SettingsBroker* broker_ = nullptr;
};

Q_DECLARE_METATYPE(TelemetryController::TelemetryUiSummary)
