#pragma once

// Waits on the value of a word in memory, standing in for the Windows address waits
// (WaitOnAddress / WakeByAddressSingle / WakeByAddressAll). Built on the Linux futex.

#include <atomic>
#include <cstdint>

namespace platform {

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

enum class WaitResult { Woken, TimedOut, Failed };

// Sleeps while *word == expected, for at most timeoutMs (kWaitInfinite: no limit). Like the
// Windows call it may return Woken spuriously; callers re-check the word.
WaitResult waitOnAddress(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs);

// A 64-bit word is waited on through its low 32 bits, which every change of a doorbell word
// alters (a ring adds 256). The value is compared in full before sleeping, and the kernel
// compares the low half again atomically with going to sleep, so a change between the two
// checks is not slept through; only 2^24 rings landing in that gap could bring the low half
// back to the same value, and the doorbell's time-out bounds even that.
WaitResult waitOnAddress(const std::atomic<uint64_t>& word, uint64_t expected, uint32_t timeoutMs);

void wakeByAddressSingle(const std::atomic<uint32_t>& word);
void wakeByAddressSingle(const std::atomic<uint64_t>& word);
void wakeByAddressAll(const std::atomic<uint32_t>& word);
void wakeByAddressAll(const std::atomic<uint64_t>& word);

// The error code of the last Failed wait on this thread (errno), for log lines.
int lastWaitError();

} // namespace platform
