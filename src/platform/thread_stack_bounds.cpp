/*
 * Asks pthread for the calling thread's stack and returns it as the range from base up to base +
 * size. The attributes are destroyed on success and failure alike, before the result is judged.
 */
#include "platform/thread_stack_bounds.h"

#include <pthread.h>

namespace platform {

bool currentThreadStackBounds(StackBounds& bounds)
{
    bounds = {};
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return false;
    void* base = nullptr;
    size_t size = 0;
    const bool ok = pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr;
    pthread_attr_destroy(&attributes);
    if (!ok)
        return false;
    bounds.low = reinterpret_cast<uint64_t>(base);
    bounds.high = bounds.low + size;
    return true;
}

} // namespace platform
