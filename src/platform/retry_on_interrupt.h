#pragma once

// Repeats a system call that a signal interrupted before it completed (-1 with EINTR) until it
// completes or fails for another reason; errno is left as the last attempt set it.

#include <cerrno>

namespace platform {

template <typename Call>
auto retryOnInterrupt(Call call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace platform
