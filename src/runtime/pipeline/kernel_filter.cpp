/*
 * Filters a signal by convolving its recent inputs with taps taken from a kernel table row.
 * setSetting works out the target taps; each process call moves the live taps towards them by its
 * dt, stores the input and sums the taps below support_. The history is filled from the first
 * sample after construction or attachBlock, so the output does not climb from zero. The attached
 * block is held by pointer and read again at later setting changes, so it must outlive its use
 * here.
 */
#include "runtime/pipeline/kernel_filter.h"

#include <algorithm>
#include <cmath>

namespace fp {

template <std::size_t Slots>
KernelFilter<Slots>::KernelFilter()
{
    live_[0] = 1.0;
    start_[0] = 1.0;
    target_[0] = 1.0;
}

template <std::size_t Slots>
const double* KernelFilter<Slots>::row(std::size_t r) const
{
    if constexpr (Slots == kKernelWidth16)
        return block_ != nullptr ? block_->kernels16[r].data() : kPrototypeP16[r].data();
    else
        return block_ != nullptr ? block_->kernels24[r].data() : kPrototypeP24[r].data();
}

template <std::size_t Slots>
void KernelFilter<Slots>::updateSupport()
{
    // Must run after each change of live_, because process ignores taps from support_ on. Taps
    // {0.5, 0.5, 0, ...} give 2; index 0 is never tested, so the result is at least 1.
    support_ = taps_;
    while (support_ > 1 && live_[support_ - 1] == 0.0)
        --support_;
}

template <std::size_t Slots>
void KernelFilter<Slots>::kernelForSetting(double setting, Taps& out) const
{
    out.fill(0.0);
    // Setting 37.25 gives e = 37 and t = 0.25, a quarter of the way from row 37 to row 38. Setting
    // 100 takes the last row directly, as there is no row after it to blend with.
    const auto e = static_cast<std::size_t>(setting);
    if (e >= kKernelRows - 1) {
        std::copy_n(row(kKernelRows - 1), taps_, out.begin());
        return;
    }
    const double* lo = row(e);
    const double* hi = row(e + 1);
    const double t = setting - static_cast<double>(e);
    for (std::size_t i = 0; i < taps_; ++i)
        out[i] = std::lerp(lo[i], hi[i], t);
}

template <std::size_t Slots>
void KernelFilter<Slots>::setSetting(double setting)
{
    if (!std::isfinite(setting))
        return;
    setting = std::clamp(setting, 0.0, 100.0);
    // A repeated setting must not restart a blend that is under way.
    if (kernelSet_ && setting == setting_)
        return;
    setting_ = setting;
    kernelForSetting(setting, target_);
    if (kernelSet_) {
        // Starting from the taps in use now keeps a change in mid-blend free of jumps; the full
        // 300 ms begin again.
        start_ = live_;
        elapsedMs_ = 0.0;
    } else {
        live_ = target_;
        kernelSet_ = true;
        updateSupport();
    }
}

template <std::size_t Slots>
void KernelFilter<Slots>::advanceCrossfade(double dtMs)
{
    if (elapsedMs_ == kCrossfadeMs)
        return;
    elapsedMs_ = std::min(elapsedMs_ + dtMs, kCrossfadeMs);
    // Summed steps can end a rounding error short of 300; the tolerance avoids one extra step.
    // Storing exactly kCrossfadeMs is what lets the equality test above and isActive see the blend
    // as over.
    if (elapsedMs_ >= kCrossfadeMs - dtMs * 1e-9) {
        elapsedMs_ = kCrossfadeMs;
        live_ = target_;
        updateSupport();
        return;
    }
    const double t = elapsedMs_ / kCrossfadeMs;
    for (std::size_t i = 0; i < taps_; ++i)
        live_[i] = std::lerp(start_[i], target_[i], t);
    updateSupport();
}

template <std::size_t Slots>
void KernelFilter<Slots>::prime(double x)
{
    std::fill_n(history_.begin(), 2 * taps_, x);
    writeIndex_ = 0;
    lastOutput_ = x;
    initialised_ = true;
}

template <std::size_t Slots>
double KernelFilter<Slots>::process(double x, double dtMs, double stretch)
{
    if (!std::isfinite(x) || !std::isfinite(dtMs) || dtMs <= 0.0 || !std::isfinite(stretch) || stretch < 0.0
        || stretch > 1.0)
        return lastOutput_;
    if (!kernelSet_)
        setSetting(100.0);
    if (!initialised_)
        prime(x);
    advanceCrossfade(dtMs);

    const std::size_t n = taps_;
    // The index walks down and wraps: with n = 16 it goes from 0 to 15, the input lands in slots
    // 15 and 31, and past covers 15 to 30.
    writeIndex_ = (writeIndex_ == 0 ? n : writeIndex_) - 1;
    history_[writeIndex_] = x;
    history_[writeIndex_ + n] = x;
    const double* past = history_.data() + writeIndex_; // past[i]: the input i samples back
    // The input i stretched samples back; between two entries when that is fractional.
    auto delayed = [&](std::size_t i) {
        if (stretch == 1.0)
            return past[i];
        // With stretch 0.5, i = 3 falls at 1.5, halfway between past[1] and past[2].
        const double position = static_cast<double>(i) * stretch;
        const auto k = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(k);
        return fraction > 0.0 && k + 1 < n ? std::lerp(past[k], past[k + 1], fraction) : past[k];
    };

    double y = x;
    if (isActive()) {
        // The convolution as differences from the newest input, exact for the identity. Only the
        // taps up to the last non-zero one count; four partial sums keep the additions from
        // waiting on each other.
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        const std::size_t support = support_;
        if (stretch == 1.0) {
            for (std::size_t i = 1; i < support; ++i)
                sums[i & 3] += live_[i] * (past[i] - x);
        } else {
            for (std::size_t i = 1; i < support; ++i)
                sums[i & 3] += live_[i] * (delayed(i) - x);
        }
        y += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        if (!std::isfinite(y)) {
            // Huge inputs can overflow the differences; the weighted mean of the same inputs cannot.
            double weight = live_[0];
            y = x;
            for (std::size_t i = 1; i < support; ++i) {
                // Skipping zero taps also avoids 0 / 0 while weight is still 0. Taps 0.5, 0.25,
                // 0.25 blend in with factors 1/3 and then 1/4, which yields the same weighted
                // mean.
                if (live_[i] == 0.0)
                    continue;
                weight += live_[i];
                y = std::lerp(y, delayed(i), live_[i] / weight);
            }
            if (!std::isfinite(y))
                return lastOutput_;
        }
    }
    lastOutput_ = y;
    return y;
}

template <std::size_t Slots>
bool KernelFilter<Slots>::attachBlock(const KernelBlock* block)
{
    uint64_t taps = kPrototypeTaps;
    if (block != nullptr)
        taps = Slots == kKernelWidth16 ? block->taps16 : block->taps24;
    if (taps < 1 || taps > Slots)
        return false;
    block_ = block;
    taps_ = static_cast<std::size_t>(taps);
    kernelForSetting(setting_, live_);
    start_ = live_;
    target_ = live_;
    updateSupport();
    elapsedMs_ = kCrossfadeMs;
    // The stored inputs are laid out for the old tap count, so the next process call primes the
    // history anew.
    writeIndex_ = 0;
    initialised_ = false;
    return true;
}

template class KernelFilter<kKernelWidth16>;
template class KernelFilter<kKernelWidth24>;

} // namespace fp
