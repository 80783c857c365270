#pragma once

// Process-wide handling of the signals that mean a thread crashed: segmentation fault, bus
// error, illegal instruction, arithmetic fault. The handler runs on the thread's alternate
// stack when it has one; when it returns, the signal's default action ends the process, so
// the system still reports the crash. abort() is left alone.

namespace platform {

using FatalSignalHandler = void (*)(int signalNumber);

// Returns 0 or the error code of the first installation that failed.
int installFatalSignalHandler(FatalSignalHandler handler);

} // namespace platform
