#pragma once

// The user's four diagnostics choices and the one shared flag word that every sender consults
// at the moment it decides to queue or send something. The gate is shared between threads.

#include <QFlags>
#include <QMetaType>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vantorel::telemetry {

enum class DiagnosticChoice : int32_t
{
    CrashReports = 1,
    RoutineDiagnostics = 2,
    IncludeDeviceDetails = 4,
    IncludeProfileData = 8,
};
Q_DECLARE_FLAGS(DiagnosticConsent, DiagnosticChoice)
Q_DECLARE_OPERATORS_FOR_FLAGS(DiagnosticConsent)

// Every walk over the choices goes in this order.
inline constexpr DiagnosticChoice kDiagnosticChoices[] = {
    DiagnosticChoice::CrashReports, DiagnosticChoice::RoutineDiagnostics, DiagnosticChoice::IncludeDeviceDetails,
    DiagnosticChoice::IncludeProfileData};

inline constexpr int32_t kAllDiagnosticChoices =
    static_cast<int32_t>(DiagnosticChoice::CrashReports) | static_cast<int32_t>(DiagnosticChoice::RoutineDiagnostics)
    | static_cast<int32_t>(DiagnosticChoice::IncludeDeviceDetails)
    | static_cast<int32_t>(DiagnosticChoice::IncludeProfileData);

class SendGate
{
public:
    int32_t flags() const;
    void grant(int32_t bits);
    void revoke(int32_t bits);

private:
    friend bool runIfGateUnchanged(SendGate& gate, int32_t expectedFlags, const std::function<void()>& action);

    mutable std::mutex mutex_;
    int32_t flags_ = 0;
};

// Runs the action only while the flags still equal expectedFlags, holding the gate's mutex
// throughout, so a grant or revoke cannot land between the last consent check and what the
// action does (post a request, log a line): it waits until the action returns. The action must
// take no other lock of the program and must not touch the gate. True when the action ran.
bool runIfGateUnchanged(SendGate& gate, int32_t expectedFlags, const std::function<void()>& action);

// A diagnostic event needs routine diagnostics (bit 2), anything else crash reports (bit 1).
bool consentAllows(int32_t flags, bool diagnostic);

// Everything but the kind "CRASH_REPORT" (exactly so) is a routine diagnostic.
bool isDiagnosticKind(QStringView kind);

} // namespace vantorel::telemetry

Q_DECLARE_METATYPE(vantorel::telemetry::DiagnosticConsent)
