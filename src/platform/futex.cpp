/*
 * Wakes the sleepers on one atomic word through the raw futex system call.
 */
#include "platform/futex.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::detail {

// The kernel works on a plain 32-bit word, so the atomic must add nothing to it.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

bool futexWakeAll(const std::atomic<uint32_t>& word, bool shared) noexcept
{
    const int operation = shared ? FUTEX_WAKE : FUTEX_WAKE | FUTEX_PRIVATE_FLAG;
    return ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), operation, INT_MAX, nullptr, nullptr, 0)
        >= 0;
}

} // namespace platform::detail
