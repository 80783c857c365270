#pragma once

// Turns the exit of a watched process into a word in memory that a futex wait can include, so
// that a wait on events and a process together (multi_wait.h) is one futex_waitv and a test of
// the process is a load. One thread of this layer sleeps in poll() on the pidfds of the watched
// processes; when one becomes readable (the process has exited) it sets that process's word to 1
// and wakes every thread waiting on it. The thread starts with the first watch and then stays;
// it blocks every signal and does nothing else.

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::detail {

struct ProcessExitWatch
{
    std::atomic<uint32_t> exited{0}; // private futex word: 1 once the process has exited
    int pidfd = -1;                  // the watcher's own descriptor of the process
    bool reap = false;               // a child of ours that nobody else waits for

    ProcessExitWatch() = default;
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;
    ~ProcessExitWatch();
};

// Watches the process of pidfd (the caller keeps its own descriptor). Null with error (errno)
// when the descriptor cannot be duplicated or the watcher thread cannot start.
std::shared_ptr<ProcessExitWatch> watchProcessExit(int pidfd, int& error);
// Stops watching; the word keeps its value while the caller holds the watch.
void stopWatchingProcessExit(const std::shared_ptr<ProcessExitWatch>& watch);
// Collects the exit status of the child process of pidfd once it has ended, so that it does not
// linger as a zombie (the caller keeps its own descriptor). An errno as watchProcessExit.
int reapChildOnExit(int pidfd);

} // namespace platform::detail
