#pragma once

// A finite-impulse-response filter whose taps are a row of a kernel table, chosen by a strength
// setting 0..100 (100 is the identity: the filter is bypassed). A setting change blends the
// taps over 300 ms. The ABS filter (64 slots, 16-tap table) can also compress its kernel in
// time by a stretch factor. Works in place on fixed arrays; nothing allocates.

#include "runtime/pipeline/kernel_block.h"

#include <array>
#include <cstddef>

namespace fp {

template <std::size_t Slots>
class KernelFilter
{
    static_assert(Slots == kKernelWidth16 || Slots == kKernelWidth24);

public:
    static constexpr double kCrossfadeMs = 300.0;
    static constexpr std::size_t kPrototypeTaps = Slots == kKernelWidth16 ? 16 : 24;
    using Taps = std::array<double, Slots>;

    KernelFilter();

    // Non-finite: ignored. Clamped to 0..100; the first setting applies at once, later ones
    // blend in over 300 ms.
    void setSetting(double setting);
    // One sample (dt in ms); stretch 0..1 shortens the kernel. Non-finite or out-of-range
    // arguments repeat the last output.
    double process(double x, double dtMs, double stretch = 1.0);
    bool isActive() const { return setting_ < 100.0 || elapsedMs_ < kCrossfadeMs; }

    // Takes its table and tap count from block (the built-in 10 ms table for null), installs the
    // setting's taps at once and refills its history from the next input. A block whose tap
    // count does not fit the filter is refused (false) and changes nothing.
    bool attachBlock(const KernelBlock* block);
    // Fills the history with x, as if x had always been the input.
    void prime(double x);

    const KernelBlock* block() const { return block_; }
    std::size_t tapCount() const { return taps_; }
    double setting() const { return setting_; }
    const Taps& liveTaps() const { return live_; }
    double lastOutput() const { return lastOutput_; }

private:
    void kernelForSetting(double setting, Taps& out) const;
    const double* row(std::size_t r) const;
    void advanceCrossfade(double dtMs);
    void updateSupport();

    // Past inputs, newest at writeIndex_; every input is stored twice, n slots apart, so that the
    // n inputs from writeIndex_ backwards in time are one contiguous run.
    std::array<double, 2 * Slots> history_{};
    Taps live_{};
    Taps start_{};
    Taps target_{};
    const KernelBlock* block_ = nullptr;
    std::size_t taps_ = kPrototypeTaps;
    std::size_t support_ = 1; // live taps from this index on are all 0
    std::size_t writeIndex_ = 0;
    double setting_ = 100.0;
    double elapsedMs_ = kCrossfadeMs;
    double lastOutput_ = 0.0;
    bool kernelSet_ = false;
    bool initialised_ = false;
};

using AbsKernelFilter = KernelFilter<kKernelWidth16>;
using CurbKernelFilter = KernelFilter<kKernelWidth24>;

extern template class KernelFilter<kKernelWidth16>;
extern template class KernelFilter<kKernelWidth24>;

} // namespace fp
