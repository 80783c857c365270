#pragma once

#include <cstdint>

namespace platform {

struct StackBounds
{
    uint64_t low = 0;
    uint64_t high = 0; // exclusive
};

// The calling thread's stack. Returns false (bounds zero) when the system cannot tell.
bool currentThreadStackBounds(StackBounds& bounds);

} // namespace platform
