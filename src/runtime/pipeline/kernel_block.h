#pragma once

// The effect-filter kernels for one output period. The prototype rows (10 ms taps) are
// resampled to the period with the same unit gain and the same delay in milliseconds, so a
// strength setting feels the same at 100, 200 and 400 Hz. The blocks are built once before the
// workers start; the real-time threads only read them.

#include "runtime/pipeline/kernel_prototypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace fp {

inline constexpr std::size_t kKernelWidth16 = 64;
inline constexpr std::size_t kKernelWidth24 = 96;

// The output periods the runtime supports, in the order of its block array.
inline constexpr std::size_t kKernelBlockCount = 3;
inline constexpr std::array<int64_t, kKernelBlockCount> kKernelBlockPeriodsNs{10'000'000, 5'000'000, 2'500'000};

using KernelRows16 = std::array<std::array<double, kKernelWidth16>, kKernelRows>;
using KernelRows24 = std::array<std::array<double, kKernelWidth24>, kKernelRows>;

struct KernelBlock
{
    KernelRows16 kernels16{}; // row r holds taps16 taps, the rest 0
    uint64_t taps16 = 0;      // 16, 31 or 61
    double periodMs16 = 0.0;
    KernelRows24 kernels24{}; // row r holds taps24 taps, the rest 0
    uint64_t taps24 = 0;      // 24, 47 or 93
    double periodMs24 = 0.0;
    int64_t periodNs = 0;
    bool hasPeriod = false;
    double emphasisGain = 0.0;
    bool built = false;
};

enum class KernelResampleResult : int
{
    Ok = 0,
    BadArgument = 1,   // a spacing not finite and positive, or a prototype row with a bad tap
    TooManyTaps = 2,   // the target spacing needs more taps than a row holds
    Uncorrectable = 3, // a row could not be brought to unit sum and the prototype's delay
};

// Resamples every prototype row from spacing aMs to spacing bMs. On Ok, rows, taps and
// periodMs hold the result; otherwise rows may be partly written and taps and periodMs are left.
KernelResampleResult resampleKernelRows16(const PrototypeTable16& prototype, double aMs, double bMs,
                                          KernelRows16& rows, uint64_t& taps, double& periodMs);
KernelResampleResult resampleKernelRows24(const PrototypeTable24& prototype, double aMs, double bMs,
                                          KernelRows24& rows, uint64_t& taps, double& periodMs);

// Fills block for the period; on failure (period not finite and positive, no emphasis gain at
// that period, or rows that cannot be built) returns false and leaves block untouched.
bool buildKernelBlock(KernelBlock& block, int64_t periodNs);

// The first block that is built, has its period set and whose period is periodNs; null if none.
const KernelBlock* findKernelBlock(const KernelBlock* blocks, std::size_t count, int64_t periodNs);

} // namespace fp
