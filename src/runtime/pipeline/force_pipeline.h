#pragma once

// The force pipeline of the math processor. The telemetry stage keeps the pipeline's picture of
// the car current (freshness, speed, steering rate, surface, crashes, the effect drivers and the
// under/oversteer analysis); the force stage turns the game's force sample into the force for the
// wheel: smoothing, feed-forward, extra effects, EQ, slip cue, blend, gain and soft clip, LUT,
// slew limit, the crossfade between processed and unprocessed force, and the holds at zero.
//
// Owned by the math processor and touched only by its worker thread (or the thread that owns
// the processor before the worker starts); commands are applied between frames, so one frame
// always sees one set of settings. Nothing in the per-frame path allocates, locks or throws.
// The exceptions are the LUT slots, which the processor's submitLut fills from the UI thread
// while the worker never reads the inactive slot, and EQ layout builds (see EqEngine).

#include <cstdint>
#include <functional>

#include "runtime/core/buffer_adapter.h"
#include "runtime/core/eq_update.h"
#include "runtime/core/input_frame.h"
#include "runtime/core/msg_set_params.h"
#include "runtime/core/stage_bits.h"
#include "runtime/core/under_oversteer_record.h"
#include "runtime/eq/eq_engine.h"
#include "runtime/pipeline/continuity_tracker.h"
#include "runtime/pipeline/effects_state.h"
#include "runtime/pipeline/ffb_lut.h"
#include "runtime/pipeline/frame_flags.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/pipeline/math_tuning.h"
#include "runtime/pipeline/one_pole.h"
#include "runtime/pipeline/slew_rate_limiter.h"
#include "runtime/pipeline/smoothing_stage.h"
#include "runtime/pipeline/telemetry_effect_state.h"
#include "runtime/pipeline/under_oversteer_analysis.h"

namespace fp {

// The force part of an input frame.
struct ForceSample
{
    int64_t receiveNs = 0;
    double value = 0.0; // normalised to full scale 1.0
    uint64_t sourceSequence = 0;
    uint8_t discontinuity = 0;
    uint8_t reset = 0;

    static ForceSample of(const InputFrame& frame);
};

struct ForceStageResult
{
    double force = 0.0;    // for the wheel, normally within -1..1
    double rawForce = 0.0; // the game's sample as received, non-finite replaced by 0
    bool cueApplied = false;
    uint8_t discontinuity = 0;
};

class ForcePipeline
{
public:
    using Clock = std::function<int64_t()>;
    using AnalysisRing = detail::BufferAdapter<UnderOversteerRecord, 512>;

    static constexpr uint32_t kDefaultStageBits = StageBits::kAll & ~static_cast<uint32_t>(StageBits::Lut);
    static constexpr int64_t kDefaultMaxTelemetryAgeNs = 100'000'000;
    static constexpr double kDefaultEqUpperFrequencyHz = 20.0;

    // rateHz: the frame rate before the first rate configuration; clock: steady ns; analysisRing
    // (may be null) receives one record per telemetry sample.
    ForcePipeline(double rateHz, Clock clock, AnalysisRing* analysisRing = nullptr);
    ForcePipeline(const ForcePipeline&) = delete;
    ForcePipeline& operator=(const ForcePipeline&) = delete;

    // ---- between frames -------------------------------------------------------------------
    void setStageBits(StageBits bits) { stages_ = bits; }
    StageBits stageBits() const { return stages_; }
    // Applies a whole parameter message (validation: applyParamMessage) to the stages.
    ParamApplyResult applyParams(const MsgSetParams& message);
    // The telemetry time-out, clamped to 30..2000 ms.
    void setStaleTimeoutMs(int32_t timeoutMs);
    // Start-up setters, before the worker starts.
    void setUnderOversteerConfig(const UnderOversteerConfig& config);
    // False (with a Warning) for a non-finite value.
    bool setOefSmoothness(double smoothness);
    // Validates an EQ update and hands it to the EQ engine; true only when the engine took it.
    // An installed topology also sets the EQ's upper frequency and the cut flag of key 2.
    bool applyEqUpdate(const EqUpdate& update);

    // The two LUT slots; the force stage reads only the active one.
    vantorel::calibration::FfbLut& lutSlot(int index) { return lutSlots_[index & 1]; }
    const vantorel::calibration::FfbLut& lutSlot(int index) const { return lutSlots_[index & 1]; }
    int activeLutSlot() const { return activeLutSlot_; }
    void setActiveLutSlot(int index) { activeLutSlot_ = index & 1; }

    // The worker's start: the slew target from the pending configuration, the construction rate
    // for the EQ and the smoothers, effects and feed-forward from the start, and a crossfade
    // that jumps on its first frame.
    void initWorker();
    // A new frame period: effect kernels (block may be null: the built-in tables), impact
    // window, rate, analysis windows, EQ sample rate and ceiling, smoothers; the crossfade jumps
    // on its next frame. Nothing for a timing that is not valid.
    void configureForRate(const FrameTiming& timing, const KernelBlock* block);
    // A new input session: the per-session state returns to its start (the crossfade, limiter,
    // LUT slots, smoothers and crash state stay).
    void resetSession();
    // A frame with unusable timing: the limiter restarts at 0 so the force later rises at its rates.
    void holdForUnusableTiming();
    // Ends the crash hold when its time is over; whether it still runs.
    bool refreshCrashHold();

    // ---- per frame ------------------------------------------------------------------------
    void processTelemetry(const InputFrame& frame);
    ForceStageResult processForce(const ForceSample& sample);

    // ---- state for status, tests and tools ---------------------------------------------------
    double rateHz() const { return rateHz_; }
    const MathTuning& tuning() const { return tuning_; }
    EqEngine& eq() { return eq_; }
    const EqEngine& eq() const { return eq_; }
    const UnderOversteerAnalysis& analysis() const { return analysis_; }
    const UnderOversteerRecord& lastRecord() const { return analysis_.record(); }
    const TelemetryEffectState& telemetryEffects() const { return telemetryEffects_; }
    const SlewRateLimiter& limiter() const { return limiter_; }
    const SmoothingStage& smoothing() const { return smoothing_; }
    double crossfadeMix() const { return crossfadeMix_; }
    bool forcedStale() const { return forcedStale_; }
    bool crashDetected() const { return crashDetected_; }
    uint32_t impactWindow() const { return impactWindow_; }
    double eqUpperFrequencyHz() const { return eqUpperFrequencyHz_; }

private:
    struct InnerResult
    {
        double force = 0.0;
        bool cueApplied = false;
    };

    InnerResult processForceInner(double raw, double dtS, const CueSampleInfo& info, bool fresh,
                                  const FrameFlags& flags);
    double applyLut(double k) const;
    double applySlewLimit(double k, double dtMs, bool zeroHold);
    double crossfadeTarget(const FrameFlags& flags) const;
    void stepCrossfade(double target, double dtMs);
    void updateSteeringRate(const InputFrame& frame, const ContinuityVerdict& verdict, bool unusable);
    void restartLimiter(double value);
    bool on(StageBits::Bit bit) const { return stages_.has(bit); }

    Clock clock_;
    AnalysisRing* analysisRing_ = nullptr;
    StageBits stages_{kDefaultStageBits};
    MathTuning tuning_;
    int64_t maxTelemetryAgeNs_ = kDefaultMaxTelemetryAgeNs;
    double constructionRateHz_ = 400.0;
    double rateHz_ = 400.0;
    double eqUpperFrequencyHz_ = kDefaultEqUpperFrequencyHz;

    // The telemetry stage's picture of the car.
    ContinuityTracker continuity_;
    int64_t lastTelemetryNs_ = 0; // 0: none yet
    double speed_ = 0.0;
    double steeringShaftTorque_ = 0.0;
    uint8_t surfaceType_ = 0;
    double lastSteering_ = 0.0;
    OnePoleCoefficient steeringRateSmoothing_;
    bool forcedStale_ = true;

    // Crash detection and hold.
    bool crashDetected_ = false;
    int64_t crashTimeNs_ = 0;
    bool impactPending_ = false;
    uint32_t framesSinceImpact_ = 0;
    uint32_t impactWindow_ = 10;

    bool limiterActive_ = false;
    double crossfadeMix_ = 1.0;
    bool crossfadeStarted_ = false;
    vantorel::calibration::FfbLut lutSlots_[2];
    int activeLutSlot_ = 0;

    SmoothingStage smoothing_;
    TelemetryEffectState telemetryEffects_;
    EffectsState effects_;
    UnderOversteerAnalysis analysis_;
    SlewRateLimiter limiter_;
    EqEngine eq_;
};

} // namespace fp
