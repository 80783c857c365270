#pragma once

// What the device worker is to drive: the payload of a DeviceSettings command after its header.
// The GUID text is the one owned resource among the command payloads.

#include <cstdint>
#include <string>

namespace fp {

struct DeviceSettings
{
    std::string wantedDevice; // the wanted device's GUID text
    uint8_t invert = 0;       // 1 inverts the force
    uint32_t forceRebind = 0;
    uint64_t lutSubmissionId = 0; // with lutOn: the LUT state a force frame must carry to be written
    uint8_t lutOn = 0;

    bool operator==(const DeviceSettings&) const = default;
};

} // namespace fp
