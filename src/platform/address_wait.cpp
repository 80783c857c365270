/*
 * Blocks threads on the value of an atomic word and wakes them through the Linux futex system
 * call. Both waits compare the word here first, and the kernel compares it again before it sleeps,
 * so a waker has to change the word before it calls a wake function. A 64-bit word is waited on
 * and woken through the same low half, so both sides meet at one address. A failed wait leaves its
 * errno in a per-thread variable.
 */
#include "platform/address_wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// The casts below hand the kernel the atomic's own storage as a plain integer, so it may carry no
// lock or padding.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low half of a 64-bit word must come first");

thread_local int tLastError = 0;

const uint32_t* lowHalf(const std::atomic<uint64_t>& word)
{
    return reinterpret_cast<const uint32_t*>(&word);
}

// The private flag keys the futex to this process. Waits and wakes must both carry it to find each
// other, and a word in memory shared between processes is not served.
long futex(const uint32_t* address, int op, uint32_t value, const timespec* timeout)
{
    return syscall(SYS_futex, address, op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

WaitResult futexWait(const uint32_t* address, uint32_t expected, uint32_t timeoutMs)
{
    timespec relative{};
    const timespec* timeout = nullptr;
    if (timeoutMs != kWaitInfinite) {
        relative.tv_sec = static_cast<time_t>(timeoutMs / 1000);
        // The nanoseconds must stay below one billion: 1500 ms becomes 1 s and 500000000 ns.
        relative.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        timeout = &relative;
    }
    if (futex(address, FUTEX_WAIT, expected, timeout) == 0)
        return WaitResult::Woken;
    switch (errno) {
    case EAGAIN: // the word had already changed
    // A signal handler ended the sleep; callers compare the word again anyway.
    case EINTR:
        return WaitResult::Woken;
    case ETIMEDOUT:
        return WaitResult::TimedOut;
    default:
        tLastError = errno;
        return WaitResult::Failed;
    }
}

} // namespace

WaitResult waitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs)
{
    if (word.load(std::memory_order_seq_cst) != expected)
        return WaitResult::Woken;
    return futexWait(reinterpret_cast<const uint32_t*>(&word), expected, timeoutMs);
}

WaitResult waitOnAddress(const std::atomic<uint64_t>& word, uint64_t expected, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeoutMs != kWaitInfinite;
    // Fixed once before the loop, so the slices together cannot stretch the caller's limit.
    const Clock::time_point deadline = bounded ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                                               : Clock::time_point::max();
    for (;;) {
        if (word.load(std::memory_order_seq_cst) != expected)
            return WaitResult::Woken;
        uint32_t sliceMs = kWideWaitSliceMs;
        if (bounded) {
            const auto now = Clock::now();
            if (now >= deadline)
                return WaitResult::TimedOut;
            // Rounded up: with 0.4 ms left, rounding down would give a zero timeout and spin until
            // the deadline.
            const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            sliceMs = static_cast<uint32_t>(std::min<int64_t>(leftMs, kWideWaitSliceMs));
        }
        const WaitResult result = futexWait(lowHalf(word), static_cast<uint32_t>(expected), sliceMs);
        // A slice that merely ran out goes round again, where the full word and the deadline
        // decide.
        if (result != WaitResult::TimedOut)
            return result;
    }
}

void wakeByAddressSingle(const std::atomic<uint32_t>& word)
{
    futex(reinterpret_cast<const uint32_t*>(&word), FUTEX_WAKE, 1, nullptr);
}

void wakeByAddressSingle(const std::atomic<uint64_t>& word)
{
    futex(lowHalf(word), FUTEX_WAKE, 1, nullptr);
}

void wakeByAddressAll(const std::atomic<uint32_t>& word)
{
    futex(reinterpret_cast<const uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr);
}

void wakeByAddressAll(const std::atomic<uint64_t>& word)
{
    futex(lowHalf(word), FUTEX_WAKE, INT_MAX, nullptr);
}

int lastWaitError()
{
    // A later successful wait does not reset this, so it has meaning only after Failed.
    return tLastError;
}

} // namespace platform
