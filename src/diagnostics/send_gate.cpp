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

} // namespace vantorel::telemetry
