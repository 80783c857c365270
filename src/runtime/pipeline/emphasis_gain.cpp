/*
 * Computes the curb boost gain from the complex response of the sampled high-pass at 17 Hz, then
 * solves a quadratic for the gain that doubles the signal. Inputs and intermediate results without
 * a usable answer end in NaN, so callers have to check for it.
 */
#include "runtime/pipeline/emphasis_gain.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace fp {
namespace {

constexpr double kEmphasisHz = 17.0;
constexpr double kEmphasisHighPassTauMs = 15.0;

} // namespace

double emphasisGain(double periodMs)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(periodMs) || periodMs <= 0.0)
        return nan;
    const double cycles = kEmphasisHz * periodMs / 1000.0; // cycles per sample
    if (!std::isfinite(cycles))
        return nan;
    // Whole cycles per sample look like 0 Hz: a period of 1000 / 17 ms gives one cycle and a phase
    // of 0. The tolerance below absorbs rounding in that case.
    const double phase = std::remainder(cycles, 1.0);
    if (std::fabs(phase) <= std::max(1.0, std::fabs(cycles)) * std::ldexp(1.0, -50))
        return nan;

    // Response at 17 Hz of y = x - lowpass(x), the low-pass with coefficient 1 - beta.
    const double beta = std::exp(-periodMs / kEmphasisHighPassTauMs);
    const double omega = -2.0 * std::numbers::pi * phase;
    const std::complex<double> z(std::cos(omega), std::sin(omega));
    const std::complex<double> denominator = 1.0 - beta * z;
    if (denominator == 0.0)
        return nan;
    const std::complex<double> h = beta * (1.0 - z) / denominator;
    if (!std::isfinite(h.real()) || !std::isfinite(h.imag()))
        return nan;

    // The positive root of |1 + g H| = 2.
    const double re = h.real();
    // Solves |H|²g² + 2 Re(H) g - 3 = 0. For H = 1 this gives 3 / (2 + 1) = 1, which doubles the
    // signal.
    const double g = 3.0 / (std::sqrt(3.0 * std::norm(h) + re * re) + re);
    if (!std::isfinite(g) || g <= 0.0)
        return nan;
    return g;
}

} // namespace fp
