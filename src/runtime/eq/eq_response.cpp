/*
 * Computes the EQ curve in two stages: prepare() turns a band layout into cutoffs, delays and
 * section coefficients, and evaluateDb() combines their complex responses at one frequency.
 * Evaluation reads what the last prepare() stored, so it has to follow one. Split bands scale
 * crossover slices, which add up; the other types are sections in series, which multiply.
 */
#include "runtime/eq/eq_response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <span>

namespace fp {

bool EqResponse::samePreparedLayout(const EqBandParams& params) const
{
    // Bitwise, so that a NaN compares equal to itself and the result is exactly what a fresh
    // preparation would give.
    const EqBandParams& p = preparedParams_;
    // a and b bind as references to whole arrays, so sizeof covers the full array; a difference
    // past bandCount merely causes another preparation.
    const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    return prepared_ && same(p.bandCount, params.bandCount) && same(p.sampleRateHz, params.sampleRateHz)
           && same(p.cutHz, params.cutHz) && same(p.crossoversHz, params.crossoversHz)
           && same(p.gainsLinear, params.gainsLinear) && same(p.q, params.q) && same(p.centresHz, params.centresHz)
           && same(p.types, params.types);
}

void EqResponse::prepare(const EqBandParams& params)
{
    if (samePreparedLayout(params))
        return;
    prepared_ = true;
    preparedParams_ = params;

    const int32_t n = std::clamp(params.bandCount, 0, kEqMaxBands);
    const int32_t m = std::max(n - 1, 0);
    const double fs = params.sampleRateHz;
    bandCount_ = n;
    sampleRateHz_ = fs;
    cutHz_ = params.cutHz;

    std::copy_n(params.crossoversHz, m, crossoversHz_);
    spaceCrossovers(std::span<const double>(crossoversHz_, m), fs, std::span<double>(effectiveCrossoversHz_, m));
    for (int32_t j = 0; j < m; ++j) {
        crossoverG_[j] = prewarp(std::max(effectiveCrossoversHz_[j], 1e-9), fs);
        compensationD_[j] = compensationDelay(effectiveCrossoversHz_[j], fs);
    }
    cutG_ = cutHz_ > 0.0 ? prewarp(std::fabs(cutHz_), fs) : 0.0;

    for (int32_t i = 0; i < n; ++i) {
        gainsLinear_[i] = params.gainsLinear[i];
        types_[i] = params.types[i];
        coeffs_[i] = SvfCoeffs{};
        // The floor keeps a zero gain from reaching designSvf(), which would treat it as unusable
        // and pass the input through unchanged.
        if (types_[i] != EqBandType::Split)
            coeffs_[i] = designSvf(types_[i], std::max(gainsLinear_[i], 1e-12),
                                   prewarp(clampCentreHz(params.centresHz[i], fs), fs), params.q[i]);
    }
}

double EqResponse::evaluateDb(double hz) const
{
    const int32_t n = bandCount_;
    const double fs = sampleRateHz_;
    if (n <= 0 || !(fs > 0.0))
        return 0.0;

    const double x = std::min(std::fabs(hz), 0.5 * fs * 0.999999);
    // The delay compensation is built from sample differences and needs the true angle; the
    // filters need the warped frequency.
    const double omega = 2.0 * std::numbers::pi * x / fs;
    const double warped = prewarp(x, fs);

    const std::complex<double> v = cutHz_ > 0.0 ? lowpassResponse(warped, cutG_) : 1.0;
    const auto t = [&](int32_t i) { return types_[i] == EqBandType::Split ? gainsLinear_[i] : 1.0; };

    std::complex<double> h;
    if (n == 1) {
        h = t(0) * v;
    } else {
        const std::complex<double> difference = firstDifferenceResponse(omega);
        std::complex<double> lows[kEqMaxCrossovers];
        for (int32_t j = 0; j < n - 1; ++j)
            lows[j] = lowpassResponse(warped, crossoverG_[j]) * compensationResponse(compensationD_[j], difference);
        // The slices lows[0], lows[i] − lows[i − 1] and v − lows[n − 2] add up to v, so with unity
        // gains h is just v. With three bands and gains 2, 1, 1 it is v + lows[0].
        h = v + (t(0) - 1.0) * lows[0];
        for (int32_t i = 1; i < n - 1; ++i)
            h += (t(i) - 1.0) * (lows[i] - lows[i - 1]);
        h += (t(n - 1) - 1.0) * (v - lows[n - 2]);
    }
    for (int32_t i = 0; i < n; ++i) {
        if (types_[i] != EqBandType::Split)
            h *= sectionResponse(coeffs_[i], warped);
    }
    return 20.0 * std::log10(std::max(std::abs(h), 1e-9));
}

} // namespace fp
