#pragma once

// The math processor's tuning as the parameter keys set it, and how one parameter message
// changes it. applyParamMessage validates every entry by key (clamps, refusals, log lines) and
// leaves to the caller only what reaches into live pipeline objects: the smoother settings, the
// EQ's cut frequency and the slew limiter's target, reported in ParamApplyResult.
//
// Runs on the math processor's thread between two frames: no allocation, no exception, and the
// Warnings go through the Logger's lock-free queue.

#include <cstdint>
#include <optional>

#include "runtime/core/msg_set_params.h"
#include "runtime/pipeline/slew_rate_config.h"
#include "runtime/pipeline/under_oversteer_config.h"

namespace fp {

struct MathTuning
{
    float blendShare = 0.0f;  // share of the game's own force in the blend, 0..1
    float overallGain = 1.0f; // not clamped
    bool eqCutMaxFreq = false;
    UnderOversteerConfig underOversteer; // always sanitised
    double crashThresholdSq = 3464.4996; // (m/s²)², (6 g × 9.81)²
    int64_t crashHoldMs = 4000;
    SlewRateConfig slew; // the pending slew configuration, starting from the last one applied
    double absStrength = 50.0;       // %, 0..100
    double curbStrength = 75.0;      // %, 0..200
    double flatCurbStrength = 75.0;  // %, 0..200
    bool absEnabled = true;
    bool curbEnabled = true;
    bool flatCurbEnabled = true;
    bool lockupEnabled = true;
    double lockupStrength = 100.0;   // %, 0..200
    bool effectStrengthDiffers = true; // recomputed after every message; the lock-up does not count
    bool adaptiveNoiseFilter = true;
    double feedforwardStrength = 0.75; // 0..1.5

    bool operator==(const MathTuning&) const = default;
};

// The smoother keys in effect order: a smoothness (key 3) sets all three components, so only
// the component keys (4 to 6) that came after the last smoothness entry are left to apply on
// top of it; each of these values is finite.
struct ParamApplyResult
{
    std::optional<double> smoothness;             // clamped to 0..100
    std::optional<double> smootherTimeConstantMs; // the smoother clamps its components itself
    std::optional<double> smootherAnticipation;
    std::optional<double> smootherGrain;
    bool eqCutChanged = false; // key 2 changed the flag: set the cut frequency, publish a prompt status
    bool slewChanged = false;  // tuning.slew is the limiter's new target; its enabled flag applies at once
};

ParamApplyResult applyParamMessage(const MsgSetParams& message, MathTuning& tuning);

} // namespace fp
