#pragma once

// Stand-in for the Multimedia Class Scheduler Service (avrt): registering a thread with a task
// such as "Games" or "Pro Audio". Linux has no such service, so registration succeeds without
// effect; tests inject failures to drive the callers' error paths.

#include <cstdint>
#include <string_view>

namespace platform {

struct MmcssTask;
using MmcssHandle = MmcssTask*;

inline constexpr int kAvrtPriorityCritical = 2;

// AvSetMmThreadCharacteristicsW: null on failure (error receives the code). taskIndex: 0 on the
// first call, receives the task's index.
MmcssHandle avSetMmThreadCharacteristics(std::string_view task, uint32_t* taskIndex, uint32_t* error);
// AvSetMmThreadPriority / AvRevertMmThreadCharacteristics: false on failure.
bool avSetMmThreadPriority(MmcssHandle handle, int priority, uint32_t* error);
bool avRevertMmThreadCharacteristics(MmcssHandle handle, uint32_t* error);

// Registrations not yet reverted, process-wide.
int mmcssActiveRegistrations();

struct MmcssFaults
{
    uint32_t registerError = 0;
    uint32_t priorityError = 0;
    uint32_t revertError = 0;
};
// Test hook: the calls fail with these codes (0: succeed). Process-wide.
void setMmcssFaultsForTesting(const MmcssFaults& faults);

} // namespace platform
