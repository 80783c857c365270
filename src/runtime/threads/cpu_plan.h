#pragma once

// Which logical processor each real-time worker is pinned to. Each gets its own processor where
// the machine has enough cores, from the fastest efficiency class, leaving the first core of that
// class and the core of processor 0 (where the system does much of its own work) to others when
// an equal core exists.

#include <cstdint>
#include <vector>

#include "runtime/threads/cpu_topology.h"

namespace fp {

struct CpuChoice
{
    uint64_t mask = 0; // a single processor, or 0 for no choice (the thread is not pinned)
    uint16_t group = 0;

    bool empty() const { return mask == 0; }
    friend bool operator==(const CpuChoice&, const CpuChoice&) = default;
};

// The workers in the order the plan serves them.
enum class WorkerSlot : uint8_t { GameInput = 0, MathProcessor = 1, DeviceDriver = 2 };

struct CpuPlan
{
    CpuChoice first;  // game-input worker
    CpuChoice second; // math processor
    CpuChoice third;  // device-driver worker

    const CpuChoice& forSlot(WorkerSlot slot) const;
};

CpuPlan planRealtimeCpus(const std::vector<CoreInfo>& cores);

// Every usable processor in (group, processor) order; index wraps around the list. A negative
// index or no usable processor gives no choice.
CpuChoice pickCpuByIndex(const std::vector<CoreInfo>& cores, int index);

// A worker start's choice: cpuIndex >= 0 picks that processor, a negative index takes the
// worker's slot of the automatic plan.
CpuChoice chooseWorkerCpu(int cpuIndex, WorkerSlot slot,
                          const platform::CpuTopologySource& source = platform::systemCpuTopology());

} // namespace fp
