#pragma once

// The processes of the machine, read from /proc: the stand-in for a Windows process snapshot.
// A process's image path is its argv[0] as the kernel reports it; its executable path is the
// file it runs. That is the executable's path
// for a native program and the Windows path of the executable for a program run through a
// Windows compatibility layer, so a game's "Name.exe" is found either way; a program can also be
// started under another image name (as the stand-in game does). Its session is its effective
// user (process_handle.h).
//
// The root is a parameter so that tests can walk a made-up tree; the program always uses /proc.
// Failures are errno values (0 = success).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kProcRoot = "/proc";

// The longest image path read, in bytes; longer ones are cut.
inline constexpr std::size_t kMaxImagePathBytes = 32768;

// One process of the list: its id, and the inode of its folder there. While the process lives its
// folder keeps the inode (unless the kernel drops the folder from its cache and makes it again); a
// later process under the same id gets a folder of its own, with another inode.
struct ProcessListEntry
{
    uint32_t processId = 0;
    uint64_t inode = 0;
};

// Lists the processes in one pass over the folder, without reading anything of theirs: entries
// is cleared and refilled (its storage is reused). 0, or the error that ended the listing.
int listProcesses(std::string_view procRoot, std::vector<ProcessListEntry>& entries);

int readProcessImagePath(std::string_view procRoot, uint32_t processId, std::string& imagePath);
// The path of the executable file the process runs (its exe link), which the process cannot
// change; a file replaced on disk since the start keeps its path.
int readProcessExecutablePath(std::string_view procRoot, uint32_t processId, std::string& executablePath);
int readProcessSessionId(std::string_view procRoot, uint32_t processId, uint32_t& sessionId);

} // namespace platform
