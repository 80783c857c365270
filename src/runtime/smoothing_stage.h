#pragma once

// The smoothing stage of the force pipeline: the OEF smoother, the adaptive noise filter that
// may stand in for it, and the latency feed-forward that adds back what their delay holds back.
// The math processor owns one and applies the smoothing settings to it; process() is the
// stage's per-frame work.

#include "runtime/adaptive_noise_filter.h"
#include "runtime/latency_feed_forward.h"
#include "runtime/oef_smoother.h"

namespace fp {

enum class SmootherComponent
{
    TimeConstant,
    Anticipation,
    Grain,
};

struct SmoothingStage
{
    SmoothingStage();

    // Both smoothers and the adaptive filter's windows to a new frame rate (Hz).
    void configureForRate(double rateHz);

    // Smoothness 0..100 through the smoothness table into both smoothers. A non-finite value is
    // ignored with a Warning naming source, and false.
    bool setSmoothness(double smoothness, const char* source);
    // One setting of the OEF smoother replaced, then copied into the adaptive filter's smoother.
    bool setSmootherComponent(SmootherComponent component, double value, const char* source);

    // Force frame: raw force in, smoothed force with the feed-forward added out. oefOn is the
    // OEF-smoothing stage switch; stale and discontinuity are frame flags [0] and [2].
    double process(double raw, double dtS, bool oefOn, const AdaptiveFilterInputs& telemetry, bool stale,
                   bool discontinuity);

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
