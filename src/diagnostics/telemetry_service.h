#pragma once

// The diagnostics service between the telemetry controller and the uploader. GUI thread only.
//
// Least form: it keeps the client description, the snapshot callbacks and the consent flags
// (mirrored into the shared send gate), and keeps crash capture's profile context in step with
// them. Uploads, heartbeats and crash-report processing come with the uploader and the crash
// report store; until then it sends nothing and never reports a heartbeat or a crash.

#include "diagnostics/send_gate.h"
#include "diagnostics/telemetry_client_info.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class TelemetryService : public QObject
{
    Q_OBJECT

public:
    // Either may be empty.
    struct SnapshotProviders
    {
        std::function<QJsonObject()> ffbSnapshot;
        std::function<QJsonObject()> profileSnapshot;
    };

    TelemetryService(TelemetryClientInfo clientInfo, SnapshotProviders providers, QObject* parent,
                     std::shared_ptr<vantorel::telemetry::SendGate> gate);

    void setClientInfo(TelemetryClientInfo clientInfo);
    void setSnapshotProviders(SnapshotProviders providers);
    // The gate is set to exactly these flags (revoke first, then grant); an unchanged set does nothing.
    void setConsentFlags(int32_t flags);
    // Rebuilds the crash-capture context from the consented snapshots.
    void refreshProfileSnapshot();

    int32_t consentFlags() const { return consentFlags_; }
    QDateTime lastHeartbeat() const { return lastHeartbeat_; }
    QDateTime lastCrash() const { return lastCrash_; }
    const std::shared_ptr<vantorel::telemetry::SendGate>& sendGate() const { return gate_; }

private:
    TelemetryClientInfo clientInfo_;
    SnapshotProviders providers_;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    int32_t consentFlags_ = 0;
    QDateTime lastHeartbeat_;
    QDateTime lastCrash_;
};
