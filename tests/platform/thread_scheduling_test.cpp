/*
 * Pins threads to processors, changes their priority and registers them for multimedia scheduling,
 * then checks both the reported result and the state that the thread is left in. Work meant to
 * change a thread runs on a short-lived std::thread, so the test's own thread keeps its
 * scheduling. Injected faults and the nice limit reach beyond one thread, so a case that sets them
 * has to put them back. Expected values for registration start from the scheduling the process
 * began with, and cases that need a privilege or an ordinary start are skipped without it.
 */
#include "platform/mmcss.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <thread>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Takes the first group with a non-empty mask and returns the index of its lowest set bit. Masks
// {0, 0b1100} give group 1 and processor 2. With every mask empty it returns -1 and leaves group
// untouched; the zero check is also needed because __builtin_ctzll is undefined for 0.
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
    // A failed ASSERT inside the lambda returns from the lambda only, so the thread still ends and
    // is joined.
    std::thread([] {
        platform::ThreadAffinity before;
        ASSERT_EQ(platform::getCurrentThreadAffinity(before), 0u);
        uint16_t group = 0;
        const int processor = lowestProcessor(before, group);
        ASSERT_GE(processor, 0);

        platform::ThreadAffinity previous;
        ASSERT_EQ(platform::setCurrentThreadGroupAffinity({uint64_t{1} << processor, group}, &previous), 0u);
        // The previous affinity has to cover every group, not just the one being pinned, or the
        // restore below would lose processors.
        EXPECT_EQ(previous, before);
        platform::ThreadAffinity pinned;
        ASSERT_EQ(platform::getCurrentThreadAffinity(pinned), 0u);
        platform::ThreadAffinity expected;
        // Exactly one bit in one group: processor 2 gives the mask 0b100, and the other groups
        // stay empty.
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
        // Counting 64 processors to a group, this is the 1024th, and the test relies on the
        // machine not having it. The next two calls try an empty mask and a group number of 16.
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({uint64_t{1} << 63, 15}, &previous), uint32_t{EINVAL});
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({0, 0}, nullptr), uint32_t{EINVAL});
        EXPECT_EQ(platform::setCurrentThreadGroupAffinity({1, 16}, nullptr), uint32_t{EINVAL});
        platform::ThreadAffinity after;
        ASSERT_EQ(platform::getCurrentThreadAffinity(after), 0u);
        // A refused call must leave the thread where it was, not pinned halfway.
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
        // Raising needs a privilege the suite may not have, so both outcomes are accepted, but a
        // refusal must be EPERM.
        const uint32_t raised = platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
        if (raised == 0)
            EXPECT_EQ(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityTimeCritical);
        else
            EXPECT_EQ(raised, uint32_t{EPERM}); // no CAP_SYS_NICE
        // Holds on both paths: after a refusal this sets the level the thread already has.
        EXPECT_EQ(platform::setCurrentThreadPriority(before), 0u);
        EXPECT_EQ(platform::getCurrentThreadPriority(&error), before);
        // The getter returns this value to signal failure, so the setter refuses it as a level; a
        // failed read can't be passed back as a priority.
        EXPECT_EQ(platform::setCurrentThreadPriority(platform::kThreadPriorityError), uint32_t{EINVAL});
    }).join();
}

TEST(ThreadPriority, InjectedFaultsAreReported)
{
    // The first number is for the getter and the second for the setter; they differ so that a
    // mix-up would show.
    platform::setThreadPriorityFaultsForTesting(11, 12);
    uint32_t error = 0;
    EXPECT_EQ(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityError);
    EXPECT_EQ(error, 11u);
    EXPECT_EQ(platform::setCurrentThreadPriority(platform::kThreadPriorityNormal), 12u);
    platform::setThreadPriorityFaultsForTesting(0, 0);
    EXPECT_NE(platform::getCurrentThreadPriority(&error), platform::kThreadPriorityError);
}

// Where the calling thread stands: policy (without flags), real-time priority, nice value.
struct Scheduling
{
    int policy = -1;
    int priority = -1;
    int nice = 0;
    bool operator==(const Scheduling&) const = default;
};

Scheduling currentScheduling()
{
    Scheduling now;
    // The kernel reports the reset-on-fork flag in the same number as the policy, so it is masked
    // off before comparing.
    now.policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    ::sched_getparam(0, &param);
    now.priority = param.sched_priority;
    errno = 0;
    // Linux keeps a nice value for each thread, hence the thread id here and not the process id.
    now.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return now;
}

// Lets gtest print readable values when a comparison of two Scheduling objects fails.
std::ostream& operator<<(std::ostream& out, const Scheduling& s)
{
    return out << "policy " << s.policy << " priority " << s.priority << " nice " << s.nice;
}

// Takes CAP_SYS_NICE from the calling thread only, as a user without it runs.
bool dropSysNiceFromThisThread()
{
    // Pid 0 means the calling thread. Version 3 spreads each capability set over two 32-bit words,
    // hence the array; CAP_TO_INDEX picks the word and CAP_TO_MASK the bit within it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // capset writes all the sets at once, so the ones just read are passed back with this single
    // bit cleared. The permitted set keeps it.
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Looks at the effective set, the one the kernel checks; a failed query counts as not having the
// capability.
bool hasSysNice()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capget, &header, data) == 0
           && (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// Ordinary threads may lower their nice value no further than 20 - the soft limit: 0 keeps them
// at 0 or above (process-wide, for the life of the object).
class NoLowerNice
{
public:
    NoLowerNice()
    {
        ::getrlimit(RLIMIT_NICE, &previous_);
        // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft
        // one again without a privilege.
        const rlimit none{0, previous_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NICE, &none), 0) << errno;
    }
    ~NoLowerNice() { ::setrlimit(RLIMIT_NICE, &previous_); }

private:
    rlimit previous_{};
};

// Where the process's threads start: the suite may run under nice or renice, which every thread
// inherits.
const Scheduling kStarted = currentScheduling();

TEST(Mmcss, RegisteringRaisesTheThreadAndRevertingPutsItBack)
{
    if (!hasSysNice())
        GTEST_SKIP() << "needs CAP_SYS_NICE";
    if (kStarted.policy != SCHED_OTHER)
        GTEST_SKIP() << "the process started at a real-time policy";
    struct Case
    {
        uint32_t realtimeError; // the system refuses real-time scheduling with this
        Scheduling registered;
        Scheduling critical;
    };
    const int nice = kStarted.nice;
    // A process started at the task's nice value or below already has what it would be given.
    const bool niceKept = nice <= platform::kMmcssNiceValue;
    // The first case lets real-time scheduling through: SCHED_FIFO with the nice value untouched,
    // and critical adds 2 to the priority. The second refuses it with EPERM, so the nice value is
    // used instead, and critical takes 2 off it. Where the process already started at or below
    // that nice value, neither step changes anything.
    const Case cases[] = {
        {0, {SCHED_FIFO, platform::kMmcssFifoPriority, nice}, {SCHED_FIFO, platform::kMmcssFifoPriority + 2, nice}},
        {EPERM, niceKept ? kStarted : Scheduling{SCHED_OTHER, 0, platform::kMmcssNiceValue},
         niceKept ? kStarted : Scheduling{SCHED_OTHER, 0, platform::kMmcssNiceValue - 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.realtimeError);
        platform::setMmcssFaultsForTesting({.realtimeError = c.realtimeError});
        std::thread([&c] {
            // A new thread inherits its creator's scheduling, which makes kStarted the state to
            // return to.
            ASSERT_EQ(currentScheduling(), kStarted);
            // Taken as a baseline, so the checks look at the change in the count and not at an
            // absolute number.
            const int active = platform::mmcssActiveRegistrations();
            uint32_t taskIndex = 0;
            uint32_t error = 0;
            platform::MmcssHandle handle = platform::avSetMmThreadCharacteristics("Pro Audio", &taskIndex, &error);
            ASSERT_NE(handle, nullptr) << error;
            EXPECT_NE(taskIndex, 0u);
            EXPECT_EQ(platform::mmcssActiveRegistrations(), active + 1);
            EXPECT_EQ(currentScheduling(), c.registered);
            EXPECT_TRUE(platform::avSetMmThreadPriority(handle, platform::kAvrtPriorityCritical, &error));
            EXPECT_EQ(currentScheduling(), c.critical);
            EXPECT_TRUE(platform::avRevertMmThreadCharacteristics(handle, &error));
            EXPECT_EQ(currentScheduling(), kStarted);
            EXPECT_EQ(platform::mmcssActiveRegistrations(), active);
        }).join();
        // Runs after the join even when an ASSERT ended the thread early, so no fault leaks into
        // the next case.
        platform::setMmcssFaultsForTesting({});
    }
}

TEST(Mmcss, ARefusedRaiseFailsWithTheSystemsErrorAndChangesNothing)
{
    if (kStarted.policy != SCHED_OTHER || kStarted.nice <= platform::kMmcssNiceValue)
        GTEST_SKIP() << "the process started where the task would put it: nothing to refuse";
    // Dropping the capability alone isn't enough: a thread without it may still lower its nice
    // value as far as this limit allows. The object is declared outside the thread so that it
    // outlives the join.
    const NoLowerNice noLowerNice;
    std::thread([] {
        // The capability goes from this thread only and is never given back, which is fine because
        // the thread ends with the test.
        ASSERT_TRUE(dropSysNiceFromThisThread());
        const int active = platform::mmcssActiveRegistrations();
        uint32_t taskIndex = 0;
        uint32_t error = 0;
        EXPECT_EQ(platform::avSetMmThreadCharacteristics("Pro Audio", &taskIndex, &error), nullptr);
        EXPECT_EQ(error, uint32_t{EPERM});
        EXPECT_EQ(currentScheduling(), kStarted);
        EXPECT_EQ(platform::mmcssActiveRegistrations(), active);
    }).join();
}

TEST(Mmcss, AThreadAlreadyAboveTheTaskKeepsItsPriority)
{
    if (!hasSysNice())
        GTEST_SKIP() << "needs CAP_SYS_NICE";
    std::thread([] {
        ASSERT_EQ(platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical), 0u);
        // Recorded from the system, since the point is that registering, going critical and
        // reverting all succeed and yet leave this state alone.
        const Scheduling timeCritical = currentScheduling();
        uint32_t taskIndex = 0;
        uint32_t error = 0;
        platform::MmcssHandle handle = platform::avSetMmThreadCharacteristics("Games", &taskIndex, &error);
        ASSERT_NE(handle, nullptr) << error;
        EXPECT_TRUE(platform::avSetMmThreadPriority(handle, platform::kAvrtPriorityCritical, &error));
        EXPECT_EQ(currentScheduling(), timeCritical);
        EXPECT_TRUE(platform::avRevertMmThreadCharacteristics(handle, &error));
        EXPECT_EQ(currentScheduling(), timeCritical);
    }).join();
}

TEST(Mmcss, BadArgumentsAndInjectedFaultsFail)
{
    uint32_t taskIndex = 0;
    uint32_t error = 0;
    EXPECT_EQ(platform::avSetMmThreadCharacteristics("", &taskIndex, &error), nullptr);
    EXPECT_EQ(error, uint32_t{EINVAL});
    EXPECT_FALSE(platform::avRevertMmThreadCharacteristics(nullptr, &error));
    EXPECT_FALSE(platform::avSetMmThreadPriority(nullptr, platform::kAvrtPriorityNormal, &error));

    std::thread([] {
        uint32_t index = 0;
        uint32_t code = 0;
        platform::MmcssHandle handle = platform::avSetMmThreadCharacteristics("Pro Audio", &index, &code);
        ASSERT_NE(handle, nullptr) << code;
        // A level that is refused leaves the handle valid, so the revert that follows still
        // succeeds.
        EXPECT_FALSE(platform::avSetMmThreadPriority(handle, 3, &code));
        EXPECT_EQ(code, uint32_t{EINVAL});
        EXPECT_TRUE(platform::avRevertMmThreadCharacteristics(handle, &code));
        EXPECT_FALSE(platform::avRevertMmThreadCharacteristics(handle, &code)) << "reverted once only";
    }).join();

    // Three different numbers show which one is reported: registering gives the first, 5. It
    // fails, so it can run on the test's own thread.
    platform::setMmcssFaultsForTesting({5, 6, 7});
    EXPECT_EQ(platform::avSetMmThreadCharacteristics("Games", &taskIndex, &error), nullptr);
    EXPECT_EQ(error, 5u);
    platform::setMmcssFaultsForTesting({});
}

} // namespace
