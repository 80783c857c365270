#pragma once

// The extra effects: ABS, curbs (rumble strips and flat painted curbs) and front lock-up shape
// the force while the telemetry reports them. ABS and curbs blend in the game's raw force
// filtered by a kernel whose strength follows the effect's setting (100 leaves it unchanged);
// curbs above 100 also add back the force's high-frequency content; a lock-up lowers or raises
// the whole force by up to 50 %. Every setting and every event reaches the force through a ramp.
// Runs once per force frame on the math processor's thread: fixed state, no allocation.

#include "runtime/pipeline/frame_flags.h"
#include "runtime/pipeline/kernel_filter.h"
#include "runtime/pipeline/math_tuning.h"
#include "runtime/pipeline/one_pole.h"
#include "runtime/pipeline/parameter_ramp.h"
#include "runtime/pipeline/telemetry_effect_state.h"

namespace fp {

// An effect's level: holds for a while after the last report, then fades over 20 ms.
struct EffectEnvelope
{
    static constexpr double kFadeMs = 20.0;
    static constexpr double kHoldMs = 50.0;

    ParameterRamp level{kFadeMs};
    double holdMs = 0.0;

    void rest()
    {
        level.reset(0.0);
        holdMs = 0.0;
    }
};

struct EffectsState
{
    static constexpr double kDefaultBoostGain = 1.784232819855022; // emphasisGain at 10 ms

    bool initialised = false;
    const KernelBlock* block = nullptr; // none: the built-in 10 ms tables
    double boostGain = kDefaultBoostGain;
    AbsKernelFilter absFilter;
    CurbKernelFilter curbFilter;
    CurbKernelFilter flatCurbFilter;
    double lockHighPass = 0.0; // 15 ms low-pass of the raw force, for its high-frequency content
    OnePoleCoefficient lockHighPassCoefficient;
    double discontinuityHoldMs = 0.0;
    ParameterRamp absReduction;
    ParameterRamp curbCut;
    ParameterRamp flatCurbCut;
    ParameterRamp curbBoost;
    ParameterRamp flatCurbBoost;
    ParameterRamp effectsOn;
    ParameterRamp absOn;
    ParameterRamp curbOn;
    ParameterRamp flatCurbOn;
    ParameterRamp lockup;
    bool discontinuityMark = false;
    EffectEnvelope absEnvelope;
    EffectEnvelope curbEnvelope;
    EffectEnvelope flatCurbEnvelope;
    double lastOutput = 0.0;
    double lockDip = 0.0; // the lock-up's force reduction of the last frame

    // Whether an effect or a setting change is still fading.
    bool isSounding() const;

    // A new frame period: the filters take the block's kernels at once (the ABS filter only a
    // usable block it does not hold yet), the boost gain follows, the filters refill from the
    // next input and the envelopes return to rest. Nothing happens for the block in use.
    void attachBlock(const KernelBlock* newBlock);
};

// Per-frame ramps and filter settings from the effect strengths; on is 0 with the stage off.
void configureEffects(EffectsState& effects, const MathTuning& strengths, double on, double dtMs);

// The inner stage's effect step: f is the smoothed force, b the game's raw force, dtS the frame
// period in seconds. Non-finite inputs repeat the last output.
double applyExtraEffects(EffectsState& effects, double f, double b, double dtS, const TelemetryEffectState& telemetry,
                         const FrameFlags& flags, const MathTuning& strengths, bool processingOff);

} // namespace fp
