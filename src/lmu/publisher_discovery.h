#pragma once

// Finds the game's process by its image name (readImageMatch), among the processes of this
// user's session (or of all sessions, for the game-folder tools).

#include <cstdint>
#include <string_view>

#include "platform/process_snapshot.h"

namespace lmu {

struct PublisherDiscovery
{
    int32_t status = 0;      // 0 found, 2 invalid image name, 3 discovery failed, 4 not running, 5 several
    uint32_t systemError = 0;
    uint32_t processId = 0;  // valid when status is 0
    uint32_t candidateCount = 0;
};

// Non-empty, no '\' or '/', no NUL.
bool isValidImageName(std::wstring_view imageName);

// Whether the process runs under imageName: the file name of its executable first, which the
// process cannot change; then that of its command line's first word, which is where a Windows
// program run through a compatibility layer shows its own path (its executable is the layer's
// loader). 0, or the error of reading the command line.
int readImageMatch(std::string_view procRoot, uint32_t processId, std::wstring_view imageName, bool& matches);

// procRoot is where the process list is read; only tests pass another one.
PublisherDiscovery discoverPublisher(std::wstring_view imageName, bool ignoreSession,
                                     std::string_view procRoot = platform::kProcRoot);

} // namespace lmu
