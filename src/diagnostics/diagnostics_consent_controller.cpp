#include "diagnostics/diagnostics_consent_controller.h"

#include "settings/store/settings_broker.h"

using vantorel::telemetry::DiagnosticChoice;
using vantorel::telemetry::DiagnosticConsent;

namespace {

const QString& consentGroup()
{
    static const QString group = QStringLiteral("Diagnostics");
    return group;
}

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
    return static_cast<int32_t>(choice);
}

} // namespace

DiagnosticsConsentController::DiagnosticsConsentController(SettingsBroker* broker, QObject* parent,
                                                           std::shared_ptr<vantorel::telemetry::SendGate> gate)
    : QObject(parent)
    , broker_(broker)
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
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
    const int32_t old = flags_;
    flags_ = flags;
    gate_->revoke(old & ~flags);
    gate_->grant(flags & ~old);
    if (flags != old)
        emit consentChanged(consent());
}

void DiagnosticsConsentController::loadFromSettings()
{
    int32_t flags = 0;
    for (const DiagnosticChoice choice : vantorel::telemetry::kDiagnosticChoices) {
        if (broker_ != nullptr && broker_->value(consentKeyPath(choice), false).toBool())
            flags |= bit(choice);
    }
    apply(flags);
}

DiagnosticsConsentController::SaveResult DiagnosticsConsentController::setConsent(DiagnosticChoice choice,
                                                                                 bool enabled)
{
    if (enabled) {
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
    pending_ = mark ? vantorel::telemetry::kAllDiagnosticChoices : 0;
    if (mark)
        persistPending();
    syncRetryTimer();
}

void DiagnosticsConsentController::syncRetryTimer()
{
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
    const bool written = broker_ != nullptr
                         && broker_->saveValues(consentGroup(), {{consentKeyName(choice), value}},
                                                WidgetWriteIntent::PlainValues);
    if (written)
        pending_ &= ~bit(choice);
    else if (!value)
        pending_ |= bit(choice);
    syncRetryTimer();
    emit saveResult(consentKeyPath(choice), written ? SaveResult::Saved : SaveResult::Failed);
    return written;
}
