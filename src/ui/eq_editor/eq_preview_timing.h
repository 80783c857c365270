#pragma once

// The rate at which the graph previews the EQ, as the window hands it over.

#include <cstdint>

// The frequency-region table of one input rate (eq_frequency_regions.h); timings compare it by
// identity only.
struct EqRateDescriptor;

// The rate at which the game's force really arrives, and the frequency limits that follow from it.
struct EqPreviewTiming
{
    int64_t periodNs = 0;         // sample period of the force input
    double cutFrequencyHz = 0.0;  // the engine's upper cut at this rate; below Nyquist
    double maxFrequencyHz = 0.0;  // top of the editing range (48, 96 or 192 Hz)
    int source = 2;               // 0 incoming force, 1 configured game rate, 2 fallback
    const EqRateDescriptor* rateDescriptor = nullptr;

    bool operator==(const EqPreviewTiming&) const = default;
};
