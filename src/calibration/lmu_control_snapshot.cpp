/*
 * Compares a game device with a wheel on normalised text: the game's side is normalised here on
 * each call, the wheel's side must arrive normalised.
 */
#include "calibration/lmu_control_snapshot.h"

#include "calibration/device_name.h"

namespace vantorel::calibration {

std::string normalizeGuidText(std::string_view guid)
{
    // One pair goes at most: "{{ab}}" becomes "{AB}", and a lone "{" stays.
    if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}')
        guid = guid.substr(1, guid.size() - 2);
    std::string result(guid);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

bool identityMatches(std::string_view guid, std::string_view productName, std::string_view normalizedGuid,
                     std::string_view normalizedName)
{
    return !guid.empty() && normalizeGuidText(guid) == normalizedGuid
        && normalizeDeviceName(productName) == normalizedName;
}

} // namespace vantorel::calibration
