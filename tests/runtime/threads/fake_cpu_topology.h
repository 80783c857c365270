/*
 * Each override returns a copy of its field, so a test shapes the machine by assigning fields, and
 * nothing is computed or checked for agreement between them.
 */
#pragma once

// A synthetic machine for the CPU planner: every answer of the topology source is a field.

#include <optional>
#include <vector>

#include "platform/cpu_topology.h"

struct FakeCpuTopology final : platform::CpuTopologySource
{
    std::optional<platform::GroupAffinity> thread = platform::GroupAffinity{0xFF, 0};
    std::vector<uint16_t> groups{0};
    uint64_t processMask = 0;
    std::vector<platform::GroupAffinity> cpuSets;
    std::optional<std::vector<platform::ProcessorCoreRecord>> cores = std::vector<platform::ProcessorCoreRecord>{};

    std::optional<platform::GroupAffinity> threadGroupAffinity() const override { return thread; }
    std::vector<uint16_t> processGroups() const override { return groups; }
    uint64_t processAffinityMask() const override { return processMask; }
    std::vector<platform::GroupAffinity> defaultCpuSetMasks() const override { return cpuSets; }
    std::optional<std::vector<platform::ProcessorCoreRecord>> processorCores() const override { return cores; }
};

// Each number sets its own bit, so {0, 2} gives 5 and a duplicate changes nothing. Numbers must
// stay within 0 to 63, because a shift by any other count is undefined for a 64-bit value.
inline uint64_t bits(std::initializer_list<int> processors)
{
    uint64_t mask = 0;
    for (int p : processors)
        mask |= uint64_t{1} << p;
    return mask;
}
