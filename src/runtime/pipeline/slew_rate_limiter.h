#pragma once

// Bounds how fast the force may change: separate rates for a growing and a shrinking force
// magnitude, a parabolic soft knee into those rates, an optional limit on the change of the rate
// (jerk), and a gradual blend of new settings. A self-contained value object: the pipeline runs
// one, the slew panel runs its own copy on a unit step to preview a setting. Never allocates.

#include "runtime/pipeline/slew_rate_config.h"

namespace fp {

class SlewRateLimiter
{
public:
    // Non-finite values take the defaults of SlewRateConfig; negative rates become 0; the knee is
    // held to 0..50 and the smoothing factor to 0..1.
    static SlewRateConfig sanitised(const SlewRateConfig& config);

    SlewRateLimiter() = default;
    // Live and target both config (sanitised), nothing pending, output 0.
    explicit SlewRateLimiter(const SlewRateConfig& config);

    // The live configuration blends toward config from the next step on.
    void setTarget(const SlewRateConfig& config);
    // Switches live and target at once, without blending.
    void setEnabled(bool enabled);
    // Output value, velocity 0, live configuration := target, nothing pending.
    void restart(double value);
    // One blending step (dt in ms) of the live configuration toward the target.
    void applyPendingConfig(double dtMs);
    // One limiter step toward x; a non-finite x repeats the last output.
    double process(double x, double dtMs);

    const SlewRateConfig& liveConfig() const { return live_; }
    const SlewRateConfig& targetConfig() const { return target_; }
    bool pending() const { return pending_; }
    double output() const { return output_; }
    double velocity() const { return velocity_; } // force per ms

private:
    SlewRateConfig live_;
    SlewRateConfig target_;
    bool pending_ = false;
    double output_ = 0.0;
    double velocity_ = 0.0;
};

} // namespace fp
