#pragma once

// The process at the other end of a connected local (Unix domain) socket, as the kernel
// recorded it when the connection was made.

#include <cstdint>

namespace platform {

struct LocalSocketPeer
{
    bool known = false;
    int64_t processId = 0;
    uint32_t userId = 0;
};

LocalSocketPeer localSocketPeer(intptr_t descriptor);

} // namespace platform
