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

// A 64-bit word is waited on through its low 32 bits, the only size the futex compares. Every
// change of a doorbell word alters them (a ring adds 256) unless 2^24 rings wrap them back to
// the same value while the waiter is between its full 64-bit check and the kernel's check;
// then the wake-ups of those rings found nobody asleep. So the kernel sleep is cut into slices
// of at most kWideWaitSliceMs, and the full word is compared again after each: a change is
// noticed within one slice even in that case, and an infinite wait stays infinite otherwise.
inline constexpr uint32_t kWideWaitSliceMs = 250;
WaitResult waitOnAddress(const std::atomic<uint64_t>& word, uint64_t expected, uint32_t timeoutMs);

void wakeByAddressSingle(const std::atomic<uint32_t>& word);
void wakeByAddressSingle(const std::atomic<uint64_t>& word);
void wakeByAddressAll(const std::atomic<uint32_t>& word);
void wakeByAddressAll(const std::atomic<uint64_t>& word);

// The error code of the last Failed wait on this thread (errno), for log lines.
int lastWaitError();

} // namespace platform
