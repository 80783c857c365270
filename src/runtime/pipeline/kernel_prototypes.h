#pragma once

// The effect-filter kernels as designed, for a 10 ms sample period: one row per strength
// setting 0..100. Row 100 is the identity; lower settings smooth more and delay more, and a
// row's centroid never rises from one setting to the next.

#include <array>
#include <cstddef>

namespace fp {

inline constexpr std::size_t kKernelRows = 101;
inline constexpr double kPrototypeSpacingMs = 10.0;

using PrototypeTable16 = std::array<std::array<double, 16>, kKernelRows>;
using PrototypeTable24 = std::array<std::array<double, 24>, kKernelRows>;

// 16 taps, for the ABS filter.
extern const PrototypeTable16 kPrototypeP16;
// 24 taps, for the two curb filters.
extern const PrototypeTable24 kPrototypeP24;

} // namespace fp
