#include "platform/thread_cpu_time.h"

#include <ctime>

namespace platform {

int64_t currentThreadCpuTimeNs()
{
    timespec time{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0)
        return -1;
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace platform
