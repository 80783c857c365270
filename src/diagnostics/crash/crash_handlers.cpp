#include "diagnostics/crash/crash_handlers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "diagnostics/crash/thread_crash_state.h"
#include "platform/alternate_signal_stack.h"
#include "platform/cpu_pause.h"
#include "platform/fatal_signals.h"
#include "platform/steady_time.h"
#include "platform/thread_stack_bounds.h"

namespace crash {
namespace {

// Room that stays for the handler after a stack overflow.
constexpr std::size_t kStackGuaranteeBytes = 64 * 1024;

std::atomic<uint32_t> gInstalled{0};
std::atomic<uint32_t> gFirstCrashClaimed{0};
// After shut-down a crash still stops the force; only the crash-record work is skipped.
std::atomic<uint32_t> gShuttingDown{0};
std::atomic<CaptureLockRelease> gCaptureLockRelease{nullptr};
static_assert(std::atomic<CaptureLockRelease>::is_always_lock_free);
std::atomic<const ForceStopHook*> gForceStopHook{nullptr};
std::atomic<int64_t (*)()> gForceStopClockNs{nullptr};

int64_t forceStopNowNs()
{
    int64_t (*const clockNs)() = gForceStopClockNs.load(std::memory_order_acquire);
    return clockNs != nullptr ? clockNs() : platform::steadyNowNs();
}

} // namespace

void installCrashHandlers()
{
    uint32_t expected = 0;
    if (!gInstalled.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return;
    installThreadHandlers();
    std::atexit(&shutdownCrashWorker);
    if (platform::installFatalSignalHandler(&unhandledExceptionFilter) != 0)
        std::fputs("Crash signal handlers are unavailable; the system's crash reporting remains enabled.\n", stderr);
}

int captureMode()
{
    return gInstalled.load(std::memory_order_acquire) != 0 ? 2 : 0;
}

void installThreadHandlers()
{
    ThreadCrashState& state = threadCrashState();
    if (state.registered)
        return;
    state.registered = true;

    std::set_terminate(&terminateHandler);

    thread_local platform::AlternateSignalStack alternateStack;
    alternateStack.ensure(kStackGuaranteeBytes); // without it the thread is still handled, only not after an overflow

    platform::StackBounds bounds;
    if (platform::currentThreadStackBounds(bounds)) {
        state.stackLow = bounds.low;
        state.stackHigh = bounds.high;
    }
}

void setCaptureLockRelease(CaptureLockRelease release)
{
    gCaptureLockRelease.store(release, std::memory_order_release);
}

int32_t releaseCaptureLock()
{
    const CaptureLockRelease release = gCaptureLockRelease.load(std::memory_order_acquire);
    return release != nullptr ? release() : kNativeLockUnowned;
}

void setForceStopHook(const ForceStopHook* hook)
{
    gForceStopHook.store(hook, std::memory_order_release);
}

void shutdownCrashWorker()
{
    gShuttingDown.store(1, std::memory_order_release);
}

bool requestForceStop(CrashRecord& record)
{
    uint32_t expected = 0;
    if (!gFirstCrashClaimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        record.forceStop = ForceStopResult::NotAttached;
        return true;
    }

    const ForceStopHook* hook = gForceStopHook.load(std::memory_order_acquire);
    if (hook == nullptr || !hook->request()) {
        record.forceStop = ForceStopResult::NotAttached;
        return false;
    }
    const int64_t deadlineNs = forceStopNowNs() + int64_t{kForceStopWaitMs} * 1'000'000;
    for (;;) {
        if (hook->isAcknowledged()) {
            record.forceStop = ForceStopResult::Acknowledged;
            return false;
        }
        if (forceStopNowNs() >= deadlineNs) {
            record.forceStop = ForceStopResult::Unconfirmed;
            return false;
        }
        platform::cpuPause();
    }
}

void resetFirstCrashForTesting()
{
    gFirstCrashClaimed.store(0, std::memory_order_release);
}

void setForceStopClockForTesting(int64_t (*clockNs)())
{
    gForceStopClockNs.store(clockNs, std::memory_order_release);
}

void unhandledExceptionFilter(int signalNumber, const platform::SignalInfo&, const platform::ProcessorContext&)
{
    CrashRecord record;
    record.nativeLock = releaseCaptureLock();
    requestForceStop(record);
    record.kind = CrashKind::Signal;
    record.signalNumber = signalNumber;
}

void terminateHandler()
{
    CrashRecord record;
    record.nativeLock = releaseCaptureLock();
    requestForceStop(record);
    record.kind = CrashKind::Terminate;
    // Fail fast: the system reports the crash.
    std::abort();
}

} // namespace crash
