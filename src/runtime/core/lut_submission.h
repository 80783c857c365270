#pragma once

// The outcome of submitting a LUT file, and why a LUT is submitted.

#include <cstdint>

namespace fp {

struct LutSubmission
{
    enum Status : int32_t {
        Queued = 0,     // the math processor accepted the table
        NotQueued = 1,  // no submit function, or the math processor refused (a switch still in flight)
        LoadFailed = 2, // the file could not be loaded
    };

    Status status = NotQueued;
    uint64_t submissionId = 0; // the math processor's id when queued, else 0

    bool operator==(const LutSubmission&) const = default;
};

enum class LutIntent : uint8_t {
    Reload = 0,      // read the file again, whatever is cached
    ReuseLoaded = 1, // a table already loaded for the same path may be reused
};

} // namespace fp
