#pragma once

// Stand-in for the Multimedia Class Scheduler Service (avrt): registering a thread with a task
// such as "Games" or "Pro Audio". Linux has no such service; what it has is mapped instead:
// registering raises the calling thread to SCHED_FIFO at a modest priority or, when that is
// refused (no CAP_SYS_NICE, no real-time limit), lowers its nice value; a thread that already
// runs at a higher real-time priority keeps it. The relative priority moves the thread within
// that. Reverting puts back the policy, priority and nice value the thread had. A refused call
// fails with its errno, so the callers' warnings and fallbacks run.

#include <cstdint>
#include <string_view>

namespace platform {

struct MmcssTask;
using MmcssHandle = MmcssTask*;

// AVRT_PRIORITY values.
inline constexpr int kAvrtPriorityVeryLow = -2;
inline constexpr int kAvrtPriorityNormal = 0;
inline constexpr int kAvrtPriorityCritical = 2;

// Where a registration puts a thread at normal relative priority: below the time-critical
// workers (platform/thread_priority.h) and the kernel's own real-time threads.
inline constexpr int kMmcssFifoPriority = 10;
inline constexpr int kMmcssNiceValue = -10;

// AvSetMmThreadCharacteristicsW for the calling thread: null on failure (error receives the
// code). taskIndex: 0 on the first call, receives the task's index.
MmcssHandle avSetMmThreadCharacteristics(std::string_view task, uint32_t* taskIndex, uint32_t* error);
// AvSetMmThreadPriority (priority: kAvrtPriority*) / AvRevertMmThreadCharacteristics: false on
// failure. A failed revert leaves the registration in place.
bool avSetMmThreadPriority(MmcssHandle handle, int priority, uint32_t* error);
bool avRevertMmThreadCharacteristics(MmcssHandle handle, uint32_t* error);

// Registrations not yet reverted, process-wide.
int mmcssActiveRegistrations();

struct MmcssFaults
{
    uint32_t registerError = 0;
    uint32_t priorityError = 0;
    uint32_t revertError = 0;
    // The system refuses real-time scheduling with this code, so the nice value is tried.
    uint32_t realtimeError = 0;
};
// Test hook: the calls fail with these codes (0: succeed). Process-wide.
void setMmcssFaultsForTesting(const MmcssFaults& faults);

} // namespace platform
