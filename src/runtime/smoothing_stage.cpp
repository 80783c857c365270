/*
 * Runs the raw force through two smoothers, picks one result or the raw force, and adds the
 * feed-forward for the delay that choice causes. Settings go to the OEF smoother first and are
 * copied from there to the adaptive filter's smoother, so both work with the same parameters.
 */
#include "runtime/smoothing_stage.h"

#include "app/logger.h"

#include <algorithm>
#include <cmath>

namespace fp {
namespace {

constexpr double kStartSmoothness = 50.0;

} // namespace

SmoothingStage::SmoothingStage()
{
    setSmoothness(kStartSmoothness, "start-up");
    feedForward.setStrength(LatencyFeedForward::kDefaultStrength);
}

void SmoothingStage::configureForRate(double rateHz)
{
    oef.setRate(rateHz);
    adaptive.configureWindows(rateHz);
    adaptive.smoother().setRate(rateHz);
}

bool SmoothingStage::setSmoothness(double smoothness, const char* source)
{
    if (!std::isfinite(smoothness)) {
        logWarning("Ignoring non-finite OEF smoothness update from {}: {}", source, smoothness);
        return false;
    }
    oef.setParameters(smoothnessParameters(smoothness));
    adaptive.setSmootherParameters(oef.parameters());
    // Only this call clamps to 0..100; the table lookup above receives the value as given.
    adaptive.setSmoothness(std::clamp(smoothness, 0.0, 100.0));
    return true;
}

bool SmoothingStage::setSmootherComponent(SmootherComponent component, double value, const char* source)
{
    if (!std::isfinite(value)) {
        logWarning("Ignoring non-finite noise filter value from {}: {}", source, value);
        return false;
    }
    // Starts from the current settings so that the other two components keep their values.
    SmootherSettings settings = oef.parameters();
    switch (component) {
    case SmootherComponent::TimeConstant:
        settings.timeConstantMs = value;
        break;
    case SmootherComponent::Anticipation:
        settings.anticipation = value;
        break;
    case SmootherComponent::Grain:
        settings.grain = value;
        break;
    }
    oef.setParameters(settings);
    adaptive.setSmootherParameters(oef.parameters());
    return true;
}

double SmoothingStage::groupDelayMs(bool oefOn) const
{
    if (!oefOn)
        return 0.0;
    return adaptive.enabled() ? adaptive.smoother().groupDelayMs() : oef.groupDelayMs();
}

double SmoothingStage::process(double raw, double dtS, bool oefOn, const AdaptiveFilterInputs& telemetry, bool stale,
                               bool discontinuity)
{
    // Both smoothers see every frame, so switching the stage or the filter never starts cold.
    const double smoothed = oef.process(raw);
    double s = raw;
    if (oefOn && adaptive.enabled()) {
        s = adaptive.process(raw, dtS, telemetry);
    } else {
        // adaptive.process() is skipped on this path, so its smoother is fed directly to stay
        // warm. Frames with a non-finite force or an unusable time step are left out.
        if (std::isfinite(raw) && std::isfinite(dtS) && dtS > 0.0)
            adaptive.smoother().process(raw);
        if (oefOn)
            s = smoothed;
    }
    // Runs with the stage off as well, then with a delay of 0. The time step changes from seconds
    // to milliseconds: 0.002 becomes 2.
    const double f = feedForward.process(dtS * 1000.0, groupDelayMs(oefOn), telemetry.speed, stale, discontinuity);
    if (f != 0.0)
        s += f;
    return s;
}

void SmoothingStage::resetForNewCar()
{
    adaptive.resetLearning();
}

void SmoothingStage::resetForNewSession()
{
    adaptive.resetLearning();
    feedForward.restart();
}

} // namespace fp
