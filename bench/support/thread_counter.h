#pragma once

// Counts the system calls one thread enters, through the kernel's performance counter on the
// raw_syscalls:sys_enter trace point. A counter the kernel refuses (perf_event_paranoid, no
// tracefs) is unavailable, and the benchmark says so instead of reporting a figure. Threads are
// found by the name they gave themselves.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace benchsupport {

class ThreadCounter
{
public:
    ThreadCounter() = default;
    ~ThreadCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ThreadCounter(ThreadCounter&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    ThreadCounter& operator=(ThreadCounter&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }

    static ThreadCounter systemCalls(pid_t threadId)
    {
        const long id = tracepointId("raw_syscalls/sys_enter");
        if (id < 0)
            return {};
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = static_cast<uint64_t>(id);
        attr.sample_period = 1;
        return open(attr, threadId);
    }

    bool available() const { return fd_ >= 0; }
    uint64_t read() const
    {
        uint64_t value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof value) != sizeof value)
            return 0;
        return value;
    }

private:
    static ThreadCounter open(perf_event_attr& attr, pid_t threadId)
    {
        attr.size = sizeof attr;
        attr.disabled = 0;
        ThreadCounter counter;
        counter.fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, threadId, -1, -1, 0));
        return counter;
    }

    static long tracepointId(const std::string& event)
    {
        for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
            std::ifstream file(std::string(root) + event + "/id");
            long id = -1;
            if (file >> id)
                return id;
        }
        return -1;
    }

    int fd_ = -1;
};

// Calls fn(thread id, the thread's /proc folder) for each thread of the process (a process id
// or "self").
template <typename Fn>
void forEachThread(const std::string& process, Fn&& fn)
{
    const std::string tasks = "/proc/" + process + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            fn(std::stol(entry->d_name), tasks + "/" + entry->d_name);
    }
    ::closedir(dir);
}

// The ids of this process's threads whose name (as /proc shows it, at most 15 bytes) starts
// with prefix.
inline std::vector<pid_t> threadsNamed(const std::string& prefix)
{
    std::vector<pid_t> found;
    forEachThread("self", [&](long thread, const std::string& folder) {
        std::ifstream comm(folder + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(static_cast<pid_t>(thread));
    });
    return found;
}

} // namespace benchsupport
