/*
 * Smooths the raw force with one of two smoothers, or passes it through, and then adds the latency
 * feed-forward. Settings reach the OEF smoother first and are read back from it for the adaptive
 * filter, so both run on the same values. Every frame also advances the feed-forward, which is
 * given the delay of the path in use.
 */
#include "runtime/pipeline/smoothing_stage.h"

#include <algorithm>
#include <cmath>

namespace fp {

SmoothingStage::SmoothingStage()
{
    setSmoothness(AdaptiveNoiseFilter::kDefaultSmoothness);
    feedForward.setStrength(LatencyFeedForward::kDefaultStrength);
}

void SmoothingStage::configureForRate(double rateHz)
{
    oef.setRate(rateHz);
    adaptive.configureWindows(rateHz);
    adaptive.smoother().setRate(rateHz);
}

bool SmoothingStage::setSmoothness(double smoothness)
{
    if (!std::isfinite(smoothness))
        return false;
    // Both the table lookup and the adaptive strength take the clamped value, so they cannot
    // disagree.
    const double s = std::clamp(smoothness, 0.0, 100.0);
    setSmootherSettings(smoothnessParameters(s));
    adaptive.setSmoothness(s);
    return true;
}

void SmoothingStage::setSmootherSettings(const SmootherSettings& settings)
{
    oef.setParameters(settings);
    adaptive.setSmootherParameters(oef.parameters());
}

void SmoothingStage::applyParams(const ParamApplyResult& result, const MathTuning& tuning)
{
    // Smoothness goes first because it replaces all the smoother settings; single values in the
    // same message then override what it set.
    if (result.smoothness)
        setSmoothness(*result.smoothness);
    if (result.smootherTimeConstantMs || result.smootherAnticipation || result.smootherGrain) {
        // Starting from the current settings keeps the values the message leaves out.
        SmootherSettings settings = oef.parameters();
        settings.timeConstantMs = result.smootherTimeConstantMs.value_or(settings.timeConstantMs);
        settings.anticipation = result.smootherAnticipation.value_or(settings.anticipation);
        settings.grain = result.smootherGrain.value_or(settings.grain);
        setSmootherSettings(settings);
    }
    adaptive.setEnabled(tuning.adaptiveNoiseFilter);
    feedForward.setStrength(tuning.feedforwardStrength);
}

double SmoothingStage::groupDelayMs(bool oefOn) const
{
    if (!oefOn)
        return 0.0;
    return adaptive.enabled() ? adaptive.smoother().groupDelayMs() : oef.groupDelayMs();
}

double SmoothingStage::process(double raw, double dtS, bool oefOn, const AdaptiveFilterInputs& telemetry,
                               const FrameFlags& flags)
{
    // Both smoothers see every frame, so switching the stage or the filter never starts cold.
    const double smoothed = oef.process(raw);
    double s = raw;
    if (oefOn && adaptive.enabled()) {
        s = adaptive.process(raw, dtS, telemetry);
    } else {
        // The result is dropped; the call only keeps the smoother's state current. Bad frames are
        // withheld from it here.
        if (std::isfinite(raw) && std::isfinite(dtS) && dtS > 0.0)
            adaptive.smoother().process(raw);
        if (oefOn)
            s = smoothed;
    }
    // This runs with the stage off as well, with a delay of 0, so the feed-forward sees an
    // unbroken run of frames.
    const double f = feedForward.process(dtS * 1000.0, groupDelayMs(oefOn), telemetry.speed, flags.stale,
                                         flags.discontinuity);
    if (f != 0.0)
        s += f;
    return s;
}

void SmoothingStage::resetForNewCar()
{
    // The OEF smoother and the feed-forward carry on undisturbed.
    adaptive.resetLearning();
}

void SmoothingStage::resetForNewSession()
{
    adaptive.resetLearning();
    feedForward.restart();
}

} // namespace fp
