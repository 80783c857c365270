/*
 * Feeds parameter messages to applyParamMessage and checks the MathTuning they leave behind, the
 * ParamApplyResult they return and the log lines they cause. A message is an ordered list of key
 * and value pairs, so a later entry can override an earlier one. takeLogMessages hands over the
 * gathered lines and empties the store, so each check sees only what was logged since the previous
 * call. The table tests start each case from a default MathTuning, while the fixture's tuning
 * carries its state from one message to the next.
 */
#include "runtime/pipeline/math_tuning.h"

#include "runtime/core/gen_param_types.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using fp::MathTuning;
using fp::MsgSetParams;
using fp::ParamValue;
using testsupport::takeLogMessages;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNF = std::numeric_limits<float>::quiet_NaN();

// Entries keep the order in which they are written, and a key may occur more than once; the tests
// of precedence need both.
MsgSetParams message(std::initializer_list<std::pair<uint16_t, ParamValue>> entries)
{
    MsgSetParams m;
    for (const auto& [key, value] : entries)
        m.add(key, value);
    return m;
}

class MathTuningTest : public ::testing::Test
{
protected:
    // Discards lines logged before the test, which would otherwise be counted as its own.
    void SetUp() override { takeLogMessages(); }

    fp::ParamApplyResult apply(std::initializer_list<std::pair<uint16_t, ParamValue>> entries)
    {
        return fp::applyParamMessage(message(entries), tuning);
    }

    MathTuning tuning;
};

// One entry, one stored value, and the log line it causes (empty: none).
struct KeyCase
{
    const char* name;
    uint16_t key;
    ParamValue value;
    // Reads the field under test as a double, so that float, integer and double fields fit into
    // one table.
    std::function<double(const MathTuning&)> stored;
    double expected;
    std::string log;
};

TEST_F(MathTuningTest, EachKeyClampsOrReplacesAsItsTableSays)
{
    // The share arrives in whole percent and is divided in float. 37 is therefore expected as
    // 37.0f / 100.0f widened to double, which is not the double 0.37.
    const auto blend = [](const MathTuning& t) { return double(t.blendShare); };
    // The gain is converted to float. A finite 1e39 is clamped to the largest float with a log
    // line, while infinity and NaN are refused and leave the default 1.0.
    const auto gain = [](const MathTuning& t) { return double(t.overallGain); };
    const auto hold = [](const MathTuning& t) { return double(t.crashHoldMs); };
    const auto crash = [](const MathTuning& t) { return t.crashThresholdSq; };
    // Stored in metres per second: 36 km/h / 3.6 = 10.
    const auto speedRamp = [](const MathTuning& t) { return t.underOversteer.speedRampMps; };
    const auto feel = [](const MathTuning& t) { return double(t.underOversteer.understeerFeel); };
    const auto overFeel = [](const MathTuning& t) { return double(t.underOversteer.oversteerFeel); };
    const auto abs = [](const MathTuning& t) { return t.absStrength; };
    const auto curb = [](const MathTuning& t) { return t.curbStrength; };
    const auto flatCurb = [](const MathTuning& t) { return t.flatCurbStrength; };
    const auto lockup = [](const MathTuning& t) { return t.lockupStrength; };
    const auto feedforward = [](const MathTuning& t) { return t.feedforwardStrength; };
    // The crash threshold is kept as a squared acceleration, so that 2 g is (2 * 9.81)^2 =
    // 384.9444. This value replaces zero, negative and NaN settings.
    const double twoG = 384.9444;

    // Keys differ in how they treat a bad value. Clamping moves it to the nearest limit: 12 g
    // becomes 10 g, or 100 * 9.81^2, and 0.1 g becomes 0.5 g. Replacing puts in a fixed value: a
    // crash hold of 0 becomes 4000, although 1 becomes 100, and a feel of 4 becomes 0, not 3.
    // Refusing keeps the stored value, with a log line for the gain and the feed-forward but
    // silently for the ABS and lock-up strengths.
    const std::vector<KeyCase> cases = {
        {"blend 150 %", fp::GEN_BLEND_ORIGINAL_PERCENT, int32_t{150}, blend, 1.0, ""},
        {"blend -5 %", fp::GEN_BLEND_ORIGINAL_PERCENT, int32_t{-5}, blend, 0.0, ""},
        {"blend 37 %", fp::GEN_BLEND_ORIGINAL_PERCENT, int32_t{37}, blend, double(37.0f / 100.0f), ""},
        {"gain kept unclamped", fp::GEN_OVERALL_GAIN, 2.5f, gain, 2.5, ""},
        {"negative gain kept", fp::GEN_OVERALL_GAIN, -3.0, gain, -3.0, ""},
        {"gain +inf refused", fp::GEN_OVERALL_GAIN, kInfF, gain, 1.0,
         "Ignoring non-finite overall gain update from runtime param GEN_OVERALL_GAIN: inf"},
        {"gain double NaN refused", fp::GEN_OVERALL_GAIN, kNaN, gain, 1.0,
         "Ignoring non-finite overall gain update from runtime param GEN_OVERALL_GAIN: nan"},
        {"gain beyond float range", fp::GEN_OVERALL_GAIN, 1e39, gain, double(std::numeric_limits<float>::max()),
         "paramValueAs clamped double -> float (value 1e+39)"},
        {"crash hold 0", fp::GEN_CRASH_DURATION_MS, int32_t{0}, hold, 4000, ""},
        {"crash hold 1", fp::GEN_CRASH_DURATION_MS, int32_t{1}, hold, 100, ""},
        {"crash hold 50", fp::GEN_CRASH_DURATION_MS, int32_t{50}, hold, 100, ""},
        {"crash hold 100", fp::GEN_CRASH_DURATION_MS, int32_t{100}, hold, 100, ""},
        {"crash hold 250", fp::GEN_CRASH_DURATION_MS, int32_t{250}, hold, 250, ""},
        {"crash hold 70000", fp::GEN_CRASH_DURATION_MS, int32_t{70000}, hold, 60000, ""},
        {"crash 0 g", fp::GEN_CRASH_MAX_G, 0.0f, crash, twoG, ""},
        {"crash -1 g", fp::GEN_CRASH_MAX_G, -1.0f, crash, twoG, ""},
        {"crash NaN g", fp::GEN_CRASH_MAX_G, kNaN, crash, twoG, ""},
        {"crash 12 g", fp::GEN_CRASH_MAX_G, 12.0f, crash, 100 * 96.2361, ""},
        {"crash 0.1 g", fp::GEN_CRASH_MAX_G, 0.1f, crash, 0.25 * 96.2361, ""},
        {"speed 36 km/h", fp::GEN_UO_SPEED_REF_KMH, 36.0f, speedRamp, 10.0, ""},
        {"understeer feel 4", fp::GEN_UNDERSTEER_FEEL, int32_t{4}, feel, 0, ""},
        {"understeer feel 2", fp::GEN_UNDERSTEER_FEEL, int32_t{2}, feel, 2, ""},
        {"oversteer feel -1", fp::GEN_OVERSTEER_FEEL, int32_t{-1}, overFeel, 0, ""},
        {"oversteer feel 3", fp::GEN_OVERSTEER_FEEL, int32_t{3}, overFeel, 3, ""},
        {"ABS 150 %", fp::GEN_ABS_INTENSITY, 150.0f, abs, 100, ""},
        {"ABS NaN silently", fp::GEN_ABS_INTENSITY, kNaN, abs, 50, ""},
        {"curb 250 %", fp::GEN_CURB_INTENSITY, 250.0f, curb, 200, ""},
        {"flat curb -1 %", fp::GEN_FLAT_CURB_INTENSITY, -1.0f, flatCurb, 0, ""},
        {"lock-up 120 %", fp::GEN_LOCKUP_INTENSITY, 120.0f, lockup, 120, ""},
        {"lock-up -inf silently", fp::GEN_LOCKUP_INTENSITY, -kInf, lockup, 100, ""},
        {"feed-forward 2", fp::GEN_STEERING_FEEDFORWARD, 2.0, feedforward, 1.5, ""},
        {"feed-forward inf", fp::GEN_STEERING_FEEDFORWARD, kInf, feedforward, 0.75,
         "Ignoring non-finite steering feedforward strength: inf"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With a fresh tuning for each case, a refused value shows up as the default, such as 50
        // for the ABS strength.
        MathTuning t;
        fp::applyParamMessage(message({{c.key, c.value}}), t);
        EXPECT_DOUBLE_EQ(c.stored(t), c.expected);
        const auto logs = takeLogMessages();
        if (c.log.empty()) {
            // The streamed part is evaluated only when the check fails, and then the list has a
            // first element.
            EXPECT_TRUE(logs.empty()) << logs.front();
        } else {
            // The assertion ends the test here when no line was logged, before logs[0] could read
            // past the end.
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0], c.log);
        }
    }
}

TEST_F(MathTuningTest, WrongValueTypesAreIgnoredWithALogLine)
{
    struct Case
    {
        uint16_t key;
        ParamValue value;
        std::string log;
    };
    // These keys take one exact type. Nothing is converted, not even an int64 of 2 or a uint32 of
    // 500 that would fit into int32.
    const Case cases[] = {
        {fp::GEN_BLEND_ORIGINAL_PERCENT, 50.0f, "Ignoring runtime param GEN_BLEND_ORIGINAL_PERCENT of type float: expected int32"},
        {fp::GEN_EQ_CUT_MAX_FREQ, int32_t{1}, "Ignoring runtime param GEN_EQ_CUT_MAX_FREQ of type int32: expected bool"},
        {fp::GEN_UNDERSTEER_FEEL, int64_t{2}, "Ignoring runtime param GEN_UNDERSTEER_FEEL of type int64: expected int32"},
        {fp::GEN_UNDERSTEER_TEXTURE, 1.0, "Ignoring runtime param GEN_UNDERSTEER_TEXTURE of type double: expected bool"},
        {fp::GEN_CRASH_DURATION_MS, uint32_t{500}, "Ignoring runtime param GEN_CRASH_DURATION_MS of type uint32: expected int32"},
        {fp::GEN_SLEW_ENABLE, uint16_t{0}, "Ignoring runtime param GEN_SLEW_ENABLE of type uint16: expected bool"},
        {fp::GEN_ABS_ENABLE, int16_t{0}, "Ignoring runtime param GEN_ABS_ENABLE of type int16: expected bool"},
        {fp::GEN_ADAPTIVE_NOISE_FILTER, uint64_t{0}, "Ignoring runtime param GEN_ADAPTIVE_NOISE_FILTER of type uint64: expected bool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        MathTuning t;
        const fp::ParamApplyResult result = fp::applyParamMessage(message({{c.key, c.value}}), t);
        // Comparing the whole tuning shows that a refused entry touches no other field either. The
        // two change flags must stay false as well, although slew and cut keys are among the
        // cases.
        EXPECT_EQ(t, MathTuning{});
        EXPECT_FALSE(result.slewChanged);
        EXPECT_FALSE(result.eqCutChanged);
        EXPECT_EQ(takeLogMessages(), std::vector<std::string>{c.log});
    }
}

TEST_F(MathTuningTest, KeysOfOthersAndUnknownKeysChangeNothingSilently)
{
    // A key that is not handled here is passed over without a log line, unlike a handled key whose
    // value has the wrong type.
    apply({{39, 1.0f},
           {42, 1.0f},
           {fp::GEN_WHEEL_SAMPLE_AVERAGED, uint64_t{5}},
           {fp::GEN_WHEEL_POSITION, uint64_t{6}},
           {999, true}});
    EXPECT_EQ(tuning, MathTuning{});
    EXPECT_TRUE(takeLogMessages().empty());
}

TEST_F(MathTuningTest, SmoothnessUsesTheConvertedValueAndRefusesNonFinite)
{
    // A float +infinity reaches the key as the largest double (with the clamp Warning).
    fp::ParamApplyResult result = apply({{fp::GEN_SMOOTHNESS, kInfF}});
    // The conversion to double comes before the finiteness check, so the float infinity is already
    // a finite number when checked and is then clamped to 100. The double NaN sent next is not
    // changed by conversion, reaches the check and is refused.
    EXPECT_EQ(result.smoothness, 100.0);
    EXPECT_EQ(takeLogMessages(), std::vector<std::string>{"paramValueAs clamped float -> double (value inf)"});

    result = apply({{fp::GEN_SMOOTHNESS, kNaN}});
    // An empty optional means that no smoothness was received, which differs from the 0.0 that -20
    // is clamped to below.
    EXPECT_FALSE(result.smoothness.has_value());
    EXPECT_EQ(takeLogMessages(),
              std::vector<std::string>{"Ignoring non-finite OEF smoothness update from runtime param GEN_SMOOTHNESS: nan"});

    result = apply({{fp::GEN_SMOOTHNESS, -20.0f}});
    EXPECT_EQ(result.smoothness, 0.0);
}

TEST_F(MathTuningTest, SmootherComponentsAfterTheLastSmoothnessAreKept)
{
    // A component before the smoothness is overwritten by it; one after it applies on top.
    fp::ParamApplyResult result = apply({{fp::GEN_SMOOTH_TIME_CONSTANT_MS, 12.0}, {fp::GEN_SMOOTHNESS, 40.0f}});
    EXPECT_EQ(result.smoothness, 40.0);
    // Empty although 12.0 was sent, because the smoothness that follows it in the message discards
    // it.
    EXPECT_FALSE(result.smootherTimeConstantMs.has_value());

    result = apply({{fp::GEN_SMOOTHNESS, 40.0f},
                    {fp::GEN_SMOOTH_TIME_CONSTANT_MS, 12.0},
                    {fp::GEN_SMOOTH_GRAIN, 0.3f},
                    {fp::GEN_SMOOTH_GRAIN, 0.6}});
    EXPECT_EQ(result.smoothness, 40.0);
    EXPECT_EQ(result.smootherTimeConstantMs, 12.0);
    EXPECT_FALSE(result.smootherAnticipation.has_value());
    // The later of the two grain entries wins. The comparison with 0.6 is exact, so a double value
    // must not pass through float on its way.
    EXPECT_EQ(result.smootherGrain, 0.6);
    EXPECT_TRUE(takeLogMessages().empty());

    // Refused components stay empty, and each logs its own line in the order of the entries.
    result = apply({{fp::GEN_SMOOTH_ANTICIPATION, kNaN}, {fp::GEN_SMOOTH_TIME_CONSTANT_MS, -kInf}});
    EXPECT_FALSE(result.smootherAnticipation.has_value());
    EXPECT_FALSE(result.smootherTimeConstantMs.has_value());
    EXPECT_EQ(takeLogMessages(),
              (std::vector<std::string>{
                  "Ignoring non-finite noise filter value from runtime param GEN_SMOOTH_ANTICIPATION: nan",
                  "Ignoring non-finite noise filter value from runtime param GEN_SMOOTH_TIME_CONSTANT_MS: -inf"}));
}

TEST_F(MathTuningTest, CutFlagReportsOnlyAChange)
{
    // False is already the default, so this entry changes nothing. The calls share the fixture's
    // tuning, which is why the second true is no change either.
    EXPECT_FALSE(apply({{fp::GEN_EQ_CUT_MAX_FREQ, false}}).eqCutChanged);
    EXPECT_TRUE(apply({{fp::GEN_EQ_CUT_MAX_FREQ, true}}).eqCutChanged);
    EXPECT_TRUE(tuning.eqCutMaxFreq);
    EXPECT_FALSE(apply({{fp::GEN_EQ_CUT_MAX_FREQ, true}}).eqCutChanged);
}

TEST_F(MathTuningTest, AnySlewKeyMakesTheWholePendingConfigurationTheTarget)
{
    // A message without a slew key neither raises the flag nor touches the slew configuration.
    EXPECT_FALSE(apply({{fp::GEN_SMOOTHNESS, 50.0f}}).slewChanged);
    EXPECT_EQ(tuning.slew, fp::SlewRateConfig{});

    apply({{fp::GEN_SLEW_ENABLE, false}, {fp::GEN_SLEW_FALL, 4.0f}});
    // The rise comes in a later message than the enable flag and the fall, yet the target must
    // hold all three: slew values accumulate across messages instead of starting again from the
    // defaults.
    const fp::ParamApplyResult result = apply({{fp::GEN_SLEW_RISE, 1.5f}});
    EXPECT_TRUE(result.slewChanged);
    fp::SlewRateConfig expected;
    expected.enabled = false;
    expected.fallPercentPerMs = 4.0;
    expected.risePercentPerMs = 1.5;
    EXPECT_EQ(tuning.slew, expected);

    // Values are collected as received: the limiter sanitises its target.
    EXPECT_TRUE(apply({{fp::GEN_SLEW_JERK, 0.2}, {fp::GEN_SLEW_SOFT_KNEE, 80.0}, {fp::GEN_SLEW_SMOOTHING_FACTOR, -1.0}})
                    .slewChanged);
    expected.jerkPercentPerMs2 = 0.2;
    expected.softKneePercent = 80.0;
    expected.smoothingFactor = -1.0;
    EXPECT_EQ(tuning.slew, expected);
}

TEST_F(MathTuningTest, UndersteerConfigurationIsSanitisedAfterEveryEntry)
{
    // NaN and negative values end up as 0 here, and a pulse weight of 2 is limited to 1. The
    // decrease flag for oversteer is sent twice on purpose, to check the order.
    apply({{fp::GEN_UO_THRESHOLD_DEG, kNaN},
           {fp::GEN_UNDERSTEER_GAIN, -2.0f},
           {fp::GEN_OVERSTEER_GAIN, 0.7f},
           {fp::GEN_UNDERSTEER_EFFECT_WEIGHT, 2.0f},
           {fp::GEN_OVERSTEER_EFFECT_WEIGHT, kNaN},
           {fp::GEN_UNDERSTEER_TEXTURE, true},
           {fp::GEN_OVERSTEER_TEXTURE, false},
           {fp::GEN_UNDERSTEER_DECREASE, true},
           {fp::GEN_OVERSTEER_DECREASE, true},
           {fp::GEN_OVERSTEER_DECREASE, false},
           {fp::GEN_UNDERSTEER_SMOOTH_ONSET, false}});
    const fp::UnderOversteerConfig& c = tuning.underOversteer;
    EXPECT_EQ(c.slipReferenceDeg, 0.0);
    EXPECT_EQ(c.understeerStrength, 0.0);
    // The entry was a float, so the expected value is 0.7f widened to double, which is not equal
    // to the double 0.7.
    EXPECT_DOUBLE_EQ(c.oversteerStrength, 0.7f);
    EXPECT_EQ(c.understeerPulseWeight, 1.0);
    EXPECT_EQ(c.oversteerPulseWeight, 0.0);
    // The texture flags are stored inverted: texture on means not bipolar.
    EXPECT_FALSE(c.understeerBipolar);
    EXPECT_TRUE(c.oversteerBipolar);
    EXPECT_TRUE(c.understeerLightens);
    EXPECT_FALSE(c.oversteerLightens); // the later entry wins
    EXPECT_FALSE(c.understeerSmoothOnset);
    EXPECT_TRUE(c.oversteerSmoothOnset);
    // Sanitising once more must change nothing, so the stored configuration can be used as it is.
    EXPECT_EQ(c, c.sanitised());
}

TEST_F(MathTuningTest, EffectStrengthFlagIsRecomputedAfterEveryMessage)
{
    EXPECT_TRUE(tuning.effectStrengthDiffers); // ABS at 50 % by default
    // The flag must end up false even though the flat curb is at 50 and the lock-up at 10: a
    // disabled effect does not count, and neither does the lock-up strength. ABS and curb are on
    // and at exactly 100.
    apply({{fp::GEN_ABS_ENABLE, true},
           {fp::GEN_ABS_INTENSITY, 100.0f},
           {fp::GEN_CURB_ENABLE, true},
           {fp::GEN_CURB_INTENSITY, 100.0f},
           {fp::GEN_FLAT_CURB_ENABLE, false},
           {fp::GEN_FLAT_CURB_INTENSITY, 50.0f},
           {fp::GEN_LOCKUP_INTENSITY, 10.0f}});
    EXPECT_FALSE(tuning.effectStrengthDiffers);
    apply({{fp::GEN_CURB_INTENSITY, 99.5f}});
    EXPECT_TRUE(tuning.effectStrengthDiffers);
    // Writing the field directly leaves the flag at its old value until the next message is
    // applied.
    tuning.curbStrength = 100.0;
    apply({}); // an empty message recomputes too
    EXPECT_FALSE(tuning.effectStrengthDiffers);
}

TEST_F(MathTuningTest, AFullMessageIsAppliedWholeAndACorruptCountIsBounded)
{
    MsgSetParams m;
    // Fills all slots but one with rising values and puts the blend into the last. The final crash
    // hold is then 200 + capacity - 2, and a blend of 0.5 proves that the last slot was read. The
    // values must stay between 100 and 60000, or clamping would hide which entry came last.
    for (int i = 0; i < fp::kMsgSetParamsCapacity - 1; ++i)
        m.setInt(fp::GEN_CRASH_DURATION_MS, 200 + i);
    m.setInt(fp::GEN_BLEND_ORIGINAL_PERCENT, 50);
    fp::applyParamMessage(m, tuning);
    EXPECT_EQ(tuning.crashHoldMs, 200 + fp::kMsgSetParamsCapacity - 2);
    EXPECT_FLOAT_EQ(tuning.blendShare, 0.5f);

    // The count now claims more entries than were stored, and reading has to stop at the capacity.
    // The same entries then give the same blend, and the empty log shows that no stray data was
    // taken for an entry.
    m.count = 255;
    fp::applyParamMessage(m, tuning);
    EXPECT_FLOAT_EQ(tuning.blendShare, 0.5f);
    EXPECT_TRUE(takeLogMessages().empty());
}

} // namespace
