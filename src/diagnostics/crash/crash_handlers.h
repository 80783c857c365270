#pragma once

// In-process crash handling. A crash first gives back the game's lock if this process holds it
// (through the release that the game input registers), then, for the first crash of the run,
// takes the force off the wheel (through the force-stop hook that the engine registers). Only
// then is it recorded: the fallback record into the file reserved at installation and, when that
// worked (or no file could be reserved) and neither safety step stayed unconfirmed, the JSON
// record by its worker. The process then ends as a crash the system reports.
//
// On Linux the faults that reach the unhandled-exception filter on Windows arrive as signals
// (segmentation fault, bus error, illegal instruction, arithmetic fault); they are handled on a
// per-thread alternate stack, so a stack overflow is handled too. std::terminate is caught on
// every thread, a pure virtual call through the C++ runtime's hook. abort() is not captured.

#include "diagnostics/crash/crash_record.h"
#include "platform/thread_context.h"

#include <cstdint>

namespace crash {

// Installs the process's crash handlers once; later calls do nothing. Call on the main thread
// before any real-time object exists. Registers the calling thread, has the run's fallback file
// reserved on its writer's thread and starts the JSON worker, waiting for neither; problems go to
// stderr and into captureMode().
void installCrashHandlers();

// Registers the calling thread with crash capture: terminate handler, 64 KiB alternate signal
// stack, stack bounds. Call first on every thread the program starts; only the first call on a
// thread has an effect. Never fails towards the caller.
void installThreadHandlers();

// Ends the JSON worker: later crashes still release the lock, stop the force and write the
// fallback record, but no JSON record. Also joins the fallback writer's thread if it ended on a
// failed reservation. Runs after the event loop and again at exit; never waits for a live thread.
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

// For every crash: gives back the game's lock into record.nativeLock, then asks the registered
// hook to zero the force, for the first crash of the process only, waiting at most
// kForceStopWaitMs for its acknowledgement, into record.forceStop. Returns true for a nested
// crash (one after the first).
bool requestForceStop(CrashRecord& record);

// Tests only: the next requestForceStop counts as the first crash of the process again. The
// program never calls it: one request per process.
void resetFirstCrashForTesting();

// The capture time and the profile context's flags into the record. No heap, no lock.
void stampRecord(CrashRecord& record) noexcept;

// Makes pc the first frame (from the first frame when pc is 0) and looks up its module: a pc
// already among the frames drops the frames before it, a new one goes first and the list keeps
// at most kMaxFrames.
void mergeFaultFrame(CrashRecord& record) noexcept;

// The fallback record (for the first crash), then the JSON record when the fallback was written,
// or there was no reserved file to write it into, and neither the force stop nor the lock release
// stayed unconfirmed. A nested crash writes nothing and only waits for the JSON worker.
void writeCapture(const CrashRecord& record, bool nested) noexcept;

// writeCapture, then the end of the process as a reported crash.
[[noreturn]] void captureAndFailFast(const CrashRecord& record, bool nested) noexcept;

// Tests only: the steady-clock nanoseconds the force stop's bounded wait reads (nullptr: the
// steady clock), so a test decides when the wait is over, not the machine's load. The program
// never calls it.
void setForceStopClockForTesting(int64_t (*clockNs)());

// The handler of fatal signals (segmentation fault, bus error, illegal instruction, arithmetic
// fault). Returns to the platform layer, which ends the process with the signal's default action.
void unhandledExceptionFilter(int signalNumber, const platform::SignalInfo& info,
                              const platform::ProcessorContext& context);

// 0 before installCrashHandlers; 1 when the fallback file is armed; 2 when it is not (no crash
// folder, or its file could not be reserved): with a crash folder only the JSON record can be
// left then. The first call after installation waits for the reservation and the JSON worker
// if they are still getting ready (each a few seconds at most) and reports a failure on stderr.
int captureMode();

// std::terminate on any thread, registered or not; never returns.
[[noreturn]] void terminateHandler();
// A pure virtual call (the C++ runtime's __cxa_pure_virtual); never returns.
[[noreturn]] void pureCallHandler();
// The runtime library's invalid-parameter handler. glibc has no such hook: it exists for the
// record kind and is never called here.
[[noreturn]] void invalidParameterHandler();

inline constexpr int kForceStopWaitMs = 250;

} // namespace crash
