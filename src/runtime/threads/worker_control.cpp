/*
 * Stops a real-time worker and makes its end visible to the thread that waits for it. A stop
 * raises the request, rings the doorbell, then sleeps on the exited word in bounded slices until
 * the worker stores 1 there, and only then joins the thread. When the worker does not answer in
 * time, or would have to wait for itself, the process ends instead. A thread-local pointer records
 * which worker the calling thread belongs to.
 */
#include "runtime/threads/worker_control.h"

#include <algorithm>
#include <cstdlib>

#include "app/core/logger.h"
#include "platform/address_wait.h"
#include "platform/cpu_pause.h"

namespace fp {
namespace {

constexpr int64_t kNsPerMs = 1000000;

thread_local const WorkerControl* tCurrentWorker = nullptr;

// The first multiple of periodNs after due that lies beyond now: a late wake logs once.
int64_t nextDue(int64_t due, int64_t now, int64_t periodNs)
{
    // A zero period would divide by zero; INT64_MAX means the notice never comes due again.
    if (periodNs <= 0)
        return INT64_MAX;
    // With due 50, period 50 and now 170 (in ms), 120 / 50 + 1 = 3 periods are added, giving 200.
    return due + periodNs * ((now - due) / periodNs + 1);
}

void logText(int level, const char* text)
{
    Logger::instance().logFormatted(level, QString(), "{}", text);
}

} // namespace

void WorkerControl::requestStop(uint8_t ringFlags)
{
    stopRequested.store(1, std::memory_order_seq_cst);
    uint8_t current = state.load(std::memory_order_seq_cst);
    // A failed exchange reloads current, so a worker that turns idle or finished meanwhile is not
    // set back to stopping.
    while (current != kWorkerIdle && current != kWorkerFinished
           && !state.compare_exchange_weak(current, kWorkerStopping, std::memory_order_seq_cst)) {
    }
    if (doorbell != nullptr && ringFlags != 0)
        doorbell->ring(ringFlags);
}

void WorkerControl::markStopped(uint8_t clearFlags)
{
    stopRequested.store(1, std::memory_order_seq_cst);
    state.store(kWorkerIdle, std::memory_order_seq_cst);
    if (doorbell != nullptr)
        doorbell->clearFlags(clearFlags);
}

bool WorkerControl::waitForExit(const WorkerStopTexts& texts, const WorkerStopTiming& timing)
{
    const int64_t start = timing.clockNs();
    int64_t nextWaiting = start + timing.firstNoticeMs * kNsPerMs;
    int64_t nextStillStopping = start + timing.repeatNoticeMs * kNsPerMs;
    const int64_t deadline = start + timing.timeoutMs * kNsPerMs;
    int spins = 0;
    for (;;) {
        if (doorbell != nullptr)
            doorbell->ring(kDoorbellStopFlag);
        if (exited.load(std::memory_order_seq_cst) == 1)
            return true;
        if (spins < timing.spinCount) {
            ++spins;
            platform::cpuPause();
            continue;
        }
        const int64_t now = timing.clockNs();
        if (now >= nextWaiting) {
            logText(texts.waitingLevel, texts.waiting);
            nextWaiting = nextDue(nextWaiting, now, timing.firstNoticeMs * kNsPerMs);
        }
        if (now >= nextStillStopping) {
            logText(texts.stillStoppingLevel, texts.stillStopping);
            nextStillStopping = nextDue(nextStillStopping, now, timing.repeatNoticeMs * kNsPerMs);
        }
        if (now >= deadline) {
            if (exited.load(std::memory_order_seq_cst) == 1)
                return true;
            if (texts.timedOut != nullptr)
                logText(kLogWarning, texts.timedOut);
            return false;
        }
        const int64_t sleepNs = std::min({nextWaiting, nextStillStopping, deadline}) - now;
        // Rounds up so that the sleep does not end just short of the due time: 1,200,000 ns
        // becomes 2 ms. The upper bound stays below 0xFFFFFFFF, which would mean an endless wait.
        const int64_t sleepMs = std::clamp<int64_t>((sleepNs + kNsPerMs - 1) / kNsPerMs, 1, 0xFFFFFFFE);
        // A failed wait only costs a round; the deadline still bounds the loop.
        platform::waitOnAddress(exited, 0, static_cast<uint32_t>(sleepMs));
        spins = 0;
    }
}

void WorkerControl::stop(const WorkerStopTexts& texts, const WorkerStopTiming& timing)
{
    if (currentWorker() == this)
        endProcessForUnsafeStop();

    requestStop(kDoorbellStopFlag);
    if (!thread.joinable()) {
        if (state.load(std::memory_order_seq_cst) == kWorkerFinished)
            return;
        markStopped(kDoorbellStopFlag);
        return;
    }
    if (!waitForExit(texts, timing)) {
        logText(kLogCritical, texts.terminating);
        endProcessForUnsafeStop();
    }
    // exited can be set before the thread body has returned, so the join still waits for the rest,
    // such as undoing the set-up.
    thread.join();
    thread = std::thread();
    markStopped(kDoorbellStopFlag);
}

void markWorkerExited(std::atomic<uint32_t>& exited)
{
    exited.store(1, std::memory_order_seq_cst);
    platform::wakeByAddressAll(exited);
}

const WorkerControl* currentWorker()
{
    return tCurrentWorker;
}

const WorkerControl* exchangeCurrentWorker(const WorkerControl* worker)
{
    return std::exchange(tCurrentWorker, worker);
}

void endProcessForUnsafeStop()
{
    // _Exit runs no static destructors or atexit handlers, which could free things the worker
    // still uses.
    std::_Exit(kUnsafeStopExitCode);
}

} // namespace fp
