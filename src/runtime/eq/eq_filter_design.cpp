/*
 * Designs the EQ's filter sections and computes their exact frequency responses. Frequencies first
 * pass through prewarp(), and both designSvf() and the response functions work on that tangent
 * scale, so a cutoff and a probed frequency compare directly as the ratio Ω. Crossovers are spaced
 * before their cutoffs and delays are derived. The functions keep no state, and their guards
 * return a neutral value rather than report an error.
 */
#include "runtime/eq/eq_filter_design.h"

#include "runtime/core/eq_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace fp {

namespace {

constexpr double kNyquistMargin = 0.999999;
constexpr double kMaxAngle = 1.5707947559985698; // (π/2) × 0.999999

} // namespace

double prewarp(double hz, double fsHz)
{
    // The negated test also turns away a NaN rate. At a quarter of the rate the angle is π/4 and
    // the result 1; towards Nyquist the tangent grows without bound, so the caps below keep it
    // finite.
    if (!(fsHz > 0.0))
        return 0.0;
    const double x = std::min(std::fabs(hz), 0.5 * fsHz * kNyquistMargin);
    const double angle = std::min(x * std::numbers::pi / fsHz, kMaxAngle);
    return std::tan(angle);
}

double clampCentreHz(double hz, double fsHz)
{
    const double fs = (fsHz > 0.0 && std::isfinite(fsHz)) ? fsHz : 100.0;
    if (!std::isfinite(hz))
        return 1.0;
    return std::clamp(hz, 0.001, std::max(0.5 * fs * kNyquistMargin, 0.001));
}

SvfCoeffs designSvf(EqBandType type, double gainLinear, double g, double q)
{
    SvfCoeffs c;
    if (type == EqBandType::Split)
        return c;
    const double quality = std::isfinite(q) ? std::clamp(q, kEqMinQ, kEqMaxQ) : kEqDefaultQ;
    if (!(g > 0.0) || !std::isfinite(g))
        return c;

    const double k = 1.0 / quality;
    double gUsed = g;
    double kUsed = k;
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;
    // Without a usable gain the weights stay 1, 0, 0 and the section passes its input unchanged,
    // whatever its type.
    if (std::isfinite(gainLinear) && gainLinear > 0.0) {
        const double gain = gainLinear;
        const double a = std::sqrt(gain);
        const double b = std::sqrt(a);
        switch (type) {
        case EqBandType::Peak:
            // At the centre the section gives 1 + m1 / kUsed, which is the gain: gain 4 and Q 1
            // give kUsed 0.5, m1 1.5 and 1 + 3 = 4.
            kUsed = k / a;
            m1 = (gain - 1.0) * kUsed;
            break;
        case EqBandType::LowShelf:
            // The shifted cutoff puts half the dB gain at the centre: gain 16 gives a = 4 and b =
            // 2, so the response is m0 + m2 = 16 at DC, 4 at the centre and 1 far above.
            gUsed = g / b;
            m1 = (a - 1.0) * k;
            m2 = gain - 1.0;
            break;
        case EqBandType::HighShelf:
            gUsed = g * b;
            m0 = gain;
            m1 = (1.0 - a) * k * a;
            m2 = 1.0 - gain;
            break;
        case EqBandType::LowPass:
            m0 = 0.0;
            m2 = gain;
            break;
        case EqBandType::HighPass:
            m0 = gain;
            m1 = -k * gain;
            m2 = -gain;
            break;
        case EqBandType::Notch:
            m0 = gain;
            m1 = -k * gain;
            break;
        case EqBandType::Split:
            break;
        }
    }
    c.g = gUsed;
    c.k = kUsed;
    // Solves the section's feedback once per design, so svfTick() needs no division; it must use
    // the adjusted g and k.
    c.a1 = 1.0 / ((kUsed + gUsed) * gUsed + 1.0);
    c.a2 = c.a1 * gUsed;
    c.a3 = c.a2 * gUsed;
    c.m0 = m0;
    c.m1 = m1;
    c.m2 = m2;
    return c;
}

void spaceCrossovers(std::span<const double> raw, double fsHz, std::span<double> effective)
{
    constexpr double kLowHz = 0.5;
    constexpr double kRatio = 1.3;
    const double high = std::max(
        (fsHz > 0.0 && std::isfinite(fsHz)) ? 0.5 * fsHz * 0.8 : std::numeric_limits<double>::infinity(), kLowHz);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Works upwards from the neighbour already placed: 100, 110, 120 become 100, 130, 169. The
        // ceiling is applied last and wins over the ratio.
        const double floor = i == 0 ? kLowHz : std::max(effective[i - 1] * kRatio, kLowHz);
        effective[i] = std::min(std::max(raw[i], floor), high);
    }
}

double compensationDelay(double crossoverHz, double fsHz)
{
    if (!(crossoverHz > 0.0))
        return 0.0;
    return kSqrt2 / (2.0 * std::numbers::pi * crossoverHz) * fsHz * 0.5;
}

double smoothingAlpha(double dtSeconds, double tauMs)
{
    if (!(dtSeconds > 0.0))
        return 0.0;
    // The floor lets a zero time constant reach the target in practically one step instead of
    // dividing by zero.
    const double tau = std::max(tauMs * 0.001, 1e-9);
    return 1.0 - std::exp(-dtSeconds / tau);
}

// Complex arithmetic is spelled out: these run for every point of every curve redraw, and the
// library's division guards against infinities we never produce.
std::complex<double> lowpassResponse(double warpedHz, double g)
{
    if (!(g > 0.0))
        return 0.0;
    const double w = warpedHz / g;
    if (!std::isfinite(w))
        return 0.0;
    // 1 / ((1 − Ω²) + j√2Ω)
    const double re = 1.0 - w * w;
    const double im = kSqrt2 * w;
    const double norm = re * re + im * im;
    return {re / norm, -im / norm};
}

std::complex<double> sectionResponse(const SvfCoeffs& c, double warpedHz)
{
    if (!(c.g > 0.0))
        return c.m0;
    const double w = warpedHz / c.g;
    if (!std::isfinite(w))
        return c.m0;
    // m0 + (m2 + j·m1·Ω) / ((1 − Ω²) + j·k·Ω)
    const double numRe = c.m2;
    const double numIm = c.m1 * w;
    const double denRe = 1.0 - w * w;
    const double denIm = c.k * w;
    const double norm = denRe * denRe + denIm * denIm;
    const double re = c.m0 + (numRe * denRe + numIm * denIm) / norm;
    const double im = (numIm * denRe - numRe * denIm) / norm;
    // A factor of 1 leaves the product of the sections unchanged.
    if (!std::isfinite(re) || !std::isfinite(im))
        return 1.0;
    return {re, im};
}

std::complex<double> firstDifferenceResponse(double omega)
{
    return {1.0 - std::cos(omega), std::sin(omega)};
}

} // namespace fp
