/*
 * Chooses a logical processor for a worker, either by a fixed index or from a plan over the ranked
 * cores. The plan picks a core for each slot in turn, then a processor on it that the earlier
 * slots have not taken. It shares a processor when nothing else is left. Cores without usable
 * processors are dropped first, and an empty result means no pinning.
 */
#include "runtime/threads/cpu_plan.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace fp {
namespace {

// 64 for an empty mask, since counting the trailing zeros of 0 is undefined.
int lowestBit(uint64_t mask)
{
    return mask == 0 ? 64 : __builtin_ctzll(mask);
}

// Faster class first, then lower group, then lower first processor.
bool ranksBefore(const CoreInfo* a, const CoreInfo* b)
{
    if (a->efficiencyClass != b->efficiencyClass)
        return a->efficiencyClass > b->efficiencyClass;
    if (a->group != b->group)
        return a->group < b->group;
    return lowestBit(a->coreMask) < lowestBit(b->coreMask);
}

CpuChoice lowestUsable(const CoreInfo& core, std::initializer_list<const CpuChoice*> excluded = {})
{
    uint64_t mask = core.usableMask;
    for (const CpuChoice* choice : excluded) {
        // Masks are relative to their group, so equal bits in another group are different
        // processors.
        if (choice != nullptr && choice->group == core.group)
            mask &= ~choice->mask;
    }
    if (mask == 0)
        return {};
    return {uint64_t{1} << lowestBit(mask), core.group};
}

bool hasOtherThan(const CoreInfo& core, const CpuChoice& taken)
{
    return !lowestUsable(core, {&taken}).empty();
}

} // namespace

const CpuChoice& CpuPlan::forSlot(WorkerSlot slot) const
{
    switch (slot) {
    case WorkerSlot::GameInput:
        return first;
    case WorkerSlot::MathProcessor:
        return second;
    case WorkerSlot::DeviceDriver:
        break;
    }
    return third;
}

CpuPlan planRealtimeCpus(const std::vector<CoreInfo>& cores)
{
    // Points into cores, so the planning below compares cores by address.
    std::vector<const CoreInfo*> ranked;
    for (const CoreInfo& core : cores) {
        if (core.usableMask != 0)
            ranked.push_back(&core);
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranksBefore);
    if (ranked.empty())
        return {};

    auto bestExcept = [&](std::initializer_list<const CoreInfo*> excluded) -> const CoreInfo* {
        for (const CoreInfo* core : ranked) {
            if (std::find(excluded.begin(), excluded.end(), core) == excluded.end())
                return core;
        }
        return nullptr;
    };

    // Takes the second core when it is as fast as the first, which leaves the first one free.
    const CoreInfo* a = ranked[0];
    if (ranked.size() > 1 && ranked[1]->efficiencyClass == a->efficiencyClass)
        a = ranked[1];

    // The core of processor 0, or null when that core is not usable.
    const CoreInfo* z = nullptr;
    for (const CoreInfo* core : ranked) {
        if (core->group == 0 && (core->coreMask & 1u) != 0) {
            z = core;
            break;
        }
    }

    const CoreInfo* b = bestExcept({a});
    // Leaves processor 0's core if an equally fast one remains. With eight equal cores, the first
    // slot gets core 1, the second core 2 and the third core 3.
    if (b != nullptr && b == z) {
        const CoreInfo* equal = bestExcept({a, z});
        if (equal != nullptr && equal->efficiencyClass == b->efficiencyClass)
            b = equal;
    }
    if (b == nullptr)
        b = a;

    CpuPlan plan;
    plan.first = lowestUsable(*a);
    plan.second = lowestUsable(*b, {&plan.first});
    if (plan.second.empty())
        plan.second = lowestUsable(*b);

    // Prefers an untouched core, even a slower one, then processor 0's core, and then a free
    // sibling processor on b or a.
    const CoreInfo* c = bestExcept({a, b, z});
    if (c == nullptr)
        c = bestExcept({a, b});
    if (c == nullptr) {
        if (a == b || hasOtherThan(*b, plan.second))
            c = b;
        else if (hasOtherThan(*a, plan.first))
            c = a;
        else
            c = b;
    }
    // On a single core with two processors the first two slots use both, so nothing is left here
    // and the fallback shares the lowest one.
    plan.third = lowestUsable(*c, {c == a ? &plan.first : nullptr, c == b ? &plan.second : nullptr});
    if (plan.third.empty())
        plan.third = lowestUsable(*c);
    return plan;
}

CpuChoice pickCpuByIndex(const std::vector<CoreInfo>& cores, int index)
{
    if (index < 0)
        return {};
    std::vector<std::pair<uint16_t, int>> processors;
    for (const CoreInfo& core : cores) {
        for (int bit = 0; bit < 64; ++bit) {
            if ((core.usableMask >> bit) & 1u)
                processors.emplace_back(core.group, bit);
        }
    }
    if (processors.empty())
        return {};
    std::sort(processors.begin(), processors.end());
    // Wraps around: index 5 among four processors picks entry 1.
    const auto& [group, bit] = processors[static_cast<std::size_t>(index) % processors.size()];
    return {uint64_t{1} << bit, group};
}

CpuChoice chooseWorkerCpu(int cpuIndex, WorkerSlot slot, const platform::CpuTopologySource& source)
{
    const std::vector<CoreInfo> cores = readCpuTopology(source);
    if (cpuIndex >= 0)
        return pickCpuByIndex(cores, cpuIndex);
    return planRealtimeCpus(cores).forSlot(slot);
}

} // namespace fp
