#pragma once

#include <cstdint>

namespace fp {

// The kind of one EQ band. Stored and sent as its 8-bit value; values above 6 are refused.
enum class EqBandType : uint8_t {
    Split = 0, // a slice of the crossover bank, scaled by its gain
    Peak = 1,
    LowShelf = 2,
    HighShelf = 3,
    LowPass = 4,
    HighPass = 5,
    Notch = 6,
};

inline constexpr uint8_t kEqBandTypeMax = 6;

} // namespace fp
