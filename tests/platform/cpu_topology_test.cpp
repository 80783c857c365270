/*
 * Checks how a list of processor numbers is parsed, how a sysfs folder becomes core records with a
 * group, a mask and an efficiency class, and what a snapshot of a topology source keeps. The sysfs
 * tests write small files through FakeSysfs, let SysfsCpuTopology read them and compare the
 * records by way of summary(). The snapshot test uses ChangingTopology, whose answers the test
 * alters between questions. The last test asks the running machine, so it can check only that the
 * answers agree with one another.
 */
#include "platform/cpu_topology.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace {

// No value in expected means the text must be refused, which is not the same as an empty list.
struct ListCase
{
    const char* text;
    std::optional<std::vector<int>> expected;
};

TEST(CpuList, ParsesRangesAndRejectsMalformedText)
{
    // A range includes both ends, so "0-1,4,6-7" gives 0, 1, 4, 6, 7, and one line end is accepted
    // because sysfs files end with it. "1024" is well formed but refused: processor numbers have
    // an upper bound.
    const std::vector<ListCase> cases = {
        {"0", std::vector<int>{0}},
        {"0-3\n", std::vector<int>{0, 1, 2, 3}},
        {"0-1,4,6-7", std::vector<int>{0, 1, 4, 6, 7}},
        {"", std::nullopt},
        {"3-1", std::nullopt},
        {"0,,1", std::nullopt},
        {"a", std::nullopt},
        {"0-", std::nullopt},
        {"1024", std::nullopt},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parseCpuList(c.text), c.expected);
    }
}

// A sysfs cpu folder in a temporary directory.
class FakeSysfs
{
public:
    // Ends the content with a line end, as the kernel does. Writing the same name again replaces
    // the earlier content.
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = dir_.filePath(relative);
        // QFile::open creates no folders, so the path down to the file has to exist first.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content + "\n");
    }
    // Empty siblings or a null speedFile leave that file out, which is how a test plays a kernel
    // that lacks it. The speed file's name is relative to the processor's folder and may itself
    // contain a folder.
    void cpu(int n, const QByteArray& siblings, const char* speedFile = nullptr, int speed = 0)
    {
        const QString folder = QStringLiteral("cpu%1/").arg(n);
        if (!siblings.isEmpty())
            write(folder + "topology/core_cpus_list", siblings);
        if (speedFile != nullptr)
            write(folder + speedFile, QByteArray::number(speed));
    }
    // Builds a new reader for each call, so it sees the files written up to that moment.
    std::optional<std::vector<platform::ProcessorCoreRecord>> cores() const
    {
        return platform::SysfsCpuTopology(dir_.path().toStdString()).processorCores();
    }

private:
    QTemporaryDir dir_;
};

// group:mask per core, with its class.
std::map<std::pair<uint16_t, uint64_t>, int> summary(const std::vector<platform::ProcessorCoreRecord>& cores)
{
    // Keyed by group and mask, so the order in which the records arrive does not matter to a test.
    std::map<std::pair<uint16_t, uint64_t>, int> out;
    for (const auto& core : cores) {
        EXPECT_EQ(core.groupMasks.size(), 1u);
        out[{core.groupMasks.front().group, core.groupMasks.front().mask}] = core.efficiencyClass;
    }
    return out;
}

TEST(SysfsCpuTopology, CapacityRanksHybridCores)
{
    FakeSysfs sysfs;
    sysfs.write("online", "0-3");
    // Processors 0 and 1 name each other as siblings, so they form one core with the mask 0b11 and
    // not two.
    sysfs.cpu(0, "0-1", "cpu_capacity", 1024);
    sysfs.cpu(1, "0-1", "cpu_capacity", 1024);
    sysfs.cpu(2, "2", "cpu_capacity", 400);
    sysfs.cpu(3, "3", "cpu_capacity", 400);
    sysfs.write("cpu2/cpufreq/cpuinfo_max_freq", "9999999"); // capacity wins over frequency
    const auto cores = sysfs.cores();
    ASSERT_TRUE(cores);
    // The class is a rank among the speeds found, not the speed itself: 400 becomes 0 and 1024
    // becomes 1.
    const std::map<std::pair<uint16_t, uint64_t>, int> expected = {{{0, 0b11}, 1}, {{0, 0b100}, 0}, {{0, 0b1000}, 0}};
    EXPECT_EQ(summary(*cores), expected);
}

TEST(SysfsCpuTopology, MaximumFrequencyRanksWhenCapacityIsMissing)
{
    FakeSysfs sysfs;
    sysfs.write("online", "0-2");
    sysfs.cpu(0, "0", "cpufreq/cpuinfo_max_freq", 3000000);
    sysfs.cpu(1, "1", "cpufreq/cpuinfo_max_freq", 4500000);
    sysfs.cpu(2, "2", "cpufreq/cpuinfo_max_freq", 5000000);
    sysfs.write("cpu1/cpu_capacity", "512"); // only one core has it: not used
    const auto cores = sysfs.cores();
    ASSERT_TRUE(cores);
    // Three different frequencies give three ranks, from 3000000 as class 0 to 5000000 as class 2.
    const std::map<std::pair<uint16_t, uint64_t>, int> expected = {{{0, 0b1}, 0}, {{0, 0b10}, 1}, {{0, 0b100}, 2}};
    EXPECT_EQ(summary(*cores), expected);
}

TEST(SysfsCpuTopology, WithoutSpeedInformationAllCoresAreEqual)
{
    FakeSysfs sysfs;
    sysfs.write("online", "0-1,64");
    // Processor 1 has no files at all; it joins the core through the list of processor 0.
    sysfs.write("cpu0/topology/thread_siblings_list", "0-1"); // the older file name
    sysfs.cpu(64, "64");
    const auto cores = sysfs.cores();
    ASSERT_TRUE(cores);
    // A group holds 64 processors, so number 64 is the first bit of group 1.
    const std::map<std::pair<uint16_t, uint64_t>, int> expected = {{{0, 0b11}, 0}, {{1, 0b1}, 0}};
    EXPECT_EQ(summary(*cores), expected);
}

TEST(SysfsCpuTopology, OfflineSiblingsAreLeftOut)
{
    FakeSysfs sysfs;
    // Processors 1 and 3 are named as siblings but are not online, so each core keeps a single
    // bit: 0b1 and 0b100.
    sysfs.write("online", "0,2");
    sysfs.cpu(0, "0-1");
    sysfs.cpu(2, "2-3");
    const auto cores = sysfs.cores();
    ASSERT_TRUE(cores);
    const std::map<std::pair<uint16_t, uint64_t>, int> expected = {{{0, 0b1}, 0}, {{0, 0b100}, 0}};
    EXPECT_EQ(summary(*cores), expected);
}

TEST(SysfsCpuTopology, MissingOrMalformedAnswersGiveNothing)
{
    FakeSysfs missing;
    EXPECT_FALSE(missing.cores());

    FakeSysfs badOnline;
    badOnline.write("online", "zero");
    EXPECT_FALSE(badOnline.cores());

    FakeSysfs badSiblings;
    badSiblings.write("online", "0-1");
    badSiblings.cpu(0, "1"); // a list that lacks the processor itself
    EXPECT_FALSE(badSiblings.cores());
}

// A machine whose answers change between questions, counting the readings of its cores.
class ChangingTopology final : public platform::CpuTopologySource
{
public:
    // This answer and the next three all come from the one field, so a single change to it must
    // show in each of them.
    std::optional<platform::GroupAffinity> threadGroupAffinity() const override { return thread; }
    std::vector<uint16_t> processGroups() const override { return {thread.group}; }
    uint64_t processAffinityMask() const override { return thread.mask; }
    std::vector<platform::GroupAffinity> defaultCpuSetMasks() const override { return {thread}; }
    std::optional<std::vector<platform::ProcessorCoreRecord>> processorCores() const override
    {
        // The method is const, so the counter has to be mutable.
        ++coreReadings;
        return cores;
    }

    // The mask comes first and the group second: processors 0 to 3 of group 0.
    platform::GroupAffinity thread{0b1111, 0};
    std::optional<std::vector<platform::ProcessorCoreRecord>> cores;
    mutable int coreReadings = 0;
};

TEST(CpuTopologySnapshot, KeepsTheCoresItReadAndAsksTheLiveSourceTheRest)
{
    ChangingTopology live;
    live.cores = std::vector<platform::ProcessorCoreRecord>{{{{0b0011, 0}}, 1}, {{{0b1100, 0}}, 0}};
    const platform::CpuTopologySnapshot snapshot(live);
    // The constructor has already read the cores, before anyone asked for them.
    EXPECT_EQ(live.coreReadings, 1);

    live.cores.reset(); // a processor went offline since
    live.thread = {0b0100, 0};
    // Asked three times while the live source has no cores to give, so the answers can come only
    // from the snapshot's copy; the count below confirms that the source was not read again.
    for (int question = 0; question < 3; ++question) {
        const auto cores = snapshot.processorCores();
        ASSERT_TRUE(cores);
        const std::map<std::pair<uint16_t, uint64_t>, int> expected = {{{0, 0b0011}, 1}, {{0, 0b1100}, 0}};
        EXPECT_EQ(summary(*cores), expected);
    }
    EXPECT_EQ(live.coreReadings, 1);
    EXPECT_EQ(snapshot.threadGroupAffinity()->mask, 0b0100u);
    EXPECT_EQ(snapshot.processAffinityMask(), 0b0100u);
    ASSERT_EQ(snapshot.defaultCpuSetMasks().size(), 1u);
    EXPECT_EQ(snapshot.defaultCpuSetMasks().front().mask, 0b0100u);

    EXPECT_FALSE(platform::CpuTopologySnapshot(live).processorCores()); // a new one reads afresh
    EXPECT_EQ(live.coreReadings, 2);
}

TEST(SysfsCpuTopology, ThisMachineDescribesTheCallingThread)
{
    const platform::CpuTopologySource& system = platform::systemCpuTopology();
    const std::optional<platform::GroupAffinity> thread = system.threadGroupAffinity();
    ASSERT_TRUE(thread);
    EXPECT_NE(thread->mask, 0u);
    const std::vector<uint16_t> groups = system.processGroups();
    EXPECT_NE(std::find(groups.begin(), groups.end(), thread->group), groups.end());
    // The masks need only overlap, because a thread may be bound to fewer processors than its
    // process.
    EXPECT_NE(system.processAffinityMask() & thread->mask, 0u);
}

} // namespace
