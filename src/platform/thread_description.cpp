/*
 * Hands pthread_setname_np a cut copy of the name, whose zeroed sixteenth byte keeps it
 * terminated.
 */
#include "platform/thread_description.h"

#include <cstdint>
#include <cstring>
#include <pthread.h>

namespace platform {

uint32_t setCurrentThreadDescription(std::string_view name)
{
    char shortName[16] = {};
    std::memcpy(shortName, name.data(), name.size() < 15 ? name.size() : 15);
    return static_cast<uint32_t>(pthread_setname_np(pthread_self(), shortName));
}

} // namespace platform
