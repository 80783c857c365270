/*
 * Checks how the three worker threads are assigned to processors, from reading the machine's cores
 * to the final choice. Reading yields a list of cores, each with its full mask and the part the
 * process may use; the planner then picks a processor for each worker, or a configured index picks
 * one directly. A fake topology supplies the masks and core records, so the rules can be tested
 * apart from the hardware. The last test runs the reading and planning on the real machine.
 */
#include "runtime/threads/cpu_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_cpu_topology.h"

namespace {

using fp::CoreInfo;
using fp::CpuChoice;

// The mask is entered twice, as the core's processors and as the usable ones, so a core is fully
// usable unless narrowed() cuts it down.
CoreInfo core(std::initializer_list<int> processors, uint8_t efficiencyClass = 0, uint16_t group = 0)
{
    const uint64_t mask = bits(processors);
    return {mask, group, mask, efficiencyClass};
}

// Works on a copy and changes the usable part alone; the core's full mask stays. An empty list
// makes a core that exists but cannot be used.
CoreInfo narrowed(CoreInfo c, std::initializer_list<int> usable)
{
    c.usableMask = bits(usable);
    return c;
}

CpuChoice cpu(int processor, uint16_t group = 0)
{
    return {uint64_t{1} << processor, group};
}

std::string describe(const CpuChoice& c)
{
    // The check must come first, because __builtin_ctzll is undefined for zero.
    if (c.empty())
        return "none";
    return std::to_string(c.group) + ":" + std::to_string(__builtin_ctzll(c.mask));
}

struct PlanCase
{
    const char* name;
    std::vector<CoreInfo> cores;
    // A choice left as {} is empty and means that the worker is not pinned.
    CpuChoice first, second, third;
};

TEST(CpuPlan, FollowsEveryRuleAndTieBreak)
{
    // The first worker skips the lowest core of the fastest class if that class has another: with
    // fast cores 4 to 7 it gets 5. The others take the remaining cores by class, then group, then
    // processor, so they get 4 and 6. Processor 0 of group 0 goes to the end of its class: in the
    // row with two groups it loses to 1:0 and 1:1, but it still comes before a slower core.
    const std::vector<PlanCase> cases = {
        {"eight cores of one class leave the first core free",
         {core({0}), core({1}), core({2}), core({3}), core({4}), core({5}), core({6}), core({7})},
         cpu(1), cpu(2), cpu(3)},
        {"the fast class comes first, its first core last",
         {core({0}), core({1}), core({2}), core({3}), core({4}, 1), core({5}, 1), core({6}, 1), core({7}, 1)},
         cpu(5), cpu(4), cpu(6)},
        {"two logical processors per core: one worker per core",
         {core({0, 1}), core({2, 3}), core({4, 5}), core({6, 7})},
         cpu(2), cpu(4), cpu(6)},
        {"a single usable processor serves all three", {core({0})}, cpu(0), cpu(0), cpu(0)},
        {"two single-processor cores", {core({0}), core({1})}, cpu(1), cpu(0), cpu(0)},
        {"one core with two processors", {core({0, 1})}, cpu(0), cpu(1), cpu(0)},
        {"no core: nothing is pinned", {}, {}, {}, {}},
        {"cores without a usable processor take no part",
         {core({0}), narrowed(core({1}), {}), core({2}), core({3})},
         cpu(2), cpu(3), cpu(0)},
        {"lower group first, processor 0 of group 0 avoided",
         {core({1}, 0, 1), core({0}, 0, 1), core({1}), core({0})},
         cpu(1), cpu(0, 1), cpu(1, 1)},
        {"processor 0 is used before a slower core",
         {core({2}, 0), core({1}, 1), core({0}, 1)},
         cpu(1), cpu(0), cpu(2)},
        {"a lone fastest core is taken, processor 0 avoided among the rest",
         {core({0}), core({1}), core({2}), core({3}), core({4}, 1)},
         cpu(4), cpu(1), cpu(2)},
        {"third falls back to the first worker's core when it has room",
         {core({0}), core({1, 2})},
         cpu(1), cpu(0), cpu(2)},
        {"third shares the second worker's core when it has room",
         {core({0, 1}), core({2})},
         cpu(2), cpu(0), cpu(1)},
        {"only the usable part of a core counts",
         {narrowed(core({0, 1}), {1})},
         cpu(1), cpu(1), cpu(1)},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // When cores run out, workers share one with a free processor: {0} and {1, 2} give 1, 0
        // and 2. Without a free processor they share that too, so a single processor serves all
        // three.
        const fp::CpuPlan plan = fp::planRealtimeCpus(c.cores);
        EXPECT_EQ(describe(plan.first), describe(c.first));
        EXPECT_EQ(describe(plan.second), describe(c.second));
        EXPECT_EQ(describe(plan.third), describe(c.third));
    }
}

TEST(CpuPlan, SlotsMapToTheWorkers)
{
    // Three different processors, so that two swapped slots would show.
    const fp::CpuPlan plan{cpu(1), cpu(2), cpu(3)};
    EXPECT_EQ(plan.forSlot(fp::WorkerSlot::GameInput), cpu(1));
    EXPECT_EQ(plan.forSlot(fp::WorkerSlot::MathProcessor), cpu(2));
    EXPECT_EQ(plan.forSlot(fp::WorkerSlot::DeviceDriver), cpu(3));
}

TEST(CpuPlan, PickByIndexCountsInGroupThenProcessorOrderAndWraps)
{
    // The list is out of order on purpose. Sorting by group and processor gives six entries, and
    // index 9 wraps to 9 - 6 = 3, which is 0:5. The higher class of processor 5 does not move it
    // forward.
    const std::vector<CoreInfo> cores = {core({0}, 0, 1), core({5}, 1), core({2, 3}), core({4}, 0, 1), core({1})};
    EXPECT_EQ(describe(fp::pickCpuByIndex(cores, 9)), "0:5"); // fourth of 0:1 0:2 0:3 0:5 1:0 1:4
    EXPECT_EQ(describe(fp::pickCpuByIndex(cores, 0)), "0:1");
    EXPECT_EQ(describe(fp::pickCpuByIndex(cores, 5)), "1:4");
    EXPECT_TRUE(fp::pickCpuByIndex(cores, -1).empty());
    EXPECT_TRUE(fp::pickCpuByIndex({}, 0).empty());
    // With no usable processor there is no count to wrap by, so the choice is empty.
    EXPECT_TRUE(fp::pickCpuByIndex({narrowed(core({0, 1}), {})}, 0).empty());
}

TEST(CpuPlan, WorkerChoiceUsesIndexOrPlan)
{
    FakeCpuTopology machine;
    for (int p = 0; p < 8; ++p)
        machine.cores->push_back({{{bits({p}), 0}}, 0});
    EXPECT_EQ(fp::chooseWorkerCpu(-1, fp::WorkerSlot::GameInput, machine), cpu(1));
    EXPECT_EQ(fp::chooseWorkerCpu(-1, fp::WorkerSlot::MathProcessor, machine), cpu(2));
    EXPECT_EQ(fp::chooseWorkerCpu(-1, fp::WorkerSlot::DeviceDriver, machine), cpu(3));
    // An index of zero or more overrides the plan: 10 wraps over eight processors to 2, where the
    // plan would give this slot 3.
    EXPECT_EQ(fp::chooseWorkerCpu(10, fp::WorkerSlot::DeviceDriver, machine), cpu(2));
}

// --- reading the topology ---

TEST(CpuTopology, NarrowsCoresToWhatTheProcessMayUse)
{
    FakeCpuTopology machine;
    machine.thread = platform::GroupAffinity{bits({0, 1, 2, 3}), 0};
    machine.groups = {0, 1};
    machine.processMask = bits({1, 2, 3});
    machine.cpuSets = {{bits({0, 2, 3}), 0}, {bits({1}), 1}};
    machine.cores = std::vector<platform::ProcessorCoreRecord>{
        {{{bits({0, 1}), 0}}, 1},          // process mask and CPU set leave nothing
        {{{bits({2, 3}), 0}}, 1},          // fully usable
        {{{bits({0, 1}), 1}}, 0},          // other group: only the CPU set narrows
        {{{bits({0}), 2}}, 0},             // not a process group
        {{{bits({4}), 0}, {bits({0}), 1}}, 0}, // malformed: two group masks, left out
    };
    // Unusable cores stay in the list with a usable mask of 0; the malformed record alone is
    // missing. For the first core, {0, 1} cut by the process mask leaves 1, and the CPU set
    // without 1 leaves nothing.
    const std::vector<CoreInfo> expected = {
        {bits({0, 1}), 0, 0, 1},
        {bits({2, 3}), 0, bits({2, 3}), 1},
        {bits({0, 1}), 1, bits({1}), 0},
        {bits({0}), 2, 0, 0},
    };
    EXPECT_EQ(fp::readCpuTopology(machine), expected);
}

TEST(CpuTopology, GroupNotInTheCpuSetIsUnusable)
{
    FakeCpuTopology machine;
    machine.groups = {0, 1};
    // Group 1 belongs to the process, but the CPU sets name group 0 alone, so the core in group 1
    // has nothing usable.
    machine.cpuSets = {{bits({0}), 0}};
    machine.cores = std::vector<platform::ProcessorCoreRecord>{{{{bits({0}), 1}}, 0}};
    ASSERT_EQ(fp::readCpuTopology(machine).size(), 1u);
    EXPECT_EQ(fp::readCpuTopology(machine)[0].usableMask, 0u);
}

TEST(CpuTopology, ThreadMaskStandsInForAMissingProcessMaskOnlyWithOneGroup)
{
    FakeCpuTopology machine;
    machine.thread = platform::GroupAffinity{bits({1}), 0};
    machine.cores = std::vector<platform::ProcessorCoreRecord>{{{{bits({0, 1}), 0}}, 0}};

    machine.groups = {}; // unknown: the thread's group alone
    EXPECT_EQ(fp::readCpuTopology(machine)[0].usableMask, bits({1}));

    // With two groups the thread's mask says too little about the process, so it no longer narrows
    // the core and processor 0 becomes usable too.
    machine.groups = {0, 1};
    EXPECT_EQ(fp::readCpuTopology(machine)[0].usableMask, bits({0, 1}));
}

TEST(CpuTopology, WithoutCoreInformationTheThreadIsOnePseudoCore)
{
    FakeCpuTopology machine;
    machine.thread = platform::GroupAffinity{bits({2, 3, 4}), 0};
    machine.processMask = bits({3, 4, 5});
    machine.cores = std::nullopt;
    // The thread's mask becomes the core and the process mask narrows it: {2, 3, 4} and {3, 4, 5}
    // share 3 and 4.
    const std::vector<CoreInfo> expected = {{bits({2, 3, 4}), 0, bits({3, 4}), 0}};
    EXPECT_EQ(fp::readCpuTopology(machine), expected);

    machine.cores = std::vector<platform::ProcessorCoreRecord>{}; // no core found
    EXPECT_EQ(fp::readCpuTopology(machine), expected);

    machine.cpuSets = {{bits({7}), 0}}; // nothing usable left
    // Unlike a real core, a pseudo core without a usable processor is left out altogether.
    EXPECT_TRUE(fp::readCpuTopology(machine).empty());
}

TEST(CpuTopology, UnknownThreadAffinityGivesNoCores)
{
    FakeCpuTopology machine;
    machine.thread = std::nullopt;
    // A valid core record is present, so the empty result comes from the unknown thread affinity
    // alone. The planner must accept that empty list.
    machine.cores = std::vector<platform::ProcessorCoreRecord>{{{{bits({0}), 0}}, 0}};
    EXPECT_TRUE(fp::readCpuTopology(machine).empty());
    EXPECT_EQ(fp::planRealtimeCpus(fp::readCpuTopology(machine)).second, CpuChoice{});
}

TEST(CpuTopology, ThisMachineYieldsAUsablePlan)
{
    const std::vector<CoreInfo> cores = fp::readCpuTopology();
    ASSERT_FALSE(cores.empty());
    const fp::CpuPlan plan = fp::planRealtimeCpus(cores);
    // The choices may coincide on a small machine, so the test asks just for one processor each,
    // usable and in the right group.
    for (const CpuChoice& choice : {plan.first, plan.second, plan.third}) {
        EXPECT_EQ(__builtin_popcountll(choice.mask), 1);
        const bool usable = std::any_of(cores.begin(), cores.end(), [&](const CoreInfo& c) {
            return c.group == choice.group && (c.usableMask & choice.mask) != 0;
        });
        EXPECT_TRUE(usable) << describe(choice);
    }
}

} // namespace
