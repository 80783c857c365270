#pragma once

// The user's four diagnostics choices, kept in the settings store under "Diagnostics" and
// mirrored into the shared send gate. Enabling is cautious (granted only once "on" is stored);
// disabling is immediate (revoked at once, "off" stored afterwards and retried every 30 s and at
// quit until the store takes it). GUI thread only.

#include "diagnostics/send_gate.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class SettingsBroker;

class DiagnosticsConsentController : public QObject
{
    Q_OBJECT

public:
    enum class SaveResult : int32_t
    {
        Saved = 0,
        Failed = 1,         // for an enabling request nothing changed
        RevokedUnsaved = 2, // withdrawn in memory and on the gate; the "off" write is retried
    };
    Q_ENUM(SaveResult)

    static constexpr int kRetryIntervalMs = 30000;

    // broker may be null: every read is false and every write fails. An empty gate: one of its own.
    DiagnosticsConsentController(SettingsBroker* broker, QObject* parent,
                                 std::shared_ptr<vantorel::telemetry::SendGate> gate);

    void loadFromSettings();
    vantorel::telemetry::DiagnosticConsent consent() const;
    SaveResult setConsent(vantorel::telemetry::DiagnosticChoice choice, bool enabled);
    // Withdraws every choice in memory and on the gate; writes nothing.
    void revokeAll();
    void setPersistAllPending(bool mark);
    bool isPendingConsentKey(const QString& path) const;
    static QString consentKeyPath(vantorel::telemetry::DiagnosticChoice choice);

    std::shared_ptr<vantorel::telemetry::SendGate> sendGate() const { return gate_; }
    bool retryTimerActive() const { return retryTimer_.isActive(); }

public slots:
    void persistPending();

signals:
    void consentChanged(vantorel::telemetry::DiagnosticConsent consent);
    void saveResult(const QString& path, DiagnosticsConsentController::SaveResult result);

private:
    void apply(int32_t flags);
    bool writeChoice(vantorel::telemetry::DiagnosticChoice choice, bool value);
    // The retry timer runs exactly while a withdrawal is still unsaved.
    void syncRetryTimer();

    SettingsBroker* broker_ = nullptr;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    int32_t flags_ = 0;
    int32_t pending_ = 0;
    QTimer retryTimer_;
};
