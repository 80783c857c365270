#pragma once

// Process-wide handling of the signals that mean a thread crashed: segmentation fault, bus
// error, illegal instruction, arithmetic fault. The handler runs on the thread's alternate
// stack when it has one; when it returns, the signal's default action ends the process, so
// the system still reports the crash. abort() is left alone.

#include "platform/thread_context.h"

namespace platform {

// info and context are the handler's copies of what the signal brought.
using FatalSignalHandler = void (*)(int signalNumber, const SignalInfo& info, const ProcessorContext& context);

// Returns 0 or the error code of the first installation that failed.
int installFatalSignalHandler(FatalSignalHandler handler);

// Ends the process as a crash the system reports: abort() with SIGABRT at its default action
// (whatever handler or mask was set), _Exit(1) should that return. Async-signal-safe.
[[noreturn]] void failFast() noexcept;

} // namespace platform
