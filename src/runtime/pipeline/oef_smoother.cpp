/*
 * Filters one force sample per call through two one-pole stages in series, then an anticipation
 * term, then a blend with a short moving average. Setters only store settings and a target
 * coefficient, and process moves three ramps one sample towards them before it filters. The
 * stages, the averaging history and the last output are always reseeded together, at the first
 * finite sample after a rate change or at the last output when a sample is unusable.
 */
#include "runtime/pipeline/oef_smoother.h"

#include "runtime/pipeline/one_pole.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kMaxTimeConstantMs = 200.0;
constexpr double kAverageSpanMs = 20.0;

// Smoothness 0, 10, ..., 100.
constexpr std::array<SmootherSettings, 11> kSmoothnessTable{{
    {8, 0.125, 0.25},
    {10, 0.125, 0.25},
    {15, 0.375, 0.25},
    {17, 0.25, 0.25},
    {25, 0.375, 0.25},
    {36, 0.5, 0.25},
    {44, 0.5, 0.25},
    {54, 0.5, 0.25},
    {64, 0.5, 0.5},
    {70, 0.375, 0.5},
    {84, 0.375, 0.75},
}};

// Rounds 20 ms to whole periods and adds the current sample: 10 ms gives 2 + 1 = 3, and 1 ms is
// capped at 8 + 1 = 9, the size of the history.
std::size_t windowForPeriod(double periodMs)
{
    const double n = std::clamp(std::floor(kAverageSpanMs / periodMs + 0.5), 0.0, 8.0);
    return static_cast<std::size_t>(n) + 1;
}

} // namespace

SmootherSettings smoothnessParameters(double smoothness)
{
    const double s = std::isfinite(smoothness) ? std::clamp(smoothness, 0.0, 100.0) : 0.0;
    // Capped at 9 so that 100 interpolates to the end of the last pair (u = 1) and i + 1 stays in
    // the table. For 25, i = 2 and u = 0.5, giving 16 ms.
    const auto i = std::min(static_cast<std::size_t>(std::floor(s / 10.0)), std::size_t{9});
    const double u = (s - 10.0 * static_cast<double>(i)) / 10.0;
    const SmootherSettings& a = kSmoothnessTable[i];
    const SmootherSettings& b = kSmoothnessTable[i + 1];
    return {a.timeConstantMs + u * (b.timeConstantMs - a.timeConstantMs),
            a.anticipation + u * (b.anticipation - a.anticipation), a.grain + u * (b.grain - a.grain)};
}

OefSmoother::OefSmoother()
{
    targetCoefficient_ = onePoleAlpha(periodMs_, settings_.timeConstantMs);
    coefficientRamp_.reset(targetCoefficient_);
    anticipationRamp_.reset(settings_.anticipation);
    grainRamp_.reset(settings_.grain);
}

void OefSmoother::setParameters(const SmootherSettings& settings)
{
    if (std::isfinite(settings.timeConstantMs))
        settings_.timeConstantMs = std::clamp(settings.timeConstantMs, 0.0, kMaxTimeConstantMs);
    if (std::isfinite(settings.anticipation))
        settings_.anticipation = std::clamp(settings.anticipation, 0.0, 1.0);
    if (std::isfinite(settings.grain))
        settings_.grain = std::clamp(settings.grain, 0.0, 1.0);
    // The ramp runs on the coefficient, not on the time constant, so only its target moves here.
    targetCoefficient_ = onePoleAlpha(periodMs_, settings_.timeConstantMs);
}

void OefSmoother::setRate(double rateHz)
{
    if (std::isfinite(rateHz) && rateHz > 0.0) {
        const double period = 1000.0 / rateHz;
        // A minute positive rate can overflow the division to infinity, hence the second check.
        if (std::isfinite(period) && period > 0.0)
            periodMs_ = period;
    }
    windowLength_ = windowForPeriod(periodMs_);
    targetCoefficient_ = onePoleAlpha(periodMs_, settings_.timeConstantMs);
    // Restart the ramps from 0 and complete them in one full-length update.
    coefficientRamp_.reset(0.0);
    anticipationRamp_.reset(0.0);
    grainRamp_.reset(0.0);
    coefficientRamp_.update(targetCoefficient_, ParameterRamp::kSettingsRampMs);
    anticipationRamp_.update(settings_.anticipation, ParameterRamp::kSettingsRampMs);
    grainRamp_.update(settings_.grain, ParameterRamp::kSettingsRampMs);
    // The stages and history may keep old values, because the next finite sample overwrites them
    // through restoreAt.
    initialised_ = false;
    lastOutput_ = 0.0;
}

void OefSmoother::restoreAt(double value)
{
    s1_ = value;
    s2_ = value;
    history_.fill(value);
    lastOutput_ = value;
    initialised_ = true;
}

double OefSmoother::process(double x)
{
    // The ramps advance before the input is checked, so a setting change keeps its timing through
    // unusable samples.
    coefficientRamp_.update(targetCoefficient_, periodMs_);
    anticipationRamp_.update(settings_.anticipation, periodMs_);
    grainRamp_.update(settings_.grain, periodMs_);

    if (!std::isfinite(x)) {
        if (initialised_)
            restoreAt(lastOutput_);
        return lastOutput_;
    }
    if (!initialised_)
        restoreAt(x);

    // The ramped coefficient belongs to the time constant -period / log1p(-alpha), whose one-pole
    // coefficient is alpha again; at 1 (no time constant) the input passes through.
    const double alpha = coefficientRamp_.value();
    if (alpha > 0.0 && alpha < 1.0) {
        s1_ += (x - s1_) * alpha;
        s2_ += (s1_ - s2_) * alpha;
    } else {
        // With both stages equal the anticipation term below is zero.
        s1_ = x;
        s2_ = x;
    }

    const double a = anticipationRamp_.value();
    // The gap between the stages estimates the lag: s1 = 10, s2 = 8 and a = 0.5 give 11. A
    // constant input closes the gap and is left unchanged.
    const double y = a != 0.0 ? s1_ + (s1_ - s2_) * a : s1_;

    // Shifts from the oldest end so that no value is overwritten before it has moved.
    for (std::size_t i = windowLength_ - 1; i > 0; --i)
        history_[i] = history_[i - 1];
    history_[0] = y;
    double sum = 0.0;
    for (std::size_t i = 0; i < windowLength_; ++i)
        sum += history_[i];
    const double mean = sum / static_cast<double>(windowLength_);

    const double g = grainRamp_.value();
    const double out = g != 0.0 ? y + (mean - y) * g : y;
    if (!std::isfinite(out)) {
        // Inputs near the limit of a double can overflow the differences: treat as unusable.
        restoreAt(lastOutput_);
        return lastOutput_;
    }
    lastOutput_ = out;
    return out;
}

double OefSmoother::groupDelayMs() const
{
    // Each stage lags (1 - alpha) / alpha samples, and anticipation cancels its share of one of
    // them. With alpha 0.5, anticipation 0.125, window 3, grain 0.25 and 10 ms, that is (0.25 +
    // 0.875) * 10 = 11.25 ms.
    const double alpha = coefficientRamp_.value();
    const double average = static_cast<double>(windowLength_ - 1) * 0.5 * grainRamp_.value();
    const double lag = (1.0 - anticipationRamp_.value()) * (1.0 - alpha) / alpha;
    return (average + lag) * periodMs_;
}

} // namespace fp
