#include "platform/object_name.h"

namespace platform {
namespace {

// Where glibc keeps the objects of shm_open; the wake FIFOs of events sit beside them so that
// both share one lifetime (tmpfs, gone at reboot).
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

std::string sharedMemoryObjectName(std::string_view name)
{
    return "/" + escapedObjectName(name);
}

std::string eventWakePath(std::string_view name)
{
    return std::string(kSharedMemoryDir) + escapedObjectName(name) + ".wake";
}

} // namespace platform
