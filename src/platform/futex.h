#pragma once

// The futex calls the waits of this layer are made of (event.h, multi_wait.h, the process exit
// watcher). A word in memory that processes share is found by the kernel through its file and
// offset; a word in private memory by its address in this process, which is cheaper: the caller
// says which, and a waiter and its wakers must say the same.

#include <atomic>
#include <cstdint>

namespace platform::detail {

// Wakes every thread sleeping on word. Async-signal-safe: one system call. False when the kernel
// refused (the word is not mapped).
bool futexWakeAll(const std::atomic<uint32_t>& word, bool shared) noexcept;

} // namespace platform::detail
