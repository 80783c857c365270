#pragma once

// The processor cores the process may use, as the CPU planner sees them.

#include <cstdint>
#include <vector>

#include "platform/cpu_topology.h"

namespace fp {

struct CoreInfo
{
    uint64_t coreMask = 0;   // the core's logical processors in its group
    uint16_t group = 0;
    uint64_t usableMask = 0; // those the process may use
    uint8_t efficiencyClass = 0; // higher is faster

    friend bool operator==(const CoreInfo&, const CoreInfo&) = default;
};

// Reads the cores from source, narrowed to the process's groups, its affinity mask and its
// default CPU set. When the system describes no core, the calling thread's affinity stands in
// as one pseudo-core; an empty list means nothing is usable.
std::vector<CoreInfo> readCpuTopology(const platform::CpuTopologySource& source = platform::systemCpuTopology());

} // namespace fp
