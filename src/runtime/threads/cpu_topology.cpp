/*
 * Builds the core list by intersecting each core's mask with what the process is allowed to use.
 * Cores with nothing usable stay in the list with an empty usableMask, so callers must check it.
 * Without the thread's own affinity there is no list at all.
 */
#include "runtime/threads/cpu_topology.h"

#include <algorithm>
#include <optional>

namespace fp {

std::vector<CoreInfo> readCpuTopology(const platform::CpuTopologySource& source)
{
    const std::optional<platform::GroupAffinity> thread = source.threadGroupAffinity();
    if (!thread)
        return {};

    std::vector<uint16_t> groups = source.processGroups();
    if (groups.empty())
        groups.push_back(thread->group);

    uint64_t processMask = source.processAffinityMask();
    // The thread's mask can stand in for a missing process mask only when there is a single group.
    if (processMask == 0 && groups.size() == 1)
        processMask = thread->mask;

    const std::vector<platform::GroupAffinity> cpuSets = source.defaultCpuSetMasks();

    auto usable = [&](uint64_t coreMask, uint16_t group) -> uint64_t {
        if (std::find(groups.begin(), groups.end(), group) == groups.end())
            return 0;
        uint64_t mask = coreMask;
        // The process mask describes the thread's group, so it does not narrow other groups.
        if (group == thread->group && processMask != 0)
            mask &= processMask;
        if (!cpuSets.empty()) {
            const auto listed = std::find_if(cpuSets.begin(), cpuSets.end(),
                                             [&](const platform::GroupAffinity& set) { return set.group == group; });
            // Once CPU sets are given, a group absent from them has no usable processor.
            mask &= listed == cpuSets.end() ? 0 : listed->mask;
        }
        return mask;
    };

    std::vector<CoreInfo> cores;
    if (const std::optional<std::vector<platform::ProcessorCoreRecord>> records = source.processorCores()) {
        for (const platform::ProcessorCoreRecord& record : *records) {
            // CoreInfo holds one group, so other records cannot be represented.
            if (record.groupMasks.size() != 1)
                continue;
            const platform::GroupAffinity& only = record.groupMasks.front();
            cores.push_back({only.mask, only.group, usable(only.mask, only.group), record.efficiencyClass});
        }
    }
    if (!cores.empty())
        return cores;

    const CoreInfo pseudo{thread->mask, thread->group, usable(thread->mask, thread->group), 0};
    if (pseudo.usableMask == 0)
        return {};
    return {pseudo};
}

} // namespace fp
