#pragma once

// The smoothing stage of the force pipeline: the OEF smoother, the adaptive noise filter that
// may stand in for it, and the latency feed-forward that adds back what their delay holds back.
// The math processor owns one, hands it the tuning of every parameter message, and runs
// process() once per force frame. Smoother settings travel one way: into the OEF smoother, whose
// clamped result the adaptive filter's smoother then takes.

#include "runtime/pipeline/adaptive_noise_filter.h"
#include "runtime/pipeline/frame_flags.h"
#include "runtime/pipeline/latency_feed_forward.h"
#include "runtime/pipeline/math_tuning.h"
#include "runtime/pipeline/oef_smoother.h"

namespace fp {

struct SmoothingStage
{
    // Smoothness 50 and feed-forward strength 0.75; configureForRate() must follow.
    SmoothingStage();

    // Both smoothers and the adaptive filter's windows to a new frame rate (Hz).
    void configureForRate(double rateHz);

    // A smoothness (0..100, through the smoothness table) for both smoothers, which also sets the
    // adaptive filter's strength. A non-finite value changes nothing and gives false.
    bool setSmoothness(double smoothness);
    // Settings for both smoothers, leaving the adaptive filter's strength alone.
    void setSmootherSettings(const SmootherSettings& settings);
    // The smoother, feed-forward and adaptive-filter settings of one parameter message, already
    // validated by applyParamMessage.
    void applyParams(const ParamApplyResult& result, const MathTuning& tuning);

    // Force frame: raw force in, smoothed force with the feed-forward added out. oefOn is the
    // OEF-smoothing stage switch; the feed-forward reads the stale and discontinuity flags.
    double process(double raw, double dtS, bool oefOn, const AdaptiveFilterInputs& telemetry,
                   const FrameFlags& flags);

    // Group delay (ms) of the smoother that shapes the force: 0 with the OEF stage off.
    double groupDelayMs(bool oefOn) const;

    // Another vehicle or circuit: the adaptive filter forgets what it learned.
    void resetForNewCar();
    // A new input session: also the feed-forward restarts (its strength stays).
    void resetForNewSession();

    OefSmoother oef;
    AdaptiveNoiseFilter adaptive;
    LatencyFeedForward feedForward;
};

} // namespace fp
