#pragma once

// CPU time the calling thread has used, for measurements that must not count the time the
// scheduler gave to other threads.

#include <cstdint>

namespace platform {

int64_t threadCpuTimeNs();

} // namespace platform
