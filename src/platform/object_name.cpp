#include "platform/object_name.h"

namespace platform {
namespace {

// Where glibc keeps the objects of shm_open, which ours are; the files standing for other objects
// sit beside them so that all share one lifetime (tmpfs, gone at reboot).
constexpr std::string_view kSharedMemoryDir = "/dev/shm/";

} // namespace

std::string escapedObjectName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        case '/':
            out += "%2F";
            break;
        case '\\':
            out += "%5C";
            break;
        case '%':
            out += "%25";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string objectFilePath(std::string_view name, std::string_view suffix)
{
    return std::string(kSharedMemoryDir) + escapedObjectName(name) + std::string(suffix);
}

} // namespace platform
