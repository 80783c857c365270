/*
 * Prepares the calling worker thread: pins it, raises its priority, registers it for multimedia
 * scheduling and then marks it running. A failed step is logged and the rest still runs. The two
 * guards record which steps succeeded and what was there before, so they must outlive the thread's
 * work.
 */
#include "runtime/threads/realtime_thread.h"

#include "app/core/logger.h"

namespace fp {

void applyRealtimeSetup(WorkerControl& control, AffinityRestore& affinity, ThreadPriorityGuard& priority)
{
    if (!control.cpu.empty()) {
        affinity.selected = {control.cpu.mask, control.cpu.group};
        if (const uint32_t error = platform::setCurrentThreadGroupAffinity(affinity.selected, &affinity.previous);
            error != 0)
            logWarning("SetThreadGroupAffinity failed (error={})", error);
        else
            affinity.changed = true;
    }

    uint32_t error = 0;
    // Read before the change below, or the original priority would be lost.
    priority.previousPriority = platform::getCurrentThreadPriority(&error);
    if (priority.previousPriority == platform::kThreadPriorityError)
        logWarning("Failed to read current thread priority (error={})", error);

    if (const uint32_t setError = platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
        setError != 0)
        logWarning("Failed to set thread priority to TIME_CRITICAL (error={})", setError);
    else
        priority.prioritySet = true;

    error = 0;
    priority.mmcss = platform::avSetMmThreadCharacteristics(kRealtimeMmcssTask, &priority.taskIndex, &error);
    if (priority.mmcss == nullptr)
        logWarning("AvSetMmThreadCharacteristicsW failed (error={})", error);
    else
        priority.mmcssSet = true;

    // Pins the thread again after the registration. Passing null keeps affinity.previous at the
    // original affinity instead of overwriting it with the pinned one.
    if (affinity.changed) {
        if (const uint32_t pinError = platform::setCurrentThreadGroupAffinity(affinity.selected, nullptr);
            pinError != 0)
            logWarning("SetThreadGroupAffinity failed to restore the selected CPU (error={})", pinError);
    }

    // Moves on only from the starting state, so a different state set meanwhile is not
    // overwritten.
    uint8_t starting = kWorkerStarting;
    control.state.compare_exchange_strong(starting, kWorkerRunning, std::memory_order_seq_cst);
}

} // namespace fp
