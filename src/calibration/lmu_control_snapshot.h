#pragma once

// The game's controller file ("direct input.json") as the calibration reads it: the devices the
// game knows and its two steering bindings. A snapshot is made once by the reader and never
// changed afterwards, so it is shared between threads as is. Also the two identity checks that
// match a game device to a wheel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::calibration {

// The axis order of the file's "input axis properties": X, Y, Z, RX, RY, RZ, S0, S1.
inline constexpr size_t kLmuAxisCount = 8;

struct LmuControlDevice
{
    std::string name; // the member's key in "Devices"
    std::string productGuid;
    std::string productName;
    std::optional<bool> invertForceFeedback;
    std::optional<double> maxRotationDeg;                        // 90..3000
    std::array<std::optional<double>, kLmuAxisCount> axisCentres; // 0..1
};

struct LmuControlBinding
{
    struct Control
    {
        uint8_t axisIndex = 0;    // binding id / 2, into the axis order above
        uint8_t directionBit = 0; // binding id % 2
    };

    std::string device;
    std::optional<Control> control; // absent when the id was not an integer 0..15
};

struct LmuControlDocument
{
    std::vector<LmuControlDevice> devices;
    std::optional<LmuControlBinding> steerRight;
    std::optional<LmuControlBinding> steerLeft;
};

struct LmuControlSnapshot
{
    enum Status : int32_t
    {
        NoDocument = 0,
        ReadNow = 1,
        PreviousKept = 2, // the file was unreadable; the document read before from the same path
    };

    std::string path; // canonical path read; empty when there was none
    std::optional<LmuControlDocument> document;
    int32_t status = NoDocument;
};

// Without one pair of enclosing braces, every ASCII byte upper-cased.
std::string normalizeGuidText(std::string_view guid);

// The GUID text is not empty, its normalised form equals normalizedGuid and the product name's
// normalised form (normalizeDeviceName) equals normalizedName, byte for byte.
bool identityMatches(std::string_view guid, std::string_view productName, std::string_view normalizedGuid,
                     std::string_view normalizedName);

} // namespace vantorel::calibration
