#pragma once

// What a handler learns about one crash. Plain and fixed-size: it is filled on the crashing
// thread's stack, which may not allocate.

#include <cstdint>

namespace crash {

enum class CrashKind : uint32_t {
    Signal = 0,
    Terminate = 1,
    InvalidParameter = 2,
    PureCall = 3,
    StructuredException = 4,
};

enum class ForceStopResult : uint8_t {
    NotAttached = 0,  // no device worker was armed, or the crash was not the first
    Acknowledged = 1, // the device worker confirmed zero force in time
    Unconfirmed = 2,  // no confirmation within the wait
};

struct CrashRecord
{
    CrashKind kind = CrashKind::Signal;
    int32_t signalNumber = 0;
    ForceStopResult forceStop = ForceStopResult::NotAttached;
    // What the release of the game's shared-memory lock did ("unowned" 0, "released" 1,
    // "unconfirmed" 2); -1 when no release was registered.
    int8_t captureLockRelease = -1;
};

} // namespace crash
