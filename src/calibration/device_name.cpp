#include "calibration/device_name.h"

namespace vantorel::calibration {
namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The suffix "-[0-9A-F]{8,}$" (either case) found by hand: a backtracking regex engine recurses
// once per digit, and the game's file may hold a name megabytes long.
std::string_view withoutSerialSuffix(std::string_view name)
{
    size_t digits = 0;
    while (digits < name.size() && isHexDigit(name[name.size() - 1 - digits]))
        ++digits;
    if (digits >= 8 && digits < name.size() && name[name.size() - 1 - digits] == '-')
        return name.substr(0, name.size() - 1 - digits);
    return name;
}

} // namespace

std::string normalizeDeviceName(std::string_view name)
{
    const std::string_view kept = withoutSerialSuffix(name);
    std::string result;
    result.reserve(kept.size());
    bool pendingSpace = false;
    for (const char c : kept) {
        if (!isAsciiAlnum(c)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result.push_back(' ');
        pendingSpace = false;
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

} // namespace vantorel::calibration
