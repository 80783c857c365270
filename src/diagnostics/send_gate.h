#pragma once

// The user's four diagnostics choices and the one shared flag word that every sender consults
// at the moment it decides to queue or send something. The gate is shared between threads.

#include <QFlags>
#include <QMetaType>

#include <cstdint>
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
    mutable std::mutex mutex_;
    int32_t flags_ = 0;
};

} // namespace vantorel::telemetry

Q_DECLARE_METATYPE(vantorel::telemetry::DiagnosticConsent)
