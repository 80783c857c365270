/*
 * Finds the one process that runs under an image name by passes over the process list.
 * PublisherSearch::next pairs the listed processes by id with what the last successful pass
 * stored, and calls examine for those whose answer may have changed. The rest keep their earlier
 * answer, and the number of candidates decides the status. discoverPublisher makes a single pass
 * with nothing remembered, so it examines every listed process unless an error ends the pass.
 */
#include "lmu/publisher_discovery.h"

#include "lmu/reader_status.h"
#include "lmu/wide_text.h"
#include "platform/process_handle.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace lmu {

bool isValidImageName(std::wstring_view imageName)
{
    // The length 3 is given because the literal contains a NUL; without it the set would end after
    // the two separators.
    return !imageName.empty() && imageName.find_first_of(std::wstring_view(L"\\/\0", 3)) == std::wstring_view::npos;
}

namespace {

bool isImage(std::string_view path, std::wstring_view imageName)
{
    return sameImageName(imageFileName(wideFromUtf8(path)), imageName);
}

bool executableIs(std::string_view procRoot, uint32_t processId, std::wstring_view imageName)
{
    std::string path;
    return platform::readProcessExecutablePath(procRoot, processId, path) == 0 && isImage(path, imageName);
}

bool byId(const platform::ProcessListEntry& a, const platform::ProcessListEntry& b)
{
    return a.processId < b.processId;
}

} // namespace

// A failure to read the executable's path only moves the test on to the command line; the error
// returned is that of reading the latter.
int readImageMatch(std::string_view procRoot, uint32_t processId, std::wstring_view imageName, bool& matches)
{
    matches = executableIs(procRoot, processId, imageName);
    if (matches)
        return 0;
    std::string path;
    if (const int error = platform::readProcessImagePath(procRoot, processId, path); error != 0)
        return error;
    matches = isImage(path, imageName);
    return 0;
}

PublisherSearch::PublisherSearch(std::wstring imageName, bool ignoreSession, std::string_view procRoot)
    : imageName_(std::move(imageName))
    , ignoreSession_(ignoreSession)
    , procRoot_(procRoot)
    , ownSession_(platform::currentSessionId())
{
}

int PublisherSearch::examine(uint32_t processId, bool& candidate)
{
    candidate = false;
    // Kernel threads have no argv, and a process may be gone by now: neither is a candidate.
    if (platform::readProcessImagePath(procRoot_, processId, imagePath_) != 0 || imagePath_.empty())
        return 0;
    const bool matches = executableIs(procRoot_, processId, imageName_) || isImage(imagePath_, imageName_);
    if (!matches)
        return 0;
    if (!ignoreSession_) {
        uint32_t session = 0;
        if (const int error = platform::readProcessSessionId(procRoot_, processId, session); error != 0) {
            // A candidate that exited during the pass is simply no candidate.
            return error == ENOENT || error == ESRCH ? 0 : error;
        }
        if (session != ownSession_)
            return 0;
    }
    candidate = true;
    return 0;
}

PublisherDiscovery PublisherSearch::next()
{
    PublisherDiscovery result;
    if (!isValidImageName(imageName_)) {
        result.status = kReaderInvalidName;
        return result;
    }
    ++pass_;
    int error = platform::listProcesses(procRoot_, listed_);
    // /proc lists by id already; a made-up tree may not.
    if (!std::is_sorted(listed_.begin(), listed_.end(), byId))
        std::sort(listed_.begin(), listed_.end(), byId);

    nextKnown_.clear();
    // Both lists are in id order, so one forward walk pairs them: with 10, 20, 30 known and 10, 30
    // listed, the cursor skips 20 when it reaches 30.
    auto known = known_.begin();
    for (std::size_t i = 0; error == 0 && i < listed_.size(); ++i) {
        const platform::ProcessListEntry& entry = listed_[i];
        while (known != known_.end() && known->processId < entry.processId)
            ++known;
        Known process{entry.processId, entry.inode, pass_, false};
        bool look = true;
        if (known != known_.end() && known->processId == entry.processId && known->inode == entry.inode) {
            process = *known;
            // A process first seen in pass 5 is examined in passes 5, 6 and 7. After that, id 100
            // has its turn in passes 12 and 28, where id plus pass is a multiple of 16.
            look = pass_ - known->firstPass < kYoungPasses || known->candidate
                || (entry.processId + pass_) % kRecheckPasses == 0;
        }
        if (look)
            error = examine(entry.processId, process.candidate);
        if (process.candidate) {
            ++result.candidateCount;
            // With several candidates this ends up as the last one's id, so it is meaningful only
            // with status 0.
            result.processId = entry.processId;
        }
        nextKnown_.push_back(process);
    }
    if (error != 0) {
        // What this pass learnt is not kept: the next one looks again where it would have.
        --pass_;
        return PublisherDiscovery{kReaderDiscoveryFailed, static_cast<uint32_t>(error), 0, 0};
    }
    // nextKnown_ holds only listed processes, so those that ended drop out here; swapping keeps
    // both buffers for reuse.
    known_.swap(nextKnown_);
    if (result.candidateCount == 0)
        result.status = kReaderPublisherNotRunning;
    else if (result.candidateCount > 1)
        result.status = kReaderMultiplePublishers;
    return result;
}

PublisherDiscovery discoverPublisher(std::wstring_view imageName, bool ignoreSession, std::string_view procRoot)
{
    return PublisherSearch(std::wstring(imageName), ignoreSession, procRoot).next();
}

} // namespace lmu
