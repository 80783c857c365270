#pragma once

#include <string>
#include <vector>

namespace fp {

// One attached force-feedback controller. GUID texts are the braced registry form with upper-case
// digits; an empty text is a GUID that could not be formatted (or, for productGuid, a zero one).
struct FfbDeviceInfo
{
    std::string name; // UTF-8 product name
    std::string guid;
    std::string productGuid;
};

// The list the wheel device publishes. incomplete: it may not match what is attached (before the
// first enumeration, after a failed one, at the 32-entry limit, or when the bound device was kept
// although the enumeration did not report it).
struct FfbDeviceList
{
    std::vector<FfbDeviceInfo> devices;
    bool incomplete = true;
};

} // namespace fp
