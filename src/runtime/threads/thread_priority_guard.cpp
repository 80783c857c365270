/*
 * Undoes a worker thread's scheduling changes; the flags make the destructor's second restore do
 * nothing.
 */
#include "runtime/threads/thread_priority_guard.h"

#include "app/core/logger.h"

namespace fp {

void ThreadPriorityGuard::restore()
{
    if (mmcssSet) {
        mmcssSet = false;
        uint32_t error = 0;
        platform::avRevertMmThreadCharacteristics(mmcss, &error);
        mmcss = nullptr;
    }
    if (prioritySet) {
        prioritySet = false;
        // The error value means the earlier priority is unknown, so nothing can be put back.
        if (previousPriority != platform::kThreadPriorityError) {
            if (const uint32_t error = platform::setCurrentThreadPriority(previousPriority); error != 0)
                logWarning("Failed to restore thread priority (error={})", error);
        }
    }
}

} // namespace fp
