#pragma once

// A handle on another process that can tell, without waiting or together with other objects
// (multi_wait.h), whether the process has exited: the stand-in for a Windows process handle
// opened for synchronize. Built on a pidfd, so a reused process id never fools it.
// Failures are errno values (0 = success).

#include <cstdint>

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

    // ESRCH when no process has that id.
    int open(uint32_t processId);
    // Tests without waiting; exited is set only on success.
    int hasExited(bool& exited) const;

    bool isOpen() const { return fd_ >= 0; }
    uint32_t processId() const { return processId_; }
    int waitDescriptor() const { return fd_; }
    void close();

private:
    int fd_ = -1;
    uint32_t processId_ = 0;
};

uint32_t currentProcessId();

// The stand-in for the Windows session of a process: its effective user. Processes of another
// user are in another session.
uint32_t currentSessionId();

} // namespace platform
