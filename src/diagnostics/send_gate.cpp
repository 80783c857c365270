/*
 * Keeps the consent flags in one word behind a mutex, so that reads, grants, revokes and guarded
 * actions from different threads run one after another.
 */
#include "diagnostics/send_gate.h"

namespace vantorel::telemetry {

int32_t SendGate::flags() const
{
    std::lock_guard lock(mutex_);
    return flags_;
}

void SendGate::grant(int32_t bits)
{
    std::lock_guard lock(mutex_);
    flags_ |= bits;
}

void SendGate::revoke(int32_t bits)
{
    std::lock_guard lock(mutex_);
    flags_ &= ~bits;
}

bool runIfGateUnchanged(SendGate& gate, int32_t expectedFlags, const std::function<void()>& action)
{
    std::lock_guard lock(gate.mutex_);
    // The whole word is compared: with 3 expected, a revoke that leaves 1 and a grant that makes 7
    // both stop the action.
    if (gate.flags_ != expectedFlags)
        return false;
    action();
    return true;
}

bool consentAllows(int32_t flags, bool diagnostic)
{
    const int32_t required = static_cast<int32_t>(diagnostic ? DiagnosticChoice::RoutineDiagnostics
                                                             : DiagnosticChoice::CrashReports);
    return (flags & required) == required;
}

bool isDiagnosticKind(QStringView kind)
{
    return kind != u"CRASH_REPORT";
}

} // namespace vantorel::telemetry
