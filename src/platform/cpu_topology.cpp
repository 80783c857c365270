/*
 * Answers topology questions from two places: affinity calls for the calling thread and the
 * process, and text files under cpuRoot_ for the cores. processorCores() reads the online list,
 * groups those processors into cores by their sibling lists, ranks the cores by speed and turns
 * processor numbers into group masks. The affinity methods share nonEmptyGroups(), so groups
 * without a processor drop out of their answers. SysfsCpuTopology caches nothing and reads again
 * on each call, while CpuTopologySnapshot keeps the cores it read when made.
 */
#include "platform/cpu_topology.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// One read: a sysfs attribute is at most a page and comes whole. Each worker's start reads a few
// dozen of them.
std::optional<std::string> readFirstLine(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[4096];
    ssize_t size = 0;
    // A signal may interrupt the read before data arrives; other errors end the loop and give
    // nullopt below.
    do {
        size = ::read(fd, buffer, sizeof buffer);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(size));
    // Without a newline, find() gives npos and substr() takes the whole text.
    return std::string(text.substr(0, text.find('\n')));
}

std::optional<uint64_t> readNumber(const std::string& path)
{
    const std::optional<std::string> line = readFirstLine(path);
    if (!line)
        return std::nullopt;
    uint64_t value = 0;
    const char* end = line->data() + line->size();
    const auto [ptr, ec] = std::from_chars(line->data(), end, value);
    // Parsing stops at the first character that is not a digit, so "1024 x" gives 1024. No leading
    // digit, or a number too large for 64 bits, gives nullopt.
    if (ec != std::errc() || ptr == line->data())
        return std::nullopt;
    return value;
}

// Ranks the distinct values ascending: the slowest cores get class 0.
std::vector<uint8_t> efficiencyClasses(const std::vector<uint64_t>& values)
{
    std::vector<uint64_t> distinct(values);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<uint8_t> classes;
    classes.reserve(values.size());
    for (uint64_t value : values) {
        // For 1024, 512, 1024 the distinct values are 512, 1024 and the classes become 1, 0, 1.
        // Ranks above 255 share class 255, as a plain cast would wrap them round to the slow end.
        const auto rank = std::lower_bound(distinct.begin(), distinct.end(), value) - distinct.begin();
        classes.push_back(static_cast<uint8_t>(std::min<std::ptrdiff_t>(rank, 255)));
    }
    return classes;
}

std::vector<GroupAffinity> nonEmptyGroups(const ThreadAffinity& affinity)
{
    std::vector<GroupAffinity> groups;
    for (int group = 0; group < kMaxProcessorGroups; ++group) {
        if (affinity.groupMasks[group] != 0)
            groups.push_back({affinity.groupMasks[group], static_cast<uint16_t>(group)});
    }
    return groups;
}

} // namespace

std::optional<std::vector<int>> parseCpuList(const std::string& text)
{
    std::vector<int> cpus;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (end > p && (end[-1] == '\n' || end[-1] == ' '))
        --end;
    if (p == end)
        return std::nullopt;
    while (p < end) {
        int first = 0;
        std::from_chars_result parsed = std::from_chars(p, end, first);
        if (parsed.ec != std::errc() || first < 0)
            return std::nullopt;
        const char* next = parsed.ptr;
        int last = first;
        if (next < end && *next == '-') {
            parsed = std::from_chars(next + 1, end, last);
            if (parsed.ec != std::errc() || last < first)
                return std::nullopt;
            next = parsed.ptr;
        }
        // Checked before the loop below, so a huge range is refused before it fills memory, and
        // the group computed from a processor number stays below kMaxProcessorGroups.
        if (last >= kMaxProcessorGroups * kProcessorsPerGroup)
            return std::nullopt;
        // "0-2,8" gives 0, 1, 2, 8. The order of the text and its duplicates are kept.
        for (int cpu = first; cpu <= last; ++cpu)
            cpus.push_back(cpu);
        if (next < end && *next != ',')
            return std::nullopt;
        p = next < end ? next + 1 : next;
    }
    return cpus;
}

SysfsCpuTopology::SysfsCpuTopology(std::string cpuRoot)
    : cpuRoot_(std::move(cpuRoot))
{
}

std::optional<GroupAffinity> SysfsCpuTopology::threadGroupAffinity() const
{
    ThreadAffinity affinity;
    if (getCurrentThreadAffinity(affinity) != 0)
        return std::nullopt;
    // A Windows thread lives in one group; a Linux thread is taken to live in its lowest one.
    const std::vector<GroupAffinity> groups = nonEmptyGroups(affinity);
    if (groups.empty())
        return std::nullopt;
    return groups.front();
}

std::vector<uint16_t> SysfsCpuTopology::processGroups() const
{
    ThreadAffinity affinity;
    std::vector<uint16_t> groups;
    if (getProcessAffinity(affinity) != 0)
        return groups;
    for (const GroupAffinity& group : nonEmptyGroups(affinity))
        groups.push_back(group.group);
    return groups;
}

uint64_t SysfsCpuTopology::processAffinityMask() const
{
    ThreadAffinity process;
    const std::optional<GroupAffinity> thread = threadGroupAffinity();
    if (!thread || getProcessAffinity(process) != 0)
        return 0;
    // The thread's group is an index that nonEmptyGroups() took from the same kind of mask array,
    // so it is in range here.
    return process.groupMasks[thread->group];
}

std::vector<GroupAffinity> SysfsCpuTopology::defaultCpuSetMasks() const
{
    ThreadAffinity process;
    if (getProcessAffinity(process) != 0)
        return {};
    return nonEmptyGroups(process);
}

std::optional<std::vector<ProcessorCoreRecord>> SysfsCpuTopology::processorCores() const
{
    const std::optional<std::string> onlineText = readFirstLine(cpuRoot_ + "/online");
    if (!onlineText)
        return std::nullopt;
    const std::optional<std::vector<int>> online = parseCpuList(*onlineText);
    if (!online)
        return std::nullopt;

    // Each core once, keyed by its lowest logical processor.
    std::map<int, std::vector<int>> cores;
    // Processors already placed in a core. With 0-3 online and 0 and 2 as siblings, handling 0
    // also settles 2, and the loop skips it later.
    std::set<int> seen;
    for (int cpu : *online) {
        if (seen.count(cpu) != 0)
            continue;
        const std::string topology = cpuRoot_ + "/cpu" + std::to_string(cpu) + "/topology/";
        std::optional<std::string> siblingsText = readFirstLine(topology + "core_cpus_list");
        if (!siblingsText)
            siblingsText = readFirstLine(topology + "thread_siblings_list");
        // When neither sibling file can be read, the processor counts as a core of its own.
        std::vector<int> siblings{cpu};
        if (siblingsText) {
            const std::optional<std::vector<int>> parsed = parseCpuList(*siblingsText);
            // A sibling list that leaves out its own processor contradicts itself, so the whole
            // answer is given up rather than built on wrong cores.
            if (!parsed || std::find(parsed->begin(), parsed->end(), cpu) == parsed->end())
                return std::nullopt;
            siblings.clear();
            for (int sibling : *parsed) {
                // Offline siblings are left out. The processor itself is online and in the list,
                // so siblings is not empty and front() below is valid.
                if (std::find(online->begin(), online->end(), sibling) != online->end())
                    siblings.push_back(sibling);
            }
        }
        for (int sibling : siblings)
            seen.insert(sibling);
        cores.emplace(siblings.front(), siblings);
    }
    if (cores.empty())
        return std::nullopt;

    // Speed of each core from its first processor; a source counts only when every core has it,
    // and the frequency is read only when the capacity does not count.
    const auto speeds = [&](const char* file) {
        // A core without a readable value adds nothing, which leaves the result shorter than
        // cores; the size comparisons below detect that. Values follow the map's order, which the
        // record loop repeats, so classes[index] belongs to the same core.
        std::vector<uint64_t> values;
        for (const auto& [first, siblings] : cores) {
            if (const std::optional<uint64_t> value = readNumber(cpuRoot_ + "/cpu" + std::to_string(first) + file))
                values.push_back(*value);
        }
        return values;
    };
    // All cores stay in class 0 when neither source covers them all.
    std::vector<uint8_t> classes(cores.size(), 0);
    if (const std::vector<uint64_t> capacity = speeds("/cpu_capacity"); capacity.size() == cores.size()) {
        classes = efficiencyClasses(capacity);
    } else if (const std::vector<uint64_t> maxFrequency = speeds("/cpufreq/cpuinfo_max_freq");
               maxFrequency.size() == cores.size()) {
        classes = efficiencyClasses(maxFrequency);
    }

    std::vector<ProcessorCoreRecord> records;
    std::size_t index = 0;
    for (const auto& [first, siblings] : cores) {
        ProcessorCoreRecord record;
        record.efficiencyClass = classes[index++];
        for (int cpu : siblings) {
            // With 64 processors per group, processor 70 lands in group 1 as bit 6.
            const auto group = static_cast<uint16_t>(cpu / kProcessorsPerGroup);
            const uint64_t bit = uint64_t{1} << (cpu % kProcessorsPerGroup);
            auto it = std::find_if(record.groupMasks.begin(), record.groupMasks.end(),
                                   [&](const GroupAffinity& g) { return g.group == group; });
            // Siblings from different groups give the record one mask per group; they are passed
            // on as they are, for the caller to judge.
            if (it == record.groupMasks.end())
                record.groupMasks.push_back({bit, group});
            else
                it->mask |= bit;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The cores are read on the thread that constructs the snapshot. A failed reading is kept as
// nullopt and not tried again.
CpuTopologySnapshot::CpuTopologySnapshot(const CpuTopologySource& live)
    : live_(&live)
    , cores_(live.processorCores())
{
}

const CpuTopologySource& systemCpuTopology()
{
    // Built on the first call; the language makes that initialization happen once even when
    // several threads arrive together.
    static const SysfsCpuTopology source;
    return source;
}

} // namespace platform
