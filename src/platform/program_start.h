#pragma once

// Starting another program (setup) the way Windows does without a shell: a private, sealed
// copy of the checked file is started from its descriptor, with an argument list that no shell
// parses, in this process's environment and folder, with default signal handling and an empty
// signal mask, and with no descriptor inherited besides the three standard streams. Failures are
// errno values (0 = success).

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_handle.h"

namespace platform {

// A program held as a copy in memory that nobody can change: the bytes of the source file are
// copied into an anonymous memory file, which is then sealed against every write, growth and
// shrink before anyone looks at it. What is checked through descriptor() is what starts: neither
// a file renamed over the source's name nor a write to the source's inode reaches the copy.
class ProgramFile
{
public:
    ProgramFile() = default;
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // Copies the regular file open at sourceFd, which must be exactly length bytes long from its
    // start. EINVAL for anything but a regular file or a length below 1, EIO when the file ended
    // early and EFBIG when it went on (it changed meanwhile), kMemoryProgramsForbidden when the
    // system lets no memory file be started, else the errno of the failed step.
    int copySealed(int sourceFd, int64_t length);
    bool isOpen() const { return fd_ >= 0; }
    // The sealed copy, read-only: for checking its bytes. -1 when not open.
    int descriptor() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

// What copySealed reports where the system forbids starting programs from memory files
// (vm.memfd_noexec = 2): no memory file that could be started can be made there at all.
inline constexpr int kMemoryProgramsForbidden = EACCES;

// Tests only: stands in for memfd_create (a descriptor, or -1 with errno set); an empty function
// puts the system call back.
void setMemoryFileCreateForTesting(std::function<int(const char* name, unsigned flags)> create);

// Starts file; arguments[0] is the name the program sees as its own. On success process is open
// on the new process, which is reaped as soon as it ends (nobody waits for it, and it never
// lingers as a zombie). Otherwise the errno of the start itself (for example EACCES for a file
// that may not be run), or ECHILD when the new process could not say why it did not start.
int startProgram(const ProgramFile& file, const std::vector<std::string>& arguments, ProcessHandle& process);

} // namespace platform
