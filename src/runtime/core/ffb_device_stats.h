#pragma once

// The wheel device's own write counters, carried in fp::DeviceStatus.

#include <cstdint>

namespace fp {

struct FfbDeviceStats
{
    uint64_t writes = 0;
    uint64_t successfulWrites = 0;     // result not negative and not "success without download"
    uint64_t notDueReconnects = 0;     // reconnect calls made before they were due
    uint64_t transientLossWaits = 0;
    uint64_t transientLossWaitNs = 0;  // time spent in those waits

    bool operator==(const FfbDeviceStats&) const = default;
};

} // namespace fp
