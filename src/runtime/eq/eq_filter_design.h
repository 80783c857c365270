#pragma once

// The one filter section of the EQ: a trapezoidal state-variable filter (the bilinear transform
// of the analog second-order low-pass/band-pass pair, cutoff prewarped by a tangent), how every
// band kind is designed with it, the crossover low pass, crossover spacing, the crossover delay
// compensation, and the exact responses the EQ curve is drawn from. The band sets run these
// per sample; the response evaluation uses the same designs so the curve matches the wheel.

#include "runtime/core/eq_band_type.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>

namespace fp {

inline constexpr double kSqrt2 = 1.414213562373095;

struct SvfCoeffs
{
    double g = 0.0;                 // prewarped cutoff, after the shelf adjustment
    double k = 1.4144271570014144;  // damping 1/Q, after the peak adjustment
    double a1 = 1.0;                // 1 / (1 + g·(g + k))
    double a2 = 0.0;                // a1·g
    double a3 = 0.0;                // a2·g
    double m0 = 1.0;                // weight of the section input
    double m1 = 0.0;                // weight of the band-pass node
    double m2 = 0.0;                // weight of the low-pass node
};

struct SvfState
{
    double ic1 = 0.0;
    double ic2 = 0.0;
};

// 100 Hz stands in for a sample rate that is not positive or not finite.
inline double usableSampleRateHz(double hz)
{
    return (hz > 0.0 && std::isfinite(hz)) ? hz : 100.0;
}

// Linear gain of a band gain in dB, limited to ±600 dB; unity for a non-finite value.
inline double gainDbToLinear(double db)
{
    return std::isfinite(db) ? std::pow(10.0, std::clamp(db, -600.0, 600.0) / 20.0) : 1.0;
}

// Tangent-warped cutoff; 0 without a positive sample rate.
double prewarp(double hz, double fsHz);

// A centre the section can realise at fsHz: 1 Hz when not finite, within 0.001 Hz..just below
// Nyquist (an invalid rate counts as 100 Hz).
double clampCentreHz(double hz, double fsHz);

// gainLinear is the band's linear gain, g its prewarped centre.
SvfCoeffs designSvf(EqBandType type, double gainLinear, double g, double q);

inline double svfTick(SvfState& s, const SvfCoeffs& c, double x)
{
    const double e = x - s.ic2;
    const double bp = c.a1 * s.ic1 + c.a2 * e;
    const double lp = s.ic2 + c.a2 * s.ic1 + c.a3 * e;
    s.ic1 = 2.0 * bp - s.ic1;
    s.ic2 = 2.0 * lp - s.ic2;
    return c.m0 * x + c.m1 * bp + c.m2 * lp;
}

// Second-order Butterworth low pass (k = √2) of the crossovers and the upper cut.
inline double lowpassTick(SvfState& s, double g, double x)
{
    const double a1 = 1.0 / ((g + kSqrt2) * g + 1.0);
    const double a2 = a1 * g;
    const double a3 = a2 * g;
    const double e = x - s.ic2;
    const double bp = a1 * s.ic1 + a2 * e;
    const double lp = s.ic2 + a2 * s.ic1 + a3 * e;
    s.ic1 = 2.0 * bp - s.ic1;
    s.ic2 = 2.0 * lp - s.ic2;
    return lp;
}

// Keeps crossovers at least 0.5 Hz, at most 0.4 × fsHz and neighbours at least 1.3 apart, so
// no two slices collapse into each other. effective must hold raw.size() values.
void spaceCrossovers(std::span<const double> raw, double fsHz, std::span<double> effective);

// Samples by which a crossover output is predicted ahead: half the low pass's group delay at DC.
double compensationDelay(double crossoverHz, double fsHz);

// α of a one-pole smoother s += (target − s)·α with time constant tauMs.
double smoothingAlpha(double dtSeconds, double tauMs);

// |a − b| ≤ tol·max(1, |a|, |b|); false with NaN. Inline: the band sets ask every sample.
inline bool nearRelative(double a, double b, double tol)
{
    return std::fabs(a - b) <= tol * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// |a − b| ≤ abs, or nearRelative with rel; false with NaN.
inline bool nearAbsRel(double a, double b, double rel, double abs)
{
    return std::fabs(a - b) <= abs || nearRelative(a, b, rel);
}

// Response of the crossover low pass at the prewarped frequency warpedHz for cutoff g
// (0 when g is not positive).
std::complex<double> lowpassResponse(double warpedHz, double g);

// Response of a designed section at the prewarped frequency warpedHz.
std::complex<double> sectionResponse(const SvfCoeffs& c, double warpedHz);

// 1 − e^(−jω) at ω = 2π·f/fs: the first difference, from which every compensation response at
// that frequency is built.
std::complex<double> firstDifferenceResponse(double omega);

// Response of the delay compensation of d samples, given the first difference's response u.
inline std::complex<double> compensationResponse(double d, std::complex<double> u)
{
    // 1 + d·u + (d²/2)·u²
    const double u2Re = u.real() * u.real() - u.imag() * u.imag();
    const double u2Im = 2.0 * u.real() * u.imag();
    return {1.0 + d * u.real() + 0.5 * d * d * u2Re, d * u.imag() + 0.5 * d * d * u2Im};
}

} // namespace fp
