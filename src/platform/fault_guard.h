#pragma once

// Runs a piece of code that touches memory another process controls, and turns an access fault
// inside the given ranges into a result: the stand-in for a structured-exception guard around
// every access to a game's mapping. The typical fault is SIGBUS, raised when the publisher has
// shrunk a shared-memory object below a view of it.
//
// The SIGBUS and SIGSEGV handlers are installed once, on the first call of installFaultGuard()
// or runGuarded(), on top of whatever handlers were there (crash capture's, a sanitizer's, the
// defaults). A fault that is not ours — no guard active on the faulting thread, or an address
// outside its ranges — goes on to the handler that was there before, unchanged. A component that
// installs its own handlers later must pass unknown faults on in the same way.
//
// The body is left by siglongjmp on a fault: it must own nothing with a destructor, and it must
// leave in memory (an atomic, or a volatile) whatever its caller needs to know about how far it
// got. runGuarded() may be nested and may be called from a signal handler once the guard is
// installed.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

struct MemoryRange
{
    const volatile void* begin = nullptr;
    std::size_t bytes = 0;
};

struct FaultResult
{
    bool faulted = false;
    uint32_t code = 0; // the signal number, in place of an exception code
};

using GuardedBody = void (*)(void* context);

void installFaultGuard();
FaultResult runGuarded(std::span<const MemoryRange> ranges, GuardedBody body, void* context);

} // namespace platform
