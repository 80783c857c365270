/*
 * Translates between the kernel's flat cpu_set_t and masks of 64 processors per group, so that a
 * thread's affinity can be read, narrowed and put back. Reads go through toGroups and writes
 * through toSet; pinning to one group is a whole affinity whose other masks are zero. Failures
 * come back as error codes, and an output is written after the system call it depends on has
 * succeeded.
 */
#include "platform/thread_affinity.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(kMaxProcessorGroups * kProcessorsPerGroup == CPU_SETSIZE);

void toGroups(const cpu_set_t& set, ThreadAffinity& affinity)
{
    affinity = {};
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Processor 70 lands in group 70 / 64 = 1, at bit 70 % 64 = 6.
        if (CPU_ISSET(cpu, &set))
            affinity.groupMasks[cpu / kProcessorsPerGroup] |= uint64_t{1} << (cpu % kProcessorsPerGroup);
    }
}

void toSet(const ThreadAffinity& affinity, cpu_set_t& set)
{
    CPU_ZERO(&set);
    for (int group = 0; group < kMaxProcessorGroups; ++group) {
        for (int bit = 0; bit < kProcessorsPerGroup; ++bit) {
            if ((affinity.groupMasks[group] >> bit) & 1u)
                CPU_SET(group * kProcessorsPerGroup + bit, &set);
        }
    }
}

} // namespace

uint32_t getCurrentThreadAffinity(ThreadAffinity& affinity)
{
    cpu_set_t set;
    const int error = pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    if (error != 0)
        return static_cast<uint32_t>(error);
    toGroups(set, affinity);
    return 0;
}

uint32_t getProcessAffinity(ThreadAffinity& affinity)
{
    // Linux has no process-wide mask; the main thread's (the process id's) stands in for it.
    cpu_set_t set;
    if (sched_getaffinity(getpid(), sizeof(set), &set) != 0)
        return static_cast<uint32_t>(errno);
    toGroups(set, affinity);
    return 0;
}

uint32_t setCurrentThreadGroupAffinity(const GroupAffinity& affinity, ThreadAffinity* previous)
{
    if (affinity.group >= kMaxProcessorGroups || affinity.mask == 0)
        return EINVAL;
    // The old affinity has to be read before the change, but it reaches the caller after the
    // change succeeded, so a failure leaves previous untouched.
    ThreadAffinity before;
    if (previous != nullptr) {
        if (const uint32_t error = getCurrentThreadAffinity(before); error != 0)
            return error;
    }
    ThreadAffinity wanted;
    wanted.groupMasks[affinity.group] = affinity.mask;
    if (const uint32_t error = setCurrentThreadAffinity(wanted); error != 0)
        return error;
    if (previous != nullptr)
        *previous = before;
    return 0;
}

uint32_t setCurrentThreadAffinity(const ThreadAffinity& affinity)
{
    cpu_set_t set;
    toSet(affinity, set);
    return static_cast<uint32_t>(pthread_setaffinity_np(pthread_self(), sizeof(set), &set));
}

} // namespace platform
