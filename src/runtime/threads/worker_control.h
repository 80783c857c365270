#pragma once

// The start and stop state that every real-time worker carries, and the stop handshake.
//
// Who writes: the owning thread (the one that starts and stops the runtime) sets every field
// before it creates the worker thread; from then on the worker thread changes only exited,
// stopRequested and state, and the owner only requests a stop, waits and joins.
// exited is the one word the stopping thread sleeps on: the worker stores 1 (seq_cst) and then
// wakes every waiter, and the stopper re-reads it before every sleep, so the wake cannot be missed.
// A stop request reaches a sleeping worker through flag bit 0 of its doorbell and is repeated on
// every round of the wait, so it cannot be lost either.

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "app/core/logger.h"
#include "runtime/core/doorbell.h"
#include "runtime/threads/cpu_plan.h"
#include "runtime/threads/steady_clock.h"

namespace fp {

inline constexpr uint8_t kWorkerIdle = 0;
inline constexpr uint8_t kWorkerStarting = 1;
inline constexpr uint8_t kWorkerRunning = 2;
inline constexpr uint8_t kWorkerStopping = 3;
inline constexpr uint8_t kWorkerFinished = 4; // ended by itself (only the game-input worker)

// Exit code of a process ended because a worker could not be stopped safely.
inline constexpr int kUnsafeStopExitCode = 3;

// What a stop that takes long logs, per worker.
struct WorkerStopTexts
{
    const char* waiting;     // from firstNoticeMs, every firstNoticeMs
    int waitingLevel;
    const char* stillStopping; // from repeatNoticeMs, every repeatNoticeMs
    int stillStoppingLevel;
    const char* timedOut;    // Warning, at timeoutMs; null for none
    const char* terminating; // Critical, then the process ends
};

inline constexpr WorkerStopTexts kDeviceDriverStopTexts{
    "waiting for device driver worker to acknowledge stop", kLogDebug,
    "device driver worker still stopping...", kLogDebug,
    "device driver worker failed to acknowledge stop within timeout",
    "device driver worker failed to acknowledge stop within timeout; terminating to avoid using freed buffers"};

inline constexpr WorkerStopTexts kMathProcessorStopTexts{
    "waiting for math processor worker to acknowledge stop", kLogDebug,
    "math processor worker still stopping...", kLogWarning,
    "math processor worker failed to acknowledge stop within timeout",
    "math processor worker failed to acknowledge stop within timeout; terminating to avoid using freed runtime buffers"};

struct WorkerStopTiming
{
    int64_t firstNoticeMs = 50;
    int64_t repeatNoticeMs = 250;
    int64_t timeoutMs = 5000;
    int spinCount = 64;
    int64_t (*clockNs)() = &steadyNowNs;
};

inline constexpr WorkerStopTiming kWorkerStopTiming{};

class WorkerControl
{
public:
    WorkerControl() = default;
    WorkerControl(const WorkerControl&) = delete;
    WorkerControl& operator=(const WorkerControl&) = delete;

    // Sets stopRequested, moves state to stopping unless idle or finished, and rings the
    // doorbell with ringFlags when there is a doorbell and ringFlags is not 0.
    void requestStop(uint8_t ringFlags = 0);
    // Sets stopRequested, state idle, and clears clearFlags on the doorbell.
    void markStopped(uint8_t clearFlags);

    // Steps of a start after the processor was chosen: resets the state and starts the thread.
    // When the thread cannot be created the state is marked stopped and exited and the
    // system's error (std::system_error) reaches the caller.
    template <typename ThreadMain>
    void launch(ThreadMain&& threadMain);

    // Waits for exited with the notices of texts; false after the time-out.
    bool waitForExit(const WorkerStopTexts& texts, const WorkerStopTiming& timing = kWorkerStopTiming);

    // Stops the worker and joins its thread. Called on the worker's own thread, or when the
    // worker does not acknowledge within the time-out, it ends the process: the buffers the
    // worker uses are about to be freed.
    void stop(const WorkerStopTexts& texts, const WorkerStopTiming& timing = kWorkerStopTiming);

    std::atomic<uint32_t> exited{1}; // 1 while no worker thread runs
    std::atomic<uint8_t> stopRequested{0};
    std::atomic<uint8_t> state{kWorkerIdle};
    std::thread thread;
    Doorbell* doorbell = nullptr;
    CpuChoice cpu;
};

// Stores 1 into a worker's exited word and wakes every waiter on it.
void markWorkerExited(std::atomic<uint32_t>& exited);

// The worker whose thread this is (null on other threads).
const WorkerControl* currentWorker();
// Sets the calling thread's current worker; returns the previous one.
const WorkerControl* exchangeCurrentWorker(const WorkerControl* worker);

[[noreturn]] void endProcessForUnsafeStop();

template <typename ThreadMain>
void WorkerControl::launch(ThreadMain&& threadMain)
{
    if (doorbell != nullptr)
        doorbell->clearFlags(kDoorbellStopFlag);
    exited.store(0, std::memory_order_seq_cst);
    stopRequested.store(0, std::memory_order_seq_cst);
    state.store(kWorkerStarting, std::memory_order_seq_cst);
    try {
        thread = std::thread(std::forward<ThreadMain>(threadMain));
    } catch (...) {
        requestStop();
        markWorkerExited(exited);
        throw;
    }
}

} // namespace fp
