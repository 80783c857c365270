/*
 * Packs a thread's scheduling policy and static priority into one integer and unpacks it again, so
 * a level read here can be handed back later. Two process-wide atomics hold injected error codes;
 * while one is nonzero, the matching call reports it without asking the scheduler.
 */
#include "platform/thread_priority.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sched.h>

namespace platform {
namespace {

static_assert(SCHED_OTHER == 0 && SCHED_FIFO == 1, "the named levels encode these policies");

std::atomic<uint32_t> gGetFault{0};
std::atomic<uint32_t> gSetFault{0};

// level = policy << 8 | static priority, so SCHED_OTHER at 0 is kThreadPriorityNormal and
// SCHED_FIFO (1) at kTimeCriticalFifoPriority is kThreadPriorityTimeCritical.
int32_t encode(int policy, int priority)
{
    // SCHED_FIFO at 80 gives 256 + 80 = 336; the setter recovers 336 >> 8 = 1 and 336 & 0xFF = 80.
    return (policy << 8) | (priority & 0xFF);
}

} // namespace

int32_t getCurrentThreadPriority(uint32_t* error)
{
    uint32_t code = gGetFault.load(std::memory_order_relaxed);
    int policy = 0;
    sched_param param{};
    if (code == 0)
        code = static_cast<uint32_t>(pthread_getschedparam(pthread_self(), &policy, &param));
    if (error != nullptr)
        *error = code;
    if (code != 0)
        return kThreadPriorityError;
    // The reset-on-fork flag is a high bit within policy and would not survive the shift in
    // encode.
    return encode(policy & ~SCHED_RESET_ON_FORK, param.sched_priority);
}

uint32_t setCurrentThreadPriority(int32_t level)
{
    if (const uint32_t fault = gSetFault.load(std::memory_order_relaxed); fault != 0)
        return fault;
    if (level == kThreadPriorityError || level < 0)
        return EINVAL;
    sched_param param{};
    param.sched_priority = level & 0xFF;
    return static_cast<uint32_t>(pthread_setschedparam(pthread_self(), level >> 8, &param));
}

void setThreadPriorityFaultsForTesting(uint32_t getError, uint32_t setError)
{
    gGetFault.store(getError, std::memory_order_relaxed);
    gSetFault.store(setError, std::memory_order_relaxed);
}

} // namespace platform
