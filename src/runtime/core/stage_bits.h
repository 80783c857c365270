#pragma once

// The nine pipeline stage switches. A stage command carries the whole set; every bit is applied.

#include <cstdint>

namespace fp {

struct StageBits
{
    enum Bit : uint32_t {
        Eq = 1u << 0,
        Lut = 1u << 1,
        OefSmoothing = 1u << 2,
        SlipUnderOversteer = 1u << 3,
        CrashOverride = 1u << 4,
        FfbProcessing = 1u << 5, // crossfade between processed and unprocessed force
        FfbForce = 1u << 6,      // force output
        SlewRate = 1u << 7,
        ExtraEffects = 1u << 8,
    };
    static constexpr uint32_t kAll = (1u << 9) - 1; // 511, the largest valid set

    uint32_t bits = 0;

    constexpr bool isValid() const { return bits <= kAll; }
    constexpr bool has(Bit bit) const { return (bits & bit) != 0; }
    constexpr void set(Bit bit, bool on) { bits = on ? (bits | bit) : (bits & ~static_cast<uint32_t>(bit)); }

    bool operator==(const StageBits&) const = default;
};

} // namespace fp
