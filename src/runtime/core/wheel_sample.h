#pragma once

// The device worker's answer to a wheel-position request (parameter keys 43 and 44).

#include <cstdint>

namespace fp {

struct WheelSample
{
    int64_t time = 0;          // steady ns: request taken up (averaged) or just after the read (single)
    uint64_t requestStamp = 0; // the value of the request entry
    uint8_t valid = 0;
    double position = 0.0; // -1..1; 0 when not valid
    int32_t sampleCount = 0;
    uint8_t single = 0; // 1 for a single read (key 44), 0 for an averaged sample (key 43)
};

} // namespace fp
