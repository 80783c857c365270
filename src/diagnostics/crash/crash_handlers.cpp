#include "diagnostics/crash/crash_handlers.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/core/application_identity.h"
#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_json_record.h"
#include "diagnostics/crash/fallback_file_writer.h"
#include "diagnostics/crash/module_registry.h"
#include "diagnostics/crash/profile_context.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "platform/alternate_signal_stack.h"
#include "platform/cpu_pause.h"
#include "platform/fatal_signals.h"
#include "platform/private_folder.h"
#include "platform/steady_time.h"
#include "platform/thread_stack_bounds.h"

namespace crash {
namespace {

// Room that stays for the handler after a stack overflow.
constexpr std::size_t kStackGuaranteeBytes = 64 * 1024;

std::atomic<uint32_t> gInstalled{0};
// Installed, the fallback file perhaps still being reserved and the JSON worker getting ready:
// captureMode() waits for the outcome.
constexpr int kCaptureModePending = -1;
std::atomic<bool> gFallbackStarted{false};
std::atomic<bool> gJsonWorkerStarted{false};
std::atomic<int> gCaptureMode{0};
std::atomic<uint32_t> gFirstCrashClaimed{0};
std::atomic<CaptureLockRelease> gCaptureLockRelease{nullptr};
static_assert(std::atomic<CaptureLockRelease>::is_always_lock_free);
std::atomic<const ForceStopHook*> gForceStopHook{nullptr};
std::atomic<int64_t (*)()> gForceStopClockNs{nullptr};

void reportFallbackUnavailable()
{
    std::fputs("Crash fallback storage is unavailable; Windows crash reporting remains enabled.\n", stderr);
}

void reportJsonWorkerUnavailable()
{
    std::fputs("Crash JSON worker is unavailable; minimal capture remains enabled.\n", stderr);
}

int64_t forceStopNowNs()
{
    int64_t (*const clockNs)() = gForceStopClockNs.load(std::memory_order_acquire);
    return clockNs != nullptr ? clockNs() : platform::steadyNowNs();
}

// The worker walks the crashed thread's stack from this context while the handler waits, so it
// is captured in the frame of the handler that never returns: a helper's frame would be gone,
// and overwritten by the handler's later calls, by then.
[[gnu::always_inline]] inline void captureSynthesizedContext(CrashRecord& record) noexcept
{
    platform::ProcessorContext context;
    platform::captureCurrentContext(context);
    captureFromContext(record, context);
    record.contextSynthesized = true;
    mergeFaultFrame(record);
}

// What each runtime handler does, inlined so that its context is the handler's own.
[[gnu::always_inline]] [[noreturn]] inline void handleRuntimeFault(CrashKind kind, const char* details,
                                                                   bool readException) noexcept
{
    CrashRecord record;
    const bool nested = requestForceStop(record);
    record.kind = kind;
    stampRecord(record);
    record.setDetails(details);
    if (readException)
        readExceptionDetails(record.exception);
    captureSynthesizedContext(record);
    captureAndFailFast(record, nested);
}

} // namespace

void installCrashHandlers()
{
    uint32_t expected = 0;
    if (!gInstalled.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return;
    initializeContext();
    moduleRegistry().initialize();
    const QString run = runId();
    fallbackIdentity() = fallbackIdentityOf(run.toLatin1(), applicationVersion().toUtf8(), buildIdentifier());
    installThreadHandlers();

    bool started = false;
    if (const QString folder = crashDirectory(); !folder.isEmpty()) {
        const QString path = QDir::toNativeSeparators(QDir(folder).filePath(fallbackRecordFileName(run)));
        // The writer reserves its file on its own thread; captureMode() learns how that went.
        started = fallbackFileWriter().start(path, &installThreadHandlers);
        if (!started)
            reportFallbackUnavailable();
        // For the system's own crash dumps; the program writes nothing there.
        if (platform::makePrivateFolder(QDir(folder).filePath(QStringLiteral("dumps"))) != 0)
            std::fputs("Windows crash dump storage is unavailable.\n", stderr);
    }
    // Its readiness too is waited for by captureMode(), not here.
    const bool jsonStarted = JsonWorker::start();
    if (!jsonStarted)
        reportJsonWorkerUnavailable();
    gJsonWorkerStarted.store(jsonStarted, std::memory_order_release);
    gFallbackStarted.store(started, std::memory_order_release);
    gCaptureMode.store(kCaptureModePending, std::memory_order_release);
    std::atexit(&shutdownCrashWorker);
    // abort() keeps its default action, which the system reports; glibc has no invalid-parameter
    // hook, and a pure virtual call arrives through __cxa_pure_virtual below.
    platform::installFatalSignalHandler(&unhandledExceptionFilter); // fails only for an invalid signal
}

int captureMode()
{
    int mode = gCaptureMode.load(std::memory_order_acquire);
    if (mode != kCaptureModePending)
        return mode;
    const bool fallbackStarted = gFallbackStarted.load(std::memory_order_acquire);
    const int settled = fallbackStarted && fallbackFileWriter().waitArmed(kFallbackWriterReadyLimitMs) ? 1 : 2;
    const bool jsonStarted = gJsonWorkerStarted.load(std::memory_order_acquire);
    const bool jsonReady = jsonStarted && JsonWorker::waitUntilReady();
    // Of callers that meet the pending mode together, one reports it.
    if (gCaptureMode.compare_exchange_strong(mode, settled, std::memory_order_acq_rel)) {
        if (fallbackStarted && settled == 2)
            reportFallbackUnavailable();
        if (jsonStarted && !jsonReady)
            reportJsonWorkerUnavailable();
    }
    return settled;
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
    JsonWorker::shutdown();
    fallbackFileWriter().joinEndedThread();
}

bool requestForceStop(CrashRecord& record)
{
    record.nativeLock = releaseCaptureLock();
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

void stampRecord(CrashRecord& record) noexcept
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    if (ms > 0)
        record.capturedAtMs = ms;
    const uint32_t flags = profileContextFlags();
    record.includeFfb = (flags & kProfileIncludeFfb) != 0;
    record.hasProfile = (flags & kProfileHasProfile) != 0;
}

void mergeFaultFrame(CrashRecord& record) noexcept
{
    record.frameCount = std::clamp(record.frameCount, 0, kMaxFrames);
    if (record.pc == 0 && record.frameCount > 0)
        record.pc = record.frames[0];
    record.faultLocation = lookupModule(moduleRegistry(), record.pc);
    if (record.pc == 0)
        return;
    uint64_t* const frames = record.frames;
    uint64_t* const end = frames + record.frameCount;
    if (uint64_t* found = std::find(frames, end, record.pc); found != end) {
        std::copy(found, end, frames);
        record.frameCount -= static_cast<int32_t>(found - frames);
        return;
    }
    record.frameCount = std::min(record.frameCount, kMaxFrames - 1);
    std::copy_backward(frames, frames + record.frameCount, frames + record.frameCount + 1);
    frames[0] = record.pc;
    ++record.frameCount;
}

void writeCapture(const CrashRecord& record, bool nested) noexcept
{
    if (nested) {
        waitForJsonWorker(kJsonWorkerWaitMs);
        return;
    }
    const bool safe = record.forceStop != ForceStopResult::Unconfirmed &&
                      (record.nativeLock == kNativeLockUnowned || record.nativeLock == kNativeLockReleased);
    // Without a reserved fallback file (too little disk at start) the JSON record, about a
    // kilobyte, is the only one the crash can leave.
    const bool fallbackDone = writeFallback(record) || !fallbackFileWriter().isArmed();
    if (fallbackDone && safe)
        JsonWorker::submit(record);
}

void captureAndFailFast(const CrashRecord& record, bool nested) noexcept
{
    writeCapture(record, nested);
    platform::failFast();
}

void unhandledExceptionFilter(int signalNumber, const platform::SignalInfo& info,
                              const platform::ProcessorContext& context)
{
    CrashRecord record;
    const bool nested = requestForceStop(record);
    record.kind = CrashKind::Signal;
    record.signalNumber = signalNumber;
    stampRecord(record);
    copySignalInfo(record, info);
    captureFromContext(record, context);
    mergeFaultFrame(record);
    writeCapture(record, nested);
}

void terminateHandler()
{
    // The throw left no context behind (it was never unwound): the walk from here passes the
    // runtime's frames and reaches the thrower's callers.
    handleRuntimeFault(CrashKind::Terminate, "std::terminate", true);
}

void pureCallHandler()
{
    handleRuntimeFault(CrashKind::PureCall, "pure virtual call", false);
}

void invalidParameterHandler()
{
    handleRuntimeFault(CrashKind::InvalidParameter, "invalid parameter", false);
}

} // namespace crash

// Here, beside installCrashHandlers, so that every program that installs capture links it in
// place of the runtime's own, which would abort unrecorded.
extern "C" [[noreturn]] void __cxa_pure_virtual()
{
    crash::pureCallHandler();
}
