/*
 * Flushes one open descriptor with fsync, retrying when a signal interrupts the call.
 */
#include "platform/file_sync.h"

#include <cerrno>

#include <unistd.h>

#include "platform/retry_on_interrupt.h"

namespace platform {

int flushFileBuffers(int handle)
{
    return retryOnInterrupt([handle] { return ::fsync(handle); }) == 0 ? 0 : errno;
}

} // namespace platform
