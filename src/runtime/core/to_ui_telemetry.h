#pragma once

// The latest telemetry summary for the UI: the one element of the uiTelemetry ring. Texts are
// fixed NUL-terminated arrays so the record stays plain.

#include <cstdint>

namespace fp {

struct ToUiTelemetry
{
    int64_t receiptNs = 0;
    bool valid = false; // true in every record the worker sends
    double deltaTime = 0.0;
    double elapsedTime = 0.0;
    int32_t lapNumber = 0;
    double lapStartTime = 0.0;
    char vehicleName[64]{};
    char trackName[64]{};
    char vehicleModel[31]{}; // cut before an incomplete UTF-8 sequence
    double filteredSteering = 0.0;
    double filteredThrottle = 0.0;
    double filteredBrake = 0.0;
};

} // namespace fp
