#pragma once

// The processor time the calling thread has used (GetThreadTimes: kernel plus user time).

#include <cstdint>

namespace platform {

// Nanoseconds, or -1 when the system cannot tell.
int64_t currentThreadCpuTimeNs();

} // namespace platform
