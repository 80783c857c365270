#pragma once

// A linear ramp that carries a setting into the force over a fixed time, so that no tuning
// change reaches the wheel as a step. The step is fixed when the target changes: a change of any
// size completes in rampMs of frames.

#include <cmath>

namespace fp {

class ParameterRamp
{
public:
    static constexpr double kSettingsRampMs = 50.0;

    explicit constexpr ParameterRamp(double rampMs = kSettingsRampMs)
        : rampMs_(rampMs)
    {
    }

    double value() const { return current_; }
    double target() const { return target_; }
    bool atTarget() const { return current_ == target_; }

    // Current and target both at value, nothing in flight.
    void reset(double value)
    {
        current_ = value;
        target_ = value;
        step_ = 0.0;
    }

    // Takes a new target (with the step that reaches it in rampMs) without moving.
    void retarget(double target, double dtMs)
    {
        if (target != target_) {
            step_ = std::fabs(target - current_) * dtMs / rampMs_;
            target_ = target;
        }
    }

    void update(double target, double dtMs)
    {
        retarget(target, dtMs);
        if (current_ == target_)
            return;
        const double remaining = target_ - current_;
        if (step_ * 1.000000001 >= std::fabs(remaining))
            current_ = target_;
        else
            current_ += remaining > 0.0 ? step_ : -step_;
    }

private:
    double rampMs_;
    double current_ = 0.0;
    double target_ = 0.0;
    double step_ = 0.0;
};

} // namespace fp
