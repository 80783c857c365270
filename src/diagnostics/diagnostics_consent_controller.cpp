/*
 * Keeps three bit sets in step with the store, the gate and the withdrawal record: flags_ is what
 * is granted now, pending_ the withdrawals the store has yet to take, recorded_ what the record
 * lists. The granted set and the gate change together in apply(), while writeChoice() makes a
 * store write and settles the other two by its result. loadFromSettings() sets all three at the
 * start; later changes come from setConsent(), the bulk withdrawal calls and the retry timer.
 */
#include "diagnostics/diagnostics_consent_controller.h"

#include "app/core/logger.h"
#include "platform/checked_file_writer.h"
#include "settings/store/settings_broker.h"

#include <QFile>

using vantorel::telemetry::DiagnosticChoice;
using vantorel::telemetry::DiagnosticConsent;

namespace {

const QString& consentGroup()
{
    static const QString group = QStringLiteral("Diagnostics");
    return group;
}

// These names are both the settings keys and the lines of the withdrawal record; changing one
// orphans the choice already stored under it.
QString consentKeyName(DiagnosticChoice choice)
{
    switch (choice) {
    case DiagnosticChoice::CrashReports:
        return QStringLiteral("crashReportsEnabled");
    case DiagnosticChoice::RoutineDiagnostics:
        return QStringLiteral("routineDiagnosticsEnabled");
    case DiagnosticChoice::IncludeDeviceDetails:
        return QStringLiteral("includeDeviceDetails");
    case DiagnosticChoice::IncludeProfileData:
        return QStringLiteral("includeProfileData");
    }
    return {};
}

int32_t bit(DiagnosticChoice choice)
{
    // The value serves as a mask, so each choice must be a single bit of its own.
    return static_cast<int32_t>(choice);
}

constexpr qint64 kRecordMaxBytes = 4096; // four names, one a line

} // namespace

DiagnosticsConsentController::DiagnosticsConsentController(SettingsBroker* broker, QObject* parent,
                                                           std::shared_ptr<vantorel::telemetry::SendGate> gate,
                                                           QString withdrawalRecord)
    : QObject(parent)
    , broker_(broker)
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
    , recordPath_(std::move(withdrawalRecord))
{
    retryTimer_.setInterval(kRetryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, &DiagnosticsConsentController::persistPending);
}

QString DiagnosticsConsentController::consentKeyPath(DiagnosticChoice choice)
{
    return consentGroup() + QLatin1Char('/') + consentKeyName(choice);
}

DiagnosticConsent DiagnosticsConsentController::consent() const
{
    return DiagnosticConsent::fromInt(flags_);
}

void DiagnosticsConsentController::apply(int32_t flags)
{
    // Flags and gate are up to date before the signal, so a receiver reads the new state. Only
    // differences go to the gate: from 0011 to 0110 it revokes 0001 and grants 0100.
    const int32_t old = flags_;
    flags_ = flags;
    gate_->revoke(old & ~flags);
    gate_->grant(flags & ~old);
    if (flags != old)
        emit consentChanged(consent());
}

void DiagnosticsConsentController::loadFromSettings()
{
    int32_t stored = 0;
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if (broker_ != nullptr && broker_->value(consentKeyPath(choice), false).toBool())
            stored |= bit(choice);
    }
    // A withdrawal the store did not take wins over the "granted" it still holds, which is then
    // written again.
    recorded_ = readRecord();
    // With crash reports and routine diagnostics both stored as on and the latter in the record,
    // only crash reports are granted, and routine diagnostics become pending so that the timer
    // writes "off". A recorded choice already stored as off needs no write.
    apply(stored & ~recorded_);
    pending_ = stored & recorded_;
    syncRetryTimer();
}

DiagnosticsConsentController::SaveResult DiagnosticsConsentController::setConsent(DiagnosticChoice choice,
                                                                                 bool enabled)
{
    if (enabled) {
        // Also false when the store took "on" but the record could not be cleared; the grant is
        // then not applied, and the record withdraws the choice at the next start.
        if (!writeChoice(choice, true))
            return SaveResult::Failed;
        apply(flags_ | bit(choice));
        return SaveResult::Saved;
    }
    apply(flags_ & ~bit(choice));
    return writeChoice(choice, false) ? SaveResult::Saved : SaveResult::RevokedUnsaved;
}

void DiagnosticsConsentController::revokeAll()
{
    apply(0);
}

void DiagnosticsConsentController::setPersistAllPending(bool mark)
{
    // Changes neither flags_ nor the gate; withdrawing there is left to revokeAll(). With mark the
    // writes are tried at once and what fails waits for the timer; without it the outstanding
    // retries are dropped.
    pending_ = mark ? vantorel::telemetry::kAllDiagnosticChoices : 0;
    if (mark)
        persistPending();
    syncRetryTimer();
}

void DiagnosticsConsentController::syncRetryTimer()
{
    // Runs after each write attempt, so restarting an active timer here would push the next try
    // back every time.
    if (pending_ == 0)
        retryTimer_.stop();
    else if (!retryTimer_.isActive())
        retryTimer_.start();
}

void DiagnosticsConsentController::persistPending()
{
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if ((pending_ & bit(choice)) != 0)
            writeChoice(choice, false);
    }
    // Everything stored: the record has done its work (one left behind only withdraws again).
    if (pending_ == 0 && recorded_ != 0)
        writeRecord(0);
}

bool DiagnosticsConsentController::isPendingConsentKey(const QString& path) const
{
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if ((pending_ & bit(choice)) != 0 && path == consentKeyPath(choice))
            return true;
    }
    return false;
}

bool DiagnosticsConsentController::writeChoice(DiagnosticChoice choice, bool value)
{
    bool written = broker_ != nullptr
                   && broker_->saveValues(consentGroup(), {{consentKeyName(choice), value}},
                                          WidgetWriteIntent::PlainValues);
    // Any stored value settles the choice. A failed "off" becomes pending, whereas a failed "on"
    // leaves pending_ alone, so an earlier withdrawal is still retried.
    if (written)
        pending_ &= ~bit(choice);
    else if (!value)
        pending_ |= bit(choice);
    // A bit already recorded is not written again, which spares a file write at each failed retry.
    if (!value && !written && (recorded_ & bit(choice)) == 0)
        writeRecord(recorded_ | bit(choice)); // for the next start
    else if (value && written && (recorded_ & bit(choice)) != 0)
        written = writeRecord(recorded_ & ~bit(choice)); // else the next start withdraws it again
    syncRetryTimer();
    emit saveResult(consentKeyPath(choice), written ? SaveResult::Saved : SaveResult::Failed);
    return written;
}

int32_t DiagnosticsConsentController::readRecord() const
{
    if (recordPath_.isEmpty() || !QFile::exists(recordPath_))
        return 0;
    QFile file(recordPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning("Cannot read the withdrawn diagnostics choices in {}: {}; every choice counts as withdrawn",
                   recordPath_, file.errorString());
        return vantorel::telemetry::kAllDiagnosticChoices;
    }
    // The empty piece after the last line break and unknown lines match no name and are ignored.
    const QList<QByteArray> names = file.read(kRecordMaxBytes).split('\n');
    int32_t flags = 0;
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if (names.contains(consentKeyName(choice).toLatin1()))
            flags |= bit(choice);
    }
    return flags;
}

bool DiagnosticsConsentController::writeRecord(int32_t flags)
{
    if (recordPath_.isEmpty())
        return false;
    if (flags == 0) {
        // A file already gone counts as removed. Here and below, recorded_ changes only once the
        // file has, so it does not run ahead of what is on disk.
        if (QFile::exists(recordPath_) && !QFile::remove(recordPath_))
            return false;
        recorded_ = 0;
        return true;
    }
    QByteArray bytes;
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if ((flags & bit(choice)) != 0)
            bytes += consentKeyName(choice).toLatin1() + '\n';
    }
    // Nobody else reads which choices the user withdrew.
    const auto failure = platform::writeWholeFile(recordPath_, bytes, platform::FileMoveMode::ReplaceExisting,
                                                  platform::TemporaryName::Hidden, platform::FileAccess::OwnerOnly);
    if (failure) {
        logWarning("Cannot keep the withdrawn diagnostics choices in {}: {}", recordPath_, failure->errorText());
        return false;
    }
    recorded_ = flags;
    return true;
}
