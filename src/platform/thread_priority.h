#pragma once

// The calling thread's scheduling priority, standing in for GetThreadPriority and
// SetThreadPriority. A level is an opaque value that round-trips through set; two are named:
// normal (the default time-sharing policy) and time-critical (SCHED_FIFO). Raising to
// time-critical needs CAP_SYS_NICE; without it the call fails with EPERM and the caller goes on.

#include <cstdint>

namespace platform {

inline constexpr int32_t kThreadPriorityError = 0x7FFFFFFF;
inline constexpr int32_t kThreadPriorityNormal = 0;
// Below the kernel's own highest real-time threads (99), above ordinary real-time work.
inline constexpr int kTimeCriticalFifoPriority = 80;
inline constexpr int32_t kThreadPriorityTimeCritical = (1 << 8) | kTimeCriticalFifoPriority;

// kThreadPriorityError when unknown; error receives the code.
int32_t getCurrentThreadPriority(uint32_t* error);
// Returns 0 or the error code.
uint32_t setCurrentThreadPriority(int32_t level);

// Test hook: makes the calls fail with these codes (0: behave normally). Process-wide.
void setThreadPriorityFaultsForTesting(uint32_t getError, uint32_t setError);

} // namespace platform
