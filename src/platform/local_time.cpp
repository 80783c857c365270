/*
 * Wraps localtime_r, which fills the caller's own buffer.
 */
#include "platform/local_time.h"

namespace platform {

std::tm localTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

} // namespace platform
