/*
 * Moves an output toward a requested force by a bounded step per call. A step first blends the
 * live settings toward the target, then derives the largest move up and down from the current
 * output, softens the wanted move through the knee, limits its change of rate and clamps the
 * result. Output and velocity carry over between calls, so each step starts from what the last one
 * really did.
 */
#include "runtime/pipeline/slew_rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kSnapRelative = 1e-6;

double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// The part of a step of magnitude m that survives a limit L with a soft knee of width C
// centred on L: unchanged below the knee, L above it, and in between a parabola meeting both
// lines with matching slope.
double kneed(double m, double limit, double width)
{
    // With limit 2 and width 1, m = 2 gives 2 - 0.25 / 2 = 1.875. At width 0 the two returns cover
    // every finite m, so the division is not reached.
    const double lower = limit - width / 2.0;
    if (m <= lower)
        return m;
    if (m >= limit + width / 2.0)
        return limit;
    const double over = m - lower;
    return m - over * over / (2.0 * width);
}

} // namespace

SlewRateConfig SlewRateLimiter::sanitised(const SlewRateConfig& config)
{
    const SlewRateConfig defaults;
    SlewRateConfig c;
    // The finite check comes first because std::max would let a NaN through.
    c.risePercentPerMs = std::max(finiteOr(config.risePercentPerMs, defaults.risePercentPerMs), 0.0);
    c.fallPercentPerMs = std::max(finiteOr(config.fallPercentPerMs, defaults.fallPercentPerMs), 0.0);
    c.jerkPercentPerMs2 = std::max(finiteOr(config.jerkPercentPerMs2, defaults.jerkPercentPerMs2), 0.0);
    c.softKneePercent = std::clamp(finiteOr(config.softKneePercent, defaults.softKneePercent), 0.0, 50.0);
    c.smoothingFactor = std::clamp(finiteOr(config.smoothingFactor, defaults.smoothingFactor), 0.0, 1.0);
    c.enabled = config.enabled;
    return c;
}

SlewRateLimiter::SlewRateLimiter(const SlewRateConfig& config)
    : live_(sanitised(config))
    , target_(live_)
{
}

void SlewRateLimiter::setTarget(const SlewRateConfig& config)
{
    target_ = sanitised(config);
    pending_ = true;
}

// Both copies change, or a blend still pending would bring the old switch back from the target.
void SlewRateLimiter::setEnabled(bool enabled)
{
    live_.enabled = enabled;
    target_.enabled = enabled;
}

void SlewRateLimiter::restart(double value)
{
    output_ = std::isfinite(value) ? value : 0.0;
    velocity_ = 0.0;
    live_ = target_;
    pending_ = false;
}

void SlewRateLimiter::applyPendingConfig(double dtMs)
{
    if (!pending_)
        return;
    const double s = std::clamp(target_.smoothingFactor, 0.0, 1.0);
    // Both ends of the range mean at once; near 1 the logarithm below would run off to minus
    // infinity.
    if (s <= 1e-6 || s >= 0.999999) {
        live_ = target_;
        pending_ = false;
        return;
    }
    // Per millisecond the live values cover the fraction s of the remaining distance.
    const double tau = -1.0 / std::log1p(-s);
    double alpha = 1.0;
    // The exponential makes the blend independent of the frame rate: with s = 0.1, one 2 ms step
    // covers 0.19, the same as two 1 ms steps.
    if (tau > 0.0)
        alpha = dtMs > 0.0 ? 1.0 - std::exp(-dtMs / tau) : 0.0;
    alpha = std::clamp(alpha, 0.0, 1.0);

    bool settled = true;
    auto blend = [&](double& live, double target) {
        live += alpha * (target - live);
        // The added 1 keeps the tolerance above zero when the target itself is 0.
        settled = settled && std::fabs(live - target) <= (std::fabs(target) + 1.0) * kSnapRelative;
    };
    blend(live_.risePercentPerMs, target_.risePercentPerMs);
    blend(live_.fallPercentPerMs, target_.fallPercentPerMs);
    blend(live_.jerkPercentPerMs2, target_.jerkPercentPerMs2);
    blend(live_.softKneePercent, target_.softKneePercent);
    live_.enabled = target_.enabled;
    if (settled) {
        live_ = target_;
        pending_ = false;
    }
}

double SlewRateLimiter::process(double x, double dtMs)
{
    if (!std::isfinite(x))
        x = output_;
    applyPendingConfig(dtMs);
    if (!live_.enabled) {
        // Following x while disabled lets the limiter resume from the current force without a
        // jump.
        output_ = x;
        velocity_ = 0.0;
        return x;
    }
    // A step needs time; a caller passing none gets no movement.
    if (!(dtMs > 0.0) || !std::isfinite(dtMs))
        return output_;

    const double r = std::max(live_.risePercentPerMs, 0.0) / 100.0;
    const double f = std::max(live_.fallPercentPerMs, 0.0) / 100.0;
    const double j = std::max(live_.jerkPercentPerMs2, 0.0) / 100.0;
    const double y = output_;
    const double d = x - y;

    // Moving toward zero shrinks the magnitude (fall rate); past zero it grows again (rise rate).
    double up = r * dtMs;
    // With y = -0.03, f = 0.03, r = 0.025 and dt = 2, zero is reached after 1 ms and the other 1
    // ms rises, so up = 0.055. A zero fall rate makes up 0 and skips the division.
    if (y < 0.0) {
        up = f * dtMs;
        if (-y < up)
            up = -y + r * (dtMs - (-y) / f);
    }
    double down = r * dtMs;
    if (y > 0.0) {
        down = f * dtMs;
        if (y < down)
            down = y + r * (dtMs - y / f);
    }

    // The percentage counts on either side of the limit: 30 gives a width of 0.6 limits, so the
    // knee runs from 0.7 to 1.3 of it.
    const double k = 2.0 * live_.softKneePercent / 100.0;
    const double limit = d >= 0.0 ? up : down;
    const double magnitude = kneed(std::fabs(d), limit, k * limit);
    double step = d >= 0.0 ? magnitude : -magnitude;

    if (j > 0.0) {
        double v = velocity_;
        if (v * step < 0.0)
            v = 0.0; // a reversal starts from rest
        const double wanted = step / dtMs;
        const double upper = v + j * dtMs;
        const double lower = v - j * dtMs;
        step = dtMs * (wanted > upper ? upper : std::max(wanted, lower));
    }

    // The jerk limit can hold the rate too high to stop in time; this clamp ends the step at x
    // instead of overshooting.
    step = std::clamp(step, std::min(d, 0.0), std::max(d, 0.0));
    // The rate carried over from a faster fall may exceed the rise limit after zero, so the bounds
    // apply once more.
    step = std::clamp(step, -down, up);
    const double next = y + step;
    if (!std::isfinite(next) || !std::isfinite(step / dtMs))
        return output_;
    // The rate after all clamps is stored, so the next jerk limit starts from the movement that
    // took place.
    velocity_ = step / dtMs;
    output_ = next;
    return output_;
}

} // namespace fp
