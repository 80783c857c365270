/*
 * Converts a smoothness step into slew limiter values and searches for the step whose lag is
 * nearest to a wanted one. The forward direction interpolates between fixed anchors, starting from
 * the form's spin box limits. The reverse direction runs a fresh limiter for each step and
 * compares lag areas, so it costs up to 101 simulations a call. Nothing is kept between calls.
 */
#include "ui/slew_smoothness.h"

#include "runtime/pipeline/slew_rate_limiter.h"
#include "ui/main_window_form.h"

#include <QDoubleSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kHorizonMs = 2560.0;
constexpr double kFullForce = 0.999999999999;

// Interpolates in the logarithm, so equal steps of p multiply by equal factors: from 100 to 1, p =
// 0.5 gives 10. Both ends must be positive.
double lerpLog(double a, double b, double p)
{
    const double la = std::log(a);
    return std::exp(la + (std::log(b) - la) * p);
}

// The lower bound keeps a zero maximum out of std::log.
double logMaximum(const QDoubleSpinBox* box)
{
    return std::max(box->maximum(), 1e-12);
}

} // namespace

SlewParams slewParamsForSmoothness(const MainWindowForm& form, int s)
{
    const QDoubleSpinBox* rise = form.riseSlewRateDoubleSpinBox;
    const QDoubleSpinBox* fall = form.fallSlewRateDoubleSpinBox;
    const QDoubleSpinBox* jerk = form.jerkSlewRateDoubleSpinBox;
    const QDoubleSpinBox* knee = form.softKneeSlewRateDoubleSpinBox;
    if (rise == nullptr || fall == nullptr || jerk == nullptr || knee == nullptr
        || form.smoothingFactorSlewRateDoubleSpinBox == nullptr)
        return {};
    const double o = std::clamp(s, 0, 100) / 100.0;
    SlewParams params;
    params.valid = true;
    // Both halves meet at s = 50: p = 1 here gives rise 2.5, soft knee 30 and smoothing 0.1, where
    // the other half starts.
    if (o <= 0.5) {
        const double p = 2.0 * o;
        const double kneeMin = knee->minimum();
        params.rise = lerpLog(logMaximum(rise), 2.5, p);
        params.fall = lerpLog(logMaximum(fall), 3.0, p);
        params.jerk = lerpLog(logMaximum(jerk), 0.15, p);
        params.softKnee = kneeMin + (30.0 - kneeMin) * p;
        params.smoothing = 0.02 + 0.08 * p;
    } else {
        const double p = 2.0 * (o - 0.5);
        params.rise = lerpLog(2.5, 1.0, p);
        params.fall = lerpLog(3.0, 1.5, p);
        params.jerk = lerpLog(0.15, 0.05, p);
        params.softKnee = 30.0 + 20.0 * p;
        params.smoothing = 0.1 + 0.1 * p;
    }
    return params;
}

double slewStepLagArea(const SlewParams& params, double dtMs)
{
    constexpr double infinite = std::numeric_limits<double>::infinity();
    if (!std::isfinite(dtMs) || dtMs <= 0.0 || dtMs > kHorizonMs)
        return infinite;
    const auto steps = std::max<long long>(1, static_cast<long long>(std::floor(kHorizonMs / dtMs)));
    fp::SlewRateConfig config;
    config.risePercentPerMs = params.rise;
    config.fallPercentPerMs = params.fall;
    config.jerkPercentPerMs2 = params.jerk;
    config.softKneePercent = params.softKnee;
    config.smoothingFactor = params.smoothing;
    config.enabled = true;
    fp::SlewRateLimiter limiter(config); // at rest, live and target alike, sanitised
    double area = 0.0;
    for (long long i = 0; i < steps; ++i) {
        const double y = limiter.process(1.0, dtMs);
        if (!std::isfinite(y))
            return infinite;
        // Overshoot counts as no lag instead of reducing the area.
        area += std::max(0.0, 1.0 - y) * dtMs;
        if (y >= kFullForce)
            return area;
    }
    return infinite;
}

int slewSmoothnessStepFor(const MainWindowForm& form, double targetArea, double dtMs)
{
    // NaN ends here too.
    if (!std::isfinite(targetArea))
        return 100;
    double best = std::numeric_limits<double>::infinity();
    int found = 0;
    for (int i = 0; i <= 100; ++i) {
        const SlewParams params = slewParamsForSmoothness(form, i);
        if (!params.valid)
            return 0;
        const double distance = std::fabs(slewStepLagArea(params, dtMs) - targetArea);
        // An infinite distance fails this test, so found stays 0 when no step reaches full force.
        if (distance < best - 1e-9) {
            best = distance;
            found = i;
        }
    }
    return found;
}
