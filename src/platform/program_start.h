#pragma once

// Starting another program (setup) the way Windows does without a shell: a private, sealed
// copy of the checked file is started from its descriptor, with an argument list that no shell
// parses, in this process's environment and folder, with default signal handling and an empty
// signal mask, and with no descriptor inherited besides the three standard streams. Failures are
// errno values (0 = success).

#include <cstdint>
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
    // early and EFBIG when it went on (it changed meanwhile), else the errno of the failed step.
    int copySealed(int sourceFd, int64_t length);
    bool isOpen() const { return fd_ >= 0; }
    // The sealed copy, read-only: for checking its bytes. -1 when not open.
    int descriptor() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

// Starts file; arguments[0] is the name the program sees as its own. On success process is open
// on the new process, which is reaped as soon as it ends (nobody waits for it, and it never
// lingers as a zombie). Otherwise the errno of the start itself (for example EACCES for a file
// that may not be run), or ECHILD when the new process could not say why it did not start.
int startProgram(const ProgramFile& file, const std::vector<std::string>& arguments, ProcessHandle& process);

} // namespace platform
