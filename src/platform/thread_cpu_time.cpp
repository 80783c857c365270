/*
 * Reads the calling thread's CPU clock as nanoseconds; a failed read gives 0.
 */
#include "platform/thread_cpu_time.h"

#include <time.h>

namespace platform {

int64_t threadCpuTimeNs()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace platform
