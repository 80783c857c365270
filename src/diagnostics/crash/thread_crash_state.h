#pragma once

// Per-thread facts that a crash record needs and that cannot be learned safely at crash time.

#include <cstdint>

namespace crash {

struct ThreadCrashState
{
    bool registered = false;
    uint64_t stackHigh = 0; // exclusive
    uint64_t stackLow = 0;
};

// The calling thread's state (thread-local; all zero until the thread registers).
ThreadCrashState& threadCrashState();

} // namespace crash
