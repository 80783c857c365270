#pragma once

// A handle on another process that can tell, without waiting or together with other objects
// (multi_wait.h), whether the process has exited: the stand-in for a Windows process handle
// opened for synchronize. Built on a pidfd, so a reused process id never fools it. The process
// exit watcher turns the pidfd's exit into a word in memory (process_exit_watcher.h): a wait
// includes it in its futex wait, and exitSeen() tests it without a system call.
// Failures are errno values (0 = success).

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace platform::detail {
struct ProcessExitWatch;
}

namespace platform {

class ProcessHandle
{
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // ESRCH when no process has that id; the watcher's error when it cannot watch it.
    int open(uint32_t processId);
    // Asks the kernel without waiting; exited is set only on success.
    int hasExited(bool& exited) const;
    // What the watcher has seen: a load, for the real-time path. It follows the kernel's answer
    // by the time the watcher thread takes to wake.
    bool exitSeen() const;
    // The private futex word that turns 1 when the process has exited; null when not open.
    const std::atomic<uint32_t>* exitWord() const;

    // NoStopEvent: the eventfd that stop would write could not be made, so nothing was waited on.
    enum class ExitWait : uint8_t { Exited, Stopped, NoStopEvent, Failed };
    // Blocks until the process exits or stop is requested, with no time-out and no polling: one
    // poll on the process and an eventfd that the stop callback writes. Stop already requested
    // answers Stopped at once, without creating anything. error is the errno of a failure.
    ExitWait waitForExitOrStop(std::stop_token stop, int& error) const;

    bool isOpen() const { return fd_ >= 0; }
    uint32_t processId() const { return processId_; }
    void close();

private:
    int fd_ = -1;
    uint32_t processId_ = 0;
    std::shared_ptr<detail::ProcessExitWatch> watch_;
};

uint32_t currentProcessId();

// How many stop events waitForExitOrStop has created in this process; for tests.
uint64_t exitWaitEventsCreated();

// The stand-in for the Windows session of a process: its effective user. Processes of another
// user are in another session.
uint32_t currentSessionId();

} // namespace platform
