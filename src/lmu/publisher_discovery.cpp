#include "lmu/publisher_discovery.h"

#include "lmu/reader_status.h"
#include "lmu/wide_text.h"
#include "platform/process_handle.h"

#include <cerrno>

namespace lmu {

bool isValidImageName(std::wstring_view imageName)
{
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

} // namespace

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

PublisherDiscovery discoverPublisher(std::wstring_view imageName, bool ignoreSession, std::string_view procRoot)
{
    PublisherDiscovery result;
    if (!isValidImageName(imageName)) {
        result.status = kReaderInvalidName;
        return result;
    }
    const uint32_t ownSession = platform::currentSessionId();
    int walkError = 0;
    const int endError = platform::walkProcesses(procRoot, [&](uint32_t processId, std::string_view imagePath) {
        if (!executableIs(procRoot, processId, imageName) && !isImage(imagePath, imageName))
            return true;
        if (!ignoreSession) {
            uint32_t session = 0;
            if (const int error = platform::readProcessSessionId(procRoot, processId, session); error != 0) {
                // A candidate that exited during the walk is simply no candidate.
                if (error == ENOENT || error == ESRCH)
                    return true;
                walkError = error;
                return false;
            }
            if (session != ownSession)
                return true;
        }
        ++result.candidateCount;
        result.processId = processId;
        return true;
    });
    const int error = walkError != 0 ? walkError : endError;
    if (error != 0) {
        result = PublisherDiscovery{kReaderDiscoveryFailed, static_cast<uint32_t>(error), 0, 0};
        return result;
    }
    if (result.candidateCount == 0)
        result.status = kReaderPublisherNotRunning;
    else if (result.candidateCount > 1)
        result.status = kReaderMultiplePublishers;
    return result;
}

} // namespace lmu
