#pragma once

// The body that the math processor and the device-driver worker share around their loops: the
// real-time set-up of the thread (pinning, time-critical priority, the multimedia task "Games")
// and its undoing. Every failure of the set-up is logged and the worker runs without that setting.

#include <string_view>

#include "diagnostics/crash/crash_handlers.h"
#include "platform/thread_description.h"
#include "runtime/threads/affinity_restore.h"
#include "runtime/threads/thread_priority_guard.h"
#include "runtime/threads/worker_control.h"
#include "runtime/threads/worker_exit_guard.h"

namespace fp {

inline constexpr std::string_view kRealtimeMmcssTask = "Games";

// When the worker's exit becomes visible to the thread that stops it.
enum class WorkerExitOrder : uint8_t {
    RevertThenExit, // undo the set-up, then exited = 1 (the device-driver worker)
    ExitThenRevert, // exited = 1 first, so the stopper goes on while the set-up is undone (math)
};

struct RealtimeThreadOptions
{
    std::string_view name; // thread description
    WorkerExitOrder exitOrder = WorkerExitOrder::RevertThenExit;
};

// Pins the thread to control.cpu, raises it to time-critical, registers it with "Games", pins it
// again (the registration may move it) and moves the state from starting to running.
void applyRealtimeSetup(WorkerControl& control, AffinityRestore& affinity, ThreadPriorityGuard& priority);

// The whole thread body of a real-time worker around loop(), which returns when the worker ends.
template <typename Loop>
void runRealtimeWorker(WorkerControl& control, const RealtimeThreadOptions& options, Loop&& loop)
{
    WorkerExitGuard exitGuard(control);
    crash::installThreadHandlers();
    platform::setCurrentThreadDescription(options.name);
    AffinityRestore affinity;
    ThreadPriorityGuard priority;
    applyRealtimeSetup(control, affinity, priority);

    loop();

    control.markStopped(kDoorbellStopFlag);
    if (options.exitOrder == WorkerExitOrder::ExitThenRevert)
        exitGuard.markExited();
    priority.restore();
    affinity.restore();
    exitGuard.markExited();
}

} // namespace fp
