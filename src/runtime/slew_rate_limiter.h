#pragma once

// Bounds how fast the force may change: separate rates for a growing and a shrinking force
// magnitude, a parabolic soft knee into those rates, an optional limit on the change of the rate
// (jerk), and a gradual blend of new settings. A self-contained value object: the pipeline runs
// one, the slew panel runs its own copy on a unit step to preview a setting. Never allocates.

namespace fp {

struct SlewRateConfig
{
    double risePercentPerMs = 2.5;   // fastest growth of |force|, % of full force per ms
    double fallPercentPerMs = 3.0;   // fastest decline of |force|
    double jerkPercentPerMs2 = 0.15; // fastest change of the rate; 0 = none
    double softKneePercent = 30.0;   // knee width, % of the limit; 0 = hard corner
    double smoothingFactor = 0.1;    // how quickly a new configuration blends in; 0 = at once
    bool enabled = true;

    // Non-finite values take the defaults above; negative rates become 0; the knee is held to
    // 0..50 and the smoothing factor to 0..1.
    SlewRateConfig sanitised() const;
};

class SlewRateLimiter
{
public:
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
