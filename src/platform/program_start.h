#pragma once

// Starting another program (setup) the way Windows does without a shell: the very file that was
// checked is started from its descriptor, with an argument list that no shell parses, in this
// process's environment and folder, with default signal handling and an empty signal mask, and
// with no descriptor inherited besides the three standard streams. Failures are errno values
// (0 = success).

#include <string>
#include <vector>

#include "platform/process_handle.h"

namespace platform {

// A program file held open (without access to its bytes) from its check until it is started,
// so that a file swapped in at its name meanwhile is not the one that runs.
class ProgramFile
{
public:
    ProgramFile() = default;
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // EINVAL for a relative path or anything but a regular file, ELOOP when a symbolic link
    // stands at the path, else the errno of the open.
    int open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    friend int startProgram(const ProgramFile&, const std::vector<std::string>&, ProcessHandle&);
    int fd_ = -1;
};

// Starts file; arguments[0] is the name the program sees as its own. On success process is open
// on the new process, which is reaped as soon as it ends (nobody waits for it, and it never
// lingers as a zombie). Otherwise the errno of the start itself (for example EACCES for a file
// that may not be run), or ECHILD when the new process could not say why it did not start.
int startProgram(const ProgramFile& file, const std::vector<std::string>& arguments, ProcessHandle& process);

} // namespace platform
