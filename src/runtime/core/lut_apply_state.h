#pragma once

// The LUT state the math processor applies, published through the lutApplyState snapshot.

#include <cstdint>

namespace fp {

struct LutApplyState
{
    uint64_t appliedSubmissionId = 0;
    bool lutOn = false; // the LUT stage bit

    bool operator==(const LutApplyState&) const = default;
};

} // namespace fp
