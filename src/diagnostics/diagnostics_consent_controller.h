#pragma once

// The user's four diagnostics choices, kept in the settings store under "Diagnostics" and
// mirrored into the shared send gate. Enabling is cautious (granted only once "on" is stored);
// disabling is immediate (revoked at once, "off" stored afterwards and retried every 30 s and at
// quit until the store takes it). GUI thread only.
//
// A withdrawal the store did not take is also kept in a record of its own, a small file apart
// from the store, which the next start honours over whatever the store says: a store that cannot
// be written now may still hold "granted" then, or be unreadable. The record lists the withdrawn
// choices by their stored names; one that exists but cannot be read withdraws every choice. A
// grant leaves the record first, or it is not granted.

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
    // An empty withdrawal record: a withdrawal the store did not take has nowhere else to go.
    DiagnosticsConsentController(SettingsBroker* broker, QObject* parent,
                                 std::shared_ptr<vantorel::telemetry::SendGate> gate,
                                 QString withdrawalRecord = QString());

    void loadFromSettings();
    vantorel::telemetry::DiagnosticConsent consent() const;
    SaveResult setConsent(vantorel::telemetry::DiagnosticChoice choice, bool enabled);
    // Withdraws every choice in memory and on the gate; writes nothing.
    void revokeAll();
    void setPersistAllPending(bool mark);
    bool isPendingConsentKey(const QString& path) const;
    // A withdrawal neither stored nor recorded: the next start would count the choice as given.
    bool hasUnkeptWithdrawal() const { return (pending_ & ~recorded_) != 0; }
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
    // The choices the record withdraws; every choice when it exists but cannot be read.
    int32_t readRecord() const;
    // The record lists exactly flags (none: it goes); false when it could not be written.
    bool writeRecord(int32_t flags);

    SettingsBroker* broker_ = nullptr;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    QString recordPath_;
    int32_t flags_ = 0;
    int32_t pending_ = 0;  // withdrawn, "off" not stored yet
    int32_t recorded_ = 0; // withdrawn in the record
    QTimer retryTimer_;
};
