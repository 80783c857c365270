#include "platform/mmcss.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

int lowestProcessor(const platform::ThreadAffinity& affinity, uint16_t& group)
{
    for (int g = 0; g < platform::kMaxProcessorGroups; ++g) {
        if (affinity.groupMasks[g] != 0) {
            group = static_cast<uint16_t>(g);
            return __builtin_ctzll(affinity.groupMasks[g]);
        }
    }
    return -1;
}

TEST(ThreadAffinity, PinsOneGroupAndRestoresTheWholeAffinity)
{
    std::thread([] {
        platform::ThreadAffinity before;
        ASSERT_EQ(platform::getCurrentThreadAffinity(before), 0u);
        uint16_t group = 0;
        const int processor = lowestProcessor(before, group);
        ASSERT_GE(processor, 0);

        platform::ThreadAffinity previous;
        ASSERT_EQ(platform::setCurrentThreadGroupAffinity({uint64_t{1} << processor, group}, &previous), 0u);
        EXPECT_EQ(previous, before);
        platform::ThreadAffinity pinned;
        ASSERT_EQ(platform::getCurrentThreadAffinity(pinned), 0u);
        platform::ThreadAffinity expected;
        expected.groupMasks[group] = uint64_t{1} << processor;
        EXPECT_EQ(pinned, expected);

        ASSERT_EQ(platform::setCurrentThreadAffinity(previous), 0u);
        platform::ThreadAffinity after;
        ASSERT_EQ(platform::getCurrentThreadAffinity(after), 0u);
        EXPECT_EQ(after, before);
    }).join();
}

TEST(ThreadAffinity, RefusesProcessorsThatDoNotExist)
{
    std::thread([] {
        platform::ThreadAffinity before;
        ASSERT_EQ(platform::getCurrentThreadAffinity(before), 0u);
        platform::ThreadAffinity previous;
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({uint64_t{1} << 63, 15}, &previous), uint32_t{EINVAL});
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({0, 0}, nullptr), uint32_t{EINVAL});
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({1, 16}, nullptr), uint32_t{EINVAL});
        platform::ThreadAffinity after;
        ASSERT_EQ(platform::getCurrentThreadAffinity(after), 0u);
        EXPECT_EQ(after, before);
    }).join();
}

TEST(ThreadPriority, RaisesOrReportsWhyNotAndRoundTrips)
{
    std::thread([] {
        uint32_t error = 0;
        const int32_t before = platform::getCurrentThreadPriority(&error);
        ASSERT_EQ(error, 0u);
        EXPECT_EQ(before, platform::kThreadPriorityNormal);
        const uint32_t raised = platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
        if (raised == 0)
            EXPECT_EQ(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityTimeCritical);
        else
            EXPECT_EQ(raised, uint32_t{EPERM}); // no CAP_SYS_NICE
        EXPECT_EQ(platform::setCurrentThreadPriority(before), 0u);
        EXPECT_EQ(platform::getCurrentThreadPriority(&error), before);
        EXPECT_EQ(platform::setCurrentThreadPriority(platform::kThreadPriorityError), uint32_t{EINVAL});
    }).join();
}

TEST(ThreadPriority, InjectedFaultsAreReported)
{
    platform::setThreadPriorityFaultsForTesting(11, 12);
    uint32_t error = 0;
    EXPECT_EQ(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityError);
    EXPECT_EQ(error, 11u);
    EXPECT_EQ(platform::setCurrentThreadPriority(platform::kThreadPriorityNormal), 12u);
    platform::setThreadPriorityFaultsForTesting(0, 0);
    EXPECT_NE(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityError);
}

TEST(Mmcss, RegistersWithoutEffectAndFailsOnRequest)
{
    const int active = platform::mmcssActiveRegistrations();
    uint32_t taskIndex = 0;
    uint32_t error = 0;
    platform::MmcssHandle handle = platform::avSetMmThreadCharacteristics("Games", &taskIndex, &error);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(taskIndex, 0u);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), active + 1);
    EXPECT_TRUE(platform::avSetMmThreadPriority(handle, platform::kAvrtPriorityCritical, &error));
    EXPECT_TRUE(platform::avRevertMmThreadCharacteristics(handle, &error));
    EXPECT_EQ(platform::mmcssActiveRegistrations(), active);

    EXPECT_EQ(platform::avSetMmThreadCharacteristics("", &taskIndex, &error), nullptr);
    EXPECT_FALSE(platform::avRevertMmThreadCharacteristics(nullptr, &error));

    platform::setMmcssFaultsForTesting({5, 6, 7});
    EXPECT_EQ(platform::avSetMmThreadCharacteristics("Games", &taskIndex, &error), nullptr);
    EXPECT_EQ(error, 5u);
    platform::setMmcssFaultsForTesting({});
}

} // namespace
