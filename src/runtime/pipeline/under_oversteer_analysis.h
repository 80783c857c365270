#pragma once

// The under/oversteer analysis and the slip cue it drives. The telemetry stage analyses every
// telemetry sample: a slip rule compares the axles' slip angles directly, a learned rule places
// them against the grip limits the grip learner found, and a learning progress hands over from
// the first to the second within the first second of valid learning. The force stage then shapes
// its force with the held result: envelopes that follow the cue within 50 ms, pulsed by the
// configured waveform. Owned by the math processor and touched only by its thread; fixed
// storage, no allocation.

#include <cstdint>

#include "runtime/core/input_frame.h"
#include "runtime/core/under_oversteer_record.h"
#include "runtime/pipeline/continuity_verdict.h"
#include "runtime/pipeline/grip_learner.h"
#include "runtime/pipeline/pulse_modulator.h"
#include "runtime/pipeline/slip_angles.h"
#include "runtime/pipeline/slip_cue_values.h"
#include "runtime/pipeline/under_oversteer_config.h"

namespace fp {

// The force sample the cue shapes.
struct CueSampleInfo
{
    int64_t receiveNs = 0;
    uint64_t sourceSequence = 0;
    bool reset = false;
};

struct SlipCueResult
{
    double force = 0.0;
    double countersteer = 0.0; // what the countersteer push added
};

struct SlipCueEnvelopes
{
    double understeerLighten = 0.0;
    double understeerHeavier = 0.0;
    double oversteerLighten = 0.0;
    double countersteerPush = 0.0;

    bool operator==(const SlipCueEnvelopes&) const = default;
};

class UnderOversteerAnalysis
{
public:
    static constexpr int64_t kMaxAnalysisAgeNs = 30'000'000;

    UnderOversteerAnalysis();

    // Brings the learner's windows to a telemetry period; a new period restarts the learning
    // and the cue.
    void configureForRate(double telemetryPeriodS);

    // One telemetry sample (frame.hasTelemetry; without it the held countersteer is only
    // re-checked) with its continuity verdict. Returns the record for the UI, stamped clockNs.
    const UnderOversteerRecord& analyse(const InputFrame& frame, const ContinuityVerdict& verdict,
                                        const UnderOversteerConfig& config, int64_t clockNs);

    // Shapes the force q (dt in seconds) with the held cue.
    SlipCueResult applyCue(const CueSampleInfo& info, double dtS, double q, const UnderOversteerConfig& config);

    // Analysis invalid, cue values and record cleared, envelopes and pulse at rest; the next
    // analysis starts the pulse afresh.
    void resetCue();
    // Envelopes 0, pulse gains and blend 1, pulse stopped: the cue did not shape this frame.
    void restCue();
    // A new input session: learner, learning, analysis and cue from the start.
    void resetSession();

    bool valid() const { return valid_; }
    bool slipRuleValid() const { return slipRuleValid_; }
    double learningProgress() const { return progress_; }
    const SlipCueValues& cueValues() const { return cue_; }
    const UnderOversteerRecord& record() const { return record_; }
    const SlipCueEnvelopes& envelopes() const { return envelopes_; }
    uint64_t changeCounter() const { return changeCounter_; }
    const GripLearner& learner() const { return learner_; }

private:
    struct RuleOutcome
    {
        SlipCueValues values;
        bool valid = false;
        double balance = 0.0;
    };

    RuleOutcome slipRule(const TelemetrySample& t, const SlipAngles& angles, const UnderOversteerConfig& c) const;
    bool learnedRule(const TelemetrySample& t, const SlipAngles& angles, const UnderOversteerConfig& c,
                     double speedFactor, uint32_t frameCount, SlipCueValues& out);
    void analyseWithoutTelemetry(const InputFrame& frame, const UnderOversteerConfig& config);
    double nextPulseGain(uint8_t feel, double weight, bool bipolar, const SlipCueValues& held, double dtS,
                         double previousGain, bool envelopeActive);

    GripLearner learner_;
    double periodS_ = 0.0;
    double progress_ = 0.0;
    bool valid_ = false;
    UnderOversteerRecord record_;
    SlipCueValues cue_;
    int64_t analysisTimeNs_ = 0;
    bool slipRuleValid_ = false;
    double countersteerFactor_ = 0.0;
    uint64_t changeCounter_ = 0;
    bool resetRequest_ = false;
    SlipCueEnvelopes envelopes_;
    double understeerPulseGain_ = 1.0;
    double oversteerPulseGain_ = 1.0;
    double pulseStartGain_ = 1.0;
    double pulseBlend_ = 1.0;
    PulseModulator pulse_;
    uint64_t pulseSeenCounter_ = 0;
};

} // namespace fp
