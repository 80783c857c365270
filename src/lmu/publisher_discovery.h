#pragma once

// Finds the game's process by its image name (readImageMatch), among the processes of this
// user's session (or of all sessions, for the game-folder tools).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Discovery repeated by a retry loop, as the capture session's once a second. Each pass reads the
// process list, but examines (reads the executable, the command line and, for a candidate, the
// session of) only:
// - a process that is new since the last pass, or whose id now stands for another process;
// - a process seen in fewer than kYoungPasses passes, since a launcher or a compatibility layer
//   often becomes the game in the same process a moment after its start;
// - a candidate of the last pass;
// - in turn, one in kRecheckPasses of the others, so a process that becomes the game late is
//   still found within that many passes.
// The result is that of a full pass over the processes examined. Not thread-safe.
class PublisherSearch
{
public:
    static constexpr uint32_t kYoungPasses = 3;
    static constexpr uint32_t kRecheckPasses = 16;

    PublisherSearch(std::wstring imageName, bool ignoreSession, std::string_view procRoot = platform::kProcRoot);
    PublisherDiscovery next();

private:
    struct Known
    {
        uint32_t processId = 0;
        uint64_t inode = 0;
        uint32_t firstPass = 0;
        bool candidate = false;
    };

    // 0 and whether the process counts, or the error that fails the pass.
    int examine(uint32_t processId, bool& candidate);

    std::wstring imageName_;
    bool ignoreSession_ = false;
    std::string procRoot_;
    uint32_t ownSession_ = 0;
    uint32_t pass_ = 0;
    std::vector<platform::ProcessListEntry> listed_;
    std::vector<Known> known_; // by process id
    std::vector<Known> nextKnown_;
    std::string imagePath_;
};

// One pass over every process. procRoot is where the process list is read; only tests pass
// another one.
PublisherDiscovery discoverPublisher(std::wstring_view imageName, bool ignoreSession,
                                     std::string_view procRoot = platform::kProcRoot);

} // namespace lmu
