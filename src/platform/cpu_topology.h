#pragma once

// Where the processor topology comes from: the answers of the Windows topology calls
// (GetThreadGroupAffinity, GetProcessGroupAffinity, GetProcessAffinityMask,
// GetProcessDefaultCpuSetMasks, GetLogicalProcessorInformationEx) as one interface, so the
// CPU planner can be fed a synthetic machine in tests.
//
// On Linux: cores from sysfs (siblings of each logical processor), the efficiency class from
// cpu_capacity, else cpuinfo_max_freq, else all equal; the affinity of the process (its main
// thread) stands in for its processor groups, its affinity mask and its default CPU set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_affinity.h"

namespace platform {

struct ProcessorCoreRecord
{
    std::vector<GroupAffinity> groupMasks; // a well-formed core has exactly one
    uint8_t efficiencyClass = 0;           // higher is faster
};

class CpuTopologySource
{
public:
    virtual ~CpuTopologySource() = default;

    // The calling thread's group and its mask in that group; nullopt when unknown.
    virtual std::optional<GroupAffinity> threadGroupAffinity() const = 0;
    // Groups the process may run in; empty when unknown.
    virtual std::vector<uint16_t> processGroups() const = 0;
    // The process's mask in the calling thread's group; 0 when unknown.
    virtual uint64_t processAffinityMask() const = 0;
    // The process's default CPU set, one mask per group; empty when the system has none.
    virtual std::vector<GroupAffinity> defaultCpuSetMasks() const = 0;
    // Every processor core; nullopt when the system's answer is missing or malformed.
    virtual std::optional<std::vector<ProcessorCoreRecord>> processorCores() const = 0;
};

class SysfsCpuTopology final : public CpuTopologySource
{
public:
    // cpuRoot: the folder holding "online" and the cpuN folders.
    explicit SysfsCpuTopology(std::string cpuRoot = "/sys/devices/system/cpu");

    std::optional<GroupAffinity> threadGroupAffinity() const override;
    std::vector<uint16_t> processGroups() const override;
    uint64_t processAffinityMask() const override;
    std::vector<GroupAffinity> defaultCpuSetMasks() const override;
    std::optional<std::vector<ProcessorCoreRecord>> processorCores() const override;

private:
    std::string cpuRoot_;
};

// Another source's processor cores, read once when made, beside that source's live answers for
// the calling thread and the process: workers started together plan on one reading of the cores,
// which may be taken ahead on another thread. The other source outlives it.
class CpuTopologySnapshot final : public CpuTopologySource
{
public:
    explicit CpuTopologySnapshot(const CpuTopologySource& live);

    std::optional<GroupAffinity> threadGroupAffinity() const override { return live_->threadGroupAffinity(); }
    std::vector<uint16_t> processGroups() const override { return live_->processGroups(); }
    uint64_t processAffinityMask() const override { return live_->processAffinityMask(); }
    std::vector<GroupAffinity> defaultCpuSetMasks() const override { return live_->defaultCpuSetMasks(); }
    std::optional<std::vector<ProcessorCoreRecord>> processorCores() const override { return cores_; }

private:
    const CpuTopologySource* live_;
    std::optional<std::vector<ProcessorCoreRecord>> cores_;
};

// The machine's own topology.
const CpuTopologySource& systemCpuTopology();

// Parses a sysfs processor list such as "0-3,8,10-11"; nullopt when malformed.
std::optional<std::vector<int>> parseCpuList(const std::string& text);

} // namespace platform
