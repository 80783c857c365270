/*
 * Runs the EQ one sample at a time. Low passes at the crossovers cut the input into slices that
 * add up to the whole signal; Split bands weight their slice, and bands of other types then filter
 * the sum one after another. Setters only store targets and publish parameters, while process()
 * smooths towards them and recomputes coefficients when a value or the sample rate has moved far
 * enough. rebuild() clears all filter state and any waiting prime request, so requestPrime() has
 * to follow it.
 */
#include "runtime/eq/eq_band_set.h"

#include "runtime/core/eq_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace fp {

namespace {

// Marks a cached value as not computed yet, so that its first use computes it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Smoothing time constants: gains settle faster than crossover and cut frequencies, and the
// energies are averaged over the longest time.
constexpr double kGainTauMs = 5.0;
constexpr double kCrossoverTauMs = 20.0;
constexpr double kEnergyTauMs = 100.0;
constexpr double kBypassTauMs = 3.0;

// Four doubles; without AVX the compiler runs them as SSE2 pairs.
using Vec4 = double __attribute__((vector_size(32)));

} // namespace

EqBandSet::EqBandSet()
{
    std::fill(std::begin(q_), std::end(q_), kEqDefaultQ);
    std::fill(std::begin(centresHz_), std::end(centresHz_), 1.0);
    std::fill(std::begin(gainTargets_), std::end(gainTargets_), 1.0);
    resetState();
}

// Loads a new layout and starts from cleared state. Slots beyond the band count get neutral values
// (Split, default Q, gain 1), and the parameters are published last, once they are consistent.
void EqBandSet::rebuild(const EqTopology& record, double cutHz, double sampleRateHz)
{
    const int32_t n = std::clamp(record.bandCount, 0, kEqMaxBands);
    const int32_t m = std::max(n - 1, 0);
    sampleRateHz_ = sampleRateHz;
    bandCount_.store(n, std::memory_order_release);
    cutHz_ = cutHz;
    for (int32_t j = 0; j < kEqMaxCrossovers; ++j)
        crossoversHz_[j] = j < m ? record.crossoversHz[j] : 0.0;
    for (int32_t i = 0; i < kEqMaxBands; ++i) {
        const bool used = i < n;
        const auto type = static_cast<uint8_t>(record.types[i]);
        // A type number above the known range falls back to Split, so no filter is designed for
        // it.
        types_[i] = used && type <= kEqBandTypeMax ? record.types[i] : EqBandType::Split;
        q_[i] = used && std::isfinite(record.q[i]) ? std::clamp(record.q[i], kEqMinQ, kEqMaxQ) : kEqDefaultQ;
        centresHz_[i] = used ? clampCentreHz(record.centresHz[i], sampleRateHz_) : 1.0;
        gainTargets_[i] = used ? gainDbToLinear(record.gainsDb[i]) : 1.0;
    }
    layoutCutHz_ = record.cutHz;
    topCentreHz_ = n > 0 ? record.centresHz[n - 1] : 0.0;
    resetState();
    publishParams();
}

void EqBandSet::resetState()
{
    for (int32_t j = 0; j < kEqMaxCrossovers; ++j) {
        crossoverStates_[j] = {};
        crossoverSmoothers_[j] = {};
        crossoverG_[j] = 0.0;
        crossoverLastHz_[j] = kNaN;
        effectiveCrossoversHz_[j] = 0.0;
        lowpassOut_[j] = 0.0;
        compPrevOut_[j] = 0.0;
        compPrevDiff_[j] = 0.0;
    }
    effectiveCount_ = 0;
    for (auto& group : groupStates_)
        std::fill(std::begin(group), std::end(group), 0.0);
    for (int32_t i = 0; i < kEqMaxBands; ++i) {
        bandStates_[i] = {};
        bandCoeffs_[i] = {};
        lastDesignGain_[i] = kNaN;
        gainSmoothers_[i] = {};
        smoothedGains_[i] = 0.0;
        energies_[i] = 0.0;
    }
    centreGSampleRate_ = kNaN;
    cutState_ = {};
    cutSmoother_ = {};
    cutLastHz_ = kNaN;
    cutG_ = 0.0;
    lastCutOutput_ = 0.0;
    // Set to true so that a cut already active on the first sample does not count as just switched
    // on; it starts from zero state unless primed.
    cutWasActive_ = true;
    retuneSampleRate_ = kNaN;
    lastDt_ = kNaN;
    alphaGain_ = alphaCrossover_ = alphaEnergy_ = alphaBypass_ = 0.0;
    bypassMix_ = 0.0;
    // Makes the next sample take the bypass position at once instead of fading to it.
    bypassMixInitialised_ = false;
    primeRequested_ = false;
    primeLevel_ = 0.0;
    lastLowestOutput_ = 0.0;
    hasProcessed_ = false;
    spacingDirty_ = true;
    spacingSampleRate_ = -1.0;
    vectorLayoutActive_ = false;
}

// Publishes the targets and the configured crossovers, not the smoothed gains or the spaced
// crossovers that process() currently uses.
void EqBandSet::publishParams()
{
    EqBandParams params;
    params.bandCount = bandCount_.load(std::memory_order_relaxed);
    params.sampleRateHz = sampleRateHz_;
    params.cutHz = cutHz_;
    std::copy(std::begin(crossoversHz_), std::end(crossoversHz_), params.crossoversHz);
    std::copy(std::begin(gainTargets_), std::end(gainTargets_), params.gainsLinear);
    std::copy(std::begin(q_), std::end(q_), params.q);
    std::copy(std::begin(centresHz_), std::end(centresHz_), params.centresHz);
    std::copy(std::begin(types_), std::end(types_), params.types);
    parameterSnapshot_.publish(params);
}

// Keeps the filter state; the next process() call notices the changed rate and recomputes what
// depends on it.
void EqBandSet::setSampleRate(double hz)
{
    sampleRateHz_ = hz;
    publishParams();
}

// Reads one entry per current band, so the array must hold at least that many. The gains take
// effect gradually through the smoothers.
void EqBandSet::setGainsDb(const double* gainsDb)
{
    const int32_t n = bandCount_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i)
        gainTargets_[i] = gainDbToLinear(gainsDb[i]);
    publishParams();
}

// A cut of 0 or below switches the cut filter off. The layout cut is stored even when the running
// cut is unchanged, as it is not among the published parameters.
void EqBandSet::setCut(double layoutCutHz, double cutHz)
{
    layoutCutHz_ = layoutCutHz;
    if (cutHz == cutHz_)
        return;
    cutHz_ = cutHz;
    publishParams();
}

// The next process() call that has a band starts its filters as if the input had long been at this
// level. With no bands the request stays waiting.
void EqBandSet::requestPrime(double level)
{
    primeRequested_ = true;
    primeLevel_ = level;
}

void EqBandSet::clearEnergies()
{
    std::fill(std::begin(energies_), std::end(energies_), 0.0);
}

double EqBandSet::process(double x)
{
    const int32_t n = bandCount_.load(std::memory_order_relaxed);
    if (n < 1)
        return x;
    const int32_t m = n - 1;
    const double fs = usableSampleRateHz(sampleRateHz_);

    // Spacing depends on the sample rate, so it runs again after a reset or a rate change,
    // together with the prediction delays derived from the spaced frequencies.
    if (m > 0 && (spacingDirty_ || !nearRelative(fs, spacingSampleRate_, 1e-9))) {
        spaceCrossovers(std::span<const double>(crossoversHz_, m), fs, std::span<double>(effectiveCrossoversHz_, m));
        effectiveCount_ = m;
        spacingSampleRate_ = fs;
        spacingDirty_ = false;
        for (int32_t j = 0; j < m; ++j) {
            const double d = compensationDelay(effectiveCrossoversHz_[j], fs);
            compD_[j] = d;
            compHalfD2_[j] = 0.5 * d * d;
        }
    }

    const double dt = 1.0 / fs;
    if (std::isnan(lastDt_) || !nearRelative(dt, lastDt_, 1e-9)) {
        lastDt_ = dt;
        alphaGain_ = smoothingAlpha(dt, kGainTauMs);
        alphaCrossover_ = smoothingAlpha(dt, kCrossoverTauMs);
        alphaEnergy_ = smoothingAlpha(dt, kEnergyTauMs);
        alphaBypass_ = smoothingAlpha(dt, kBypassTauMs);
    }

    const double bypassTarget = bypass_ ? 1.0 : 0.0;
    if (!bypassMixInitialised_) {
        bypassMix_ = bypassTarget;
        bypassMixInitialised_ = true;
    } else {
        bypassMix_ += (bypassTarget - bypassMix_) * alphaBypass_;
    }
    bypassMix_ = std::clamp(bypassMix_, 0.0, 1.0);

    for (int32_t i = 0; i < n; ++i)
        smoothedGains_[i] = gainSmoothers_[i].step(gainTargets_[i], alphaGain_);

    const bool retune = std::isnan(retuneSampleRate_) || !nearRelative(fs, retuneSampleRate_, 1e-4);
    retuneSampleRate_ = fs;

    for (int32_t j = 0; j < m; ++j) {
        const double source = effectiveCount_ == m ? effectiveCrossoversHz_[j] : crossoversHz_[j];
        const double smoothed = crossoverSmoothers_[j].step(source, alphaCrossover_);
        // Compares with the frequency last tuned to, not with the previous sample, so many tiny
        // steps still add up to a retune while a settled smoother skips the prewarp.
        if (std::isnan(crossoverLastHz_[j]) || retune || !nearAbsRel(smoothed, crossoverLastHz_[j], 1e-4, 0.001)) {
            crossoverLastHz_[j] = smoothed;
            crossoverG_[j] = prewarp(smoothed, fs);
        }
    }

    const bool cutActive = cutHz_ > 0.0;
    if (cutActive) {
        const double smoothed = cutSmoother_.step(cutHz_, alphaCrossover_);
        if (std::isnan(cutLastHz_) || retune || !nearAbsRel(smoothed, cutLastHz_, 1e-4, 0.001)) {
            cutLastHz_ = smoothed;
            cutG_ = prewarp(smoothed, fs);
        }
    }

    if (primeRequested_) {
        for (int32_t j = 0; j < m; ++j) {
            // With ic1 at 0 and ic2 at the level, a constant input of that level passes unchanged
            // from the first sample; equal previous output and zero difference keep the prediction
            // still too.
            crossoverStates_[j] = {0.0, primeLevel_};
            compPrevOut_[j] = primeLevel_;
            compPrevDiff_[j] = 0.0;
        }
        // The primed values are in the scalar states. Clearing the flag makes the conversion below
        // copy them into the groups, which would otherwise run on with their old state.
        vectorLayoutActive_ = false;
    }

    // A cut switched on while running starts at the present input instead of ringing up from 0.
    if (cutActive) {
        if (primeRequested_)
            cutState_ = {0.0, primeLevel_};
        else if (!cutWasActive_)
            cutState_ = {0.0, x};
    }
    cutWasActive_ = cutActive;

    const bool useGroups = vectorPathAllowed_ && m >= kGroupWidth;
    // With 6 crossovers, one group of four covers 0 to 3 and the scalar loop runs 4 and 5.
    const int groups = useGroups ? m / kGroupWidth : 0;
    if (useGroups != vectorLayoutActive_) {
        // Takes m / kGroupWidth because groups is 0 when leaving the vector path, and the state
        // must still be copied back.
        convertCrossoverLayout(useGroups, m / kGroupWidth);
        vectorLayoutActive_ = useGroups;
    }

    if (groups > 0)
        runCrossoverGroups(groups, x);
    for (int32_t j = groups * kGroupWidth; j < m; ++j)
        lowpassOut_[j] = lowpassTick(crossoverStates_[j], crossoverG_[j], x);

    if (m > 0)
        lastLowestOutput_ = lowpassOut_[0];

    // Predict each crossover output half its group delay ahead, so the slices line up in time.
    for (int32_t j = 0; j < m; ++j) {
        const double raw = lowpassOut_[j];
        const double delta = raw - compPrevOut_[j];
        // Second-order extrapolation by compD_ samples. With a delay of 2 and raw outputs 1, 2, 4,
        // the difference is 2 after 1, giving 4 + 2·2 + 2·(2 − 1) = 10.
        lowpassOut_[j] = raw + compD_[j] * delta + compHalfD2_[j] * (delta - compPrevDiff_[j]);
        compPrevOut_[j] = raw;
        compPrevDiff_[j] = delta;
    }

    const double o = cutActive ? lowpassTick(cutState_, cutG_, x) : x;
    lastCutOutput_ = o;

    // Starting from the whole signal and adding only each slice's change leaves it exact when all
    // gains are 1. With o = 10 and low passes 3 and 7 the slices are 3, 4, 3; gains 2, 1, 1 give
    // 13.
    double c = o;
    double firstT = 1.0;
    for (int32_t i = 0; i < n; ++i) {
        double slice;
        if (n == 1)
            slice = o;
        else if (i == 0)
            slice = lowpassOut_[0];
        else if (i < m)
            slice = lowpassOut_[i] - lowpassOut_[i - 1];
        else
            slice = o - lowpassOut_[m - 1];
        // A band of another type passes its slice unchanged here; its gain goes into the filter
        // designed below.
        const double t = types_[i] == EqBandType::Split ? smoothedGains_[i] : 1.0;
        if (i == 0)
            firstT = t;
        c += (t - 1.0) * slice;
        const double contribution = t * slice;
        energies_[i] += (contribution * contribution - energies_[i]) * alphaEnergy_;
    }

    const bool recentre = std::isnan(centreGSampleRate_) || !nearRelative(fs, centreGSampleRate_, 1e-9);
    if (recentre) {
        for (int32_t i = 0; i < n; ++i)
            centreG_[i] = prewarp(clampCentreHz(centresHz_[i], fs), fs);
        centreGSampleRate_ = fs;
    }

    // For a constant input at the primed level only the lowest slice is non-zero, so the filters
    // see the level times the first weight: level 2 with weight 0.5 primes the first one at 1.
    double primed = primeLevel_ * firstT;
    for (int32_t i = 0; i < n; ++i) {
        if (types_[i] == EqBandType::Split)
            continue;
        // Keeps the design gain above zero. The filter is redesigned only when the gain has moved
        // by more than about one part in a million, or after a rate change.
        const double u = std::max(smoothedGains_[i], 1e-12);
        const double last = lastDesignGain_[i];
        if (recentre || std::isnan(last) || std::fabs(u - last) > 1e-6 * std::max({1.0, std::fabs(u), std::fabs(last)})) {
            bandCoeffs_[i] = designSvf(types_[i], u, centreG_[i], q_[i]);
            lastDesignGain_[i] = u;
        }
        if (primeRequested_) {
            bandStates_[i] = {0.0, primed};
            // m0 + m2 is the filter's gain for a constant signal, so the next filter is primed
            // with what this one will deliver.
            primed *= bandCoeffs_[i].m0 + bandCoeffs_[i].m2;
        }
        c = svfTick(bandStates_[i], bandCoeffs_[i], c);
        energies_[i] += (c * c - energies_[i]) * alphaEnergy_;
    }

    // Cleared only here, because the crossovers, the cut and the band filters all read the request
    // above.
    primeRequested_ = false;
    hasProcessed_ = true;
    // The filters keep running during bypass, so fading back meets settled state. The bypassed
    // signal is the raw input, without the cut.
    return (1.0 - bypassMix_) * c + bypassMix_ * x;
}

// Moves state between the per-crossover form and the grouped form, where four ic1 values precede
// four ic2 values. Crossover 5 is group 1, lane 1, at indices 1 and 5.
void EqBandSet::convertCrossoverLayout(bool toGroups, int groups)
{
    for (int g = 0; g < groups; ++g) {
        for (int lane = 0; lane < kGroupWidth; ++lane) {
            SvfState& state = crossoverStates_[g * kGroupWidth + lane];
            if (toGroups) {
                groupStates_[g][lane] = state.ic1;
                groupStates_[g][kGroupWidth + lane] = state.ic2;
            } else {
                state.ic1 = groupStates_[g][lane];
                state.ic2 = groupStates_[g][kGroupWidth + lane];
            }
        }
    }
}

// The low pass in its equivalent form bp = a1·(ic1 + g·(x − ic2)), lp = ic2 + g·bp, four
// crossovers at a time. The division in a1 = 1/(1 + g·(g + √2)) becomes a single-precision
// reciprocal estimate refined by two Newton–Raphson steps.
void EqBandSet::runCrossoverGroups(int groups, double x)
{
    const Vec4 xs = {x, x, x, x};
    for (int g = 0; g < groups; ++g) {
        Vec4 gv, ic1, ic2;
        std::memcpy(&gv, &crossoverG_[g * kGroupWidth], sizeof gv);
        std::memcpy(&ic1, &groupStates_[g][0], sizeof ic1);
        std::memcpy(&ic2, &groupStates_[g][kGroupWidth], sizeof ic2);

        const Vec4 t = (gv + kSqrt2) * gv + 1.0;
#if defined(__SSE__)
        Vec4 r = __builtin_convertvector(_mm_rcp_ps(__builtin_convertvector(t, __m128)), Vec4);
        // Each step squares the relative error: an estimate off by 0.001 is off by about 1e-6
        // after the first and 1e-12 after the second.
        r = r * (2.0 - t * r);
        r = r * (2.0 - t * r);
#else
        const Vec4 r = 1.0 / t;
#endif
        const Vec4 bp = r * (ic1 + gv * (xs - ic2));
        const Vec4 lp = ic2 + gv * bp;
        // The states advance only after both outputs are formed, since bp and lp need the old ic1
        // and ic2.
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;

        std::memcpy(&groupStates_[g][0], &ic1, sizeof ic1);
        std::memcpy(&groupStates_[g][kGroupWidth], &ic2, sizeof ic2);
        std::memcpy(&lowpassOut_[g * kGroupWidth], &lp, sizeof lp);
    }
}

} // namespace fp
