#pragma once

// In-process crash handling. A crash first gives back the game's lock if this process holds it
// (through the release that the game input registers), then takes the force off the wheel
// (through the force-stop hook that the engine registers), then the process ends through the
// operating system's fault reporting. On Linux the faults that reach the unhandled-exception
// filter on Windows arrive as signals; they are handled on a per-thread alternate stack so that
// a stack overflow is handled too.

#include "diagnostics/crash/crash_record.h"
#include "platform/thread_context.h"

#include <cstdint>

namespace crash {

// Installs the process's crash handlers once; later calls do nothing. Call on the main thread
// before any real-time object exists. Registers the calling thread.
void installCrashHandlers();

// Registers the calling thread with crash capture: terminate handler, 64 KiB alternate signal
// stack, stack bounds. Call first on every thread the program starts; only the first call on a
// thread has an effect. Never fails towards the caller.
void installThreadHandlers();

// Marks the process as shutting down. Runs after the event loop and again at exit; never waits.
void shutdownCrashWorker();

// A crash must first give back the game's shared-memory lock when this process holds it: the
// game would otherwise wait on it for good. Crash capture knows nothing of the game, so the game
// input registers its release here. It runs on the crashing thread, perhaps inside a signal
// handler: it must be async-signal-safe and return within a few milliseconds.
using CaptureLockRelease = int (*)() noexcept;

// Registers the release (nullptr: none). Any thread, any time; the last registration counts.
void setCaptureLockRelease(CaptureLockRelease release);

// What every crash handler runs first: the registered release, with its result
// (kNativeLockUnowned when nothing is registered: then no game reader ever held the lock).
int32_t releaseCaptureLock();

// How a crash reaches the wheel. Crash capture sits below the engine and knows nothing of it, so
// the engine registers its emergency force stop here. Both functions run on the crashing thread,
// perhaps inside a signal handler: they neither allocate nor block.
struct ForceStopHook
{
    bool (*request)() = nullptr;        // true when a device worker was armed and has been asked
    bool (*isAcknowledged)() = nullptr; // the worker confirmed zero force
};

// Registers the hook (nullptr: none); it must live as long as the process. Any thread, any time.
void setForceStopHook(const ForceStopHook* hook);

// For every crash: asks the registered hook to zero the force, for the first crash of the
// process only, waiting at most kForceStopWaitMs for its acknowledgement. The outcome goes into
// record.forceStop. Returns true for a nested crash (one after the first).
bool requestForceStop(CrashRecord& record);

// Tests only: the next requestForceStop counts as the first crash of the process again. The
// program never calls it: one request per process.
void resetFirstCrashForTesting();

// Tests only: the steady-clock nanoseconds the force stop's bounded wait reads (nullptr: the
// steady clock), so a test decides when the wait is over, not the machine's load. The program
// never calls it.
void setForceStopClockForTesting(int64_t (*clockNs)());

// The handler of fatal signals (segmentation fault, bus error, illegal instruction, arithmetic
// fault). Returns to the platform layer, which ends the process with the signal's default action.
void unhandledExceptionFilter(int signalNumber, const platform::SignalInfo& info,
                              const platform::ProcessorContext& context);

// 0 before installCrashHandlers, else 2: only the in-memory crash path exists. This build writes
// no local crash file (no armed fallback file, no JSON record), which is what mode 2 means.
int captureMode();

// std::terminate on any thread; never returns.
[[noreturn]] void terminateHandler();

inline constexpr int kForceStopWaitMs = 250;

} // namespace crash
