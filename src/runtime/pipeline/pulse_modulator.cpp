/*
 * Turns a cue's intensity into a repeating gain by counting samples through a period that is fixed
 * when it begins, so a new intensity waits for the next period while weight and feel act at once.
 */
#include "runtime/pipeline/pulse_modulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/pipeline/under_oversteer_config.h"

namespace fp {
namespace {

constexpr double kMinRateHz = 40.0;
constexpr double kMaxRateHz = 10000.0;
constexpr double kSlowestPulseHz = 4.0;

} // namespace

double PulseModulator::gain(uint8_t feel, double weight, bool bipolar, double intensity, double dtS)
{
    const double depth = std::isfinite(weight) ? std::clamp(weight, 0.0, 1.0) : 0.0;
    const double rate = 1.0 / dtS;
    if (feel == static_cast<uint8_t>(CueFeel::Smooth) || depth <= 0.0 || !std::isfinite(intensity)
        || !std::isfinite(dtS) || dtS <= 0.0 || !(rate >= kMinRateHz && rate <= kMaxRateHz)) {
        periodSamples = 0;
        return 1.0;
    }

    if (periodSamples == 0 || phase >= periodSamples || dtS != periodDtS) {
        phase = 0;
        // At least 8 samples, and long enough that the pulse never exceeds 18 Hz: 100 Hz gives 8
        // samples, 360 Hz gives 20.
        const double shortest = std::max(8.0, 2.0 * std::ceil(rate / 36.0));
        const double u = std::clamp((std::fabs(intensity) - 0.15) / 0.85, 0.0, 1.0);
        const double pulseHz = kSlowestPulseHz + (rate / shortest - kSlowestPulseHz) * u;
        // Rounding the half period keeps the count even. At 100 Hz and u = 0.5, 8.25 Hz becomes 12
        // samples.
        const double samples = 2.0 * static_cast<double>(std::lround(rate / (2.0 * pulseHz)));
        const double longest = 2.0 * std::floor(rate / 8.0);
        periodSamples = static_cast<int32_t>(samples > longest ? longest : std::max(samples, shortest));
        periodDtS = dtS;
    }

    const double p = phase;
    const double n = periodSamples;
    double level = 1.0;
    switch (static_cast<CueFeel>(feel)) {
    case CueFeel::Triangle: level = std::fabs(2.0 * p - n) / n; break;
    case CueFeel::Square: level = 2.0 * p < n ? 1.0 : 0.0; break;
    case CueFeel::RaisedCosine: level = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * p / n); break;
    default: break;
    }
    ++phase;
    // A depth of 0.4 swings between 0.6 and 1.4 when bipolar, otherwise between 0.6 and 1.
    return bipolar ? (2.0 * level - 1.0) * depth + 1.0 : level * depth + (1.0 - depth);
}

} // namespace fp
