/*
 * Applies a message of key and value entries to the tuning, in message order, so a later entry for
 * a key overrides an earlier one and a refused entry does not stop the rest. Some keys demand an
 * exact value type; others accept any numeric type through conversion and then limit or check the
 * number. Tuning fields are written in place, while smoother values and change flags travel back
 * in the result. A flag derived from the effect strengths is refreshed after the last entry.
 */
#include "runtime/pipeline/math_tuning.h"

#include <algorithm>
#include <cmath>

#include "app/core/logger.h"
#include "runtime/core/gen_param_types.h"

namespace fp {
namespace {

constexpr double kGSquaredToMps2Squared = 96.2361; // 9.81²
constexpr double kKmhPerMps = 3.6;

// Keys whose values the processor reads with a strict type access: another type is refused.
template <typename T>
bool strictValue(const MsgSetParams::Entry& entry, ParamType expected, T& out)
{
    // No conversion takes place: an Int32 of 1 sent for a Bool key is refused with a warning, and
    // out keeps its value.
    if (const T* value = std::get_if<T>(&entry.value)) {
        out = *value;
        return true;
    }
    logWarning("Ignoring runtime param {} of type {}: expected {}", genParamName(entry.key),
               paramTypeName(paramType(entry.value)), paramTypeName(expected));
    return false;
}

bool boolValue(const MsgSetParams::Entry& entry, bool& out)
{
    return strictValue(entry, ParamType::Bool, out);
}

bool intValue(const MsgSetParams::Entry& entry, int32_t& out)
{
    return strictValue(entry, ParamType::Int32, out);
}

// The received value as a double for a log line; exact for float and double.
double loggedValue(const ParamValue& value)
{
    if (const float* f = std::get_if<float>(&value))
        return static_cast<double>(*f);
    if (const double* d = std::get_if<double>(&value))
        return *d;
    return paramValueAs<double>(value);
}

// Values outside 1..3 become 0 instead of the nearest bound: 4 gives 0. The range is tested before
// the cast, which would otherwise turn 257 into 1.
uint8_t cueFeel(int32_t value)
{
    return value >= 1 && value <= 3 ? static_cast<uint8_t>(value) : 0;
}

// Zero and negative values select 4000 ms, and the rest are limited to 100..60000: 0 gives 4000,
// 50 gives 100 and 90000 gives 60000.
int64_t crashHoldMs(int32_t value)
{
    if (value < 1)
        return 4000;
    if (value < 100)
        return 100;
    return std::min<int64_t>(value, 60000);
}

// Keys 7 to 22: one field of the under/oversteer configuration. False when the entry was refused.
bool setUnderOversteerField(const MsgSetParams::Entry& entry, UnderOversteerConfig& c)
{
    bool flag = false;
    int32_t number = 0;
    switch (entry.key) {
    // Converted numbers are stored here without a check; the caller passes the whole copy through
    // sanitised() before installing it.
    case GEN_UO_THRESHOLD_DEG: c.slipReferenceDeg = paramValueAs<double>(entry.value); return true;
    case GEN_UNDERSTEER_DECREASE: return boolValue(entry, c.understeerLightens);
    case GEN_UNDERSTEER_GAIN: c.understeerStrength = paramValueAs<double>(entry.value); return true;
    case GEN_UNDERSTEER_CONST: c.understeerShape = paramValueAs<double>(entry.value); return true;
    case GEN_OVERSTEER_DECREASE: return boolValue(entry, c.oversteerLightens);
    case GEN_OVERSTEER_GAIN: c.oversteerStrength = paramValueAs<double>(entry.value); return true;
    case GEN_OVERSTEER_CONST: c.oversteerShape = paramValueAs<double>(entry.value); return true;
    // Sent in km/h and kept in m/s: 36 becomes 10.
    case GEN_UO_SPEED_REF_KMH: c.speedRampMps = paramValueAs<double>(entry.value) / kKmhPerMps; return true;
    case GEN_UNDERSTEER_FEEL:
        // Read into a local first, so a value of the wrong type leaves the feel as it was.
        if (!intValue(entry, number))
            return false;
        c.understeerFeel = cueFeel(number);
        return true;
    case GEN_OVERSTEER_FEEL:
        if (!intValue(entry, number))
            return false;
        c.oversteerFeel = cueFeel(number);
        return true;
    case GEN_UNDERSTEER_EFFECT_WEIGHT: c.understeerPulseWeight = paramValueAs<double>(entry.value); return true;
    case GEN_OVERSTEER_EFFECT_WEIGHT: c.oversteerPulseWeight = paramValueAs<double>(entry.value); return true;
    case GEN_UNDERSTEER_TEXTURE:
        if (!boolValue(entry, flag))
            return false;
        // The sense is inverted: texture on means bipolar off. That is why the value goes through
        // flag instead of straight into the field.
        c.understeerBipolar = !flag;
        return true;
    case GEN_OVERSTEER_TEXTURE:
        if (!boolValue(entry, flag))
            return false;
        c.oversteerBipolar = !flag;
        return true;
    case GEN_UNDERSTEER_SMOOTH_ONSET: return boolValue(entry, c.understeerSmoothOnset);
    case GEN_OVERSTEER_SMOOTH_ONSET: return boolValue(entry, c.oversteerSmoothOnset);
    default: return false;
    }
}

// Keys 26 to 30.
double SlewRateConfig::*slewField(uint16_t key)
{
    // Returns a pointer to member, so one assignment in the caller serves all five slew keys. The
    // default branch catches any other key too, so call this only with those five.
    switch (key) {
    case GEN_SLEW_RISE: return &SlewRateConfig::risePercentPerMs;
    case GEN_SLEW_FALL: return &SlewRateConfig::fallPercentPerMs;
    case GEN_SLEW_JERK: return &SlewRateConfig::jerkPercentPerMs2;
    case GEN_SLEW_SOFT_KNEE: return &SlewRateConfig::softKneePercent;
    default: return &SlewRateConfig::smoothingFactor;
    }
}

// Keys 31 to 33 and 38: a non-finite strength is refused without a log line.
void setEffectStrength(const MsgSetParams::Entry& entry, double maxPercent, double& strength)
{
    const double value = paramValueAs<double>(entry.value);
    // The test has to come before the clamp, which would pass NaN through. With a maximum of 200,
    // a received 250 is stored as 200, while infinity leaves the old strength.
    if (std::isfinite(value))
        strength = std::clamp(value, 0.0, maxPercent);
}

// Keys 4 to 6: one smoother component; a non-finite one is refused with a Warning.
void setSmootherComponent(const MsgSetParams::Entry& entry, const char* source, std::optional<double>& component)
{
    const double value = paramValueAs<double>(entry.value);
    if (!std::isfinite(value)) {
        logWarning("Ignoring non-finite noise filter value from {}: {}", source, value);
        return;
    }
    // No range limit is applied here. An optional that stays empty tells the caller that the
    // message brought no usable value for this component.
    component = value;
}

} // namespace

ParamApplyResult applyParamMessage(const MsgSetParams& message, MathTuning& tuning)
{
    ParamApplyResult result;
    bool slewTouched = false;
    // Capping the count keeps the loop inside the entries array, whatever the message claims to
    // hold.
    const int count = std::min<int>(message.count, kMsgSetParamsCapacity);
    for (int i = 0; i < count; ++i) {
        const MsgSetParams::Entry& entry = message.entries[i];
        switch (entry.key) {
        case GEN_BLEND_ORIGINAL_PERCENT: {
            int32_t percent = 0;
            // Whole percent become a share: 35 gives 0.35, and 150 is limited to 1.
            if (intValue(entry, percent))
                tuning.blendShare = std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f);
            break;
        }
        case GEN_OVERALL_GAIN:
            // A non-finite gain would poison every later force; the game's force must stay usable.
            if (!paramValueIsFinite(entry.value))
                logWarning("Ignoring non-finite overall gain update from {}: {}", "runtime param GEN_OVERALL_GAIN",
                           loggedValue(entry.value));
            else
                tuning.overallGain = paramValueAs<float>(entry.value);
            break;
        case GEN_EQ_CUT_MAX_FREQ: {
            bool cut = false;
            if (boolValue(entry, cut)) {
                // Compared before the assignment below, since afterwards the old value is gone.
                // Once set, the flag stays set, even if a later entry in the same message restores
                // the first value.
                if (cut != tuning.eqCutMaxFreq)
                    result.eqCutChanged = true;
                tuning.eqCutMaxFreq = cut;
            }
            break;
        }
        case GEN_SMOOTHNESS: {
            const double value = paramValueAs<double>(entry.value);
            if (!std::isfinite(value)) {
                logWarning("Ignoring non-finite OEF smoothness update from {}: {}", "runtime param GEN_SMOOTHNESS",
                           value);
                break;
            }
            // A smoothness entry discards the single components collected so far, so order
            // matters: a time constant sent before it is lost, one sent after it is returned along
            // with it.
            result.smoothness = std::clamp(value, 0.0, 100.0);
            result.smootherTimeConstantMs.reset();
            result.smootherAnticipation.reset();
            result.smootherGrain.reset();
            break;
        }
        case GEN_SMOOTH_TIME_CONSTANT_MS:
            setSmootherComponent(entry, "runtime param GEN_SMOOTH_TIME_CONSTANT_MS", result.smootherTimeConstantMs);
            break;
        case GEN_SMOOTH_ANTICIPATION:
            setSmootherComponent(entry, "runtime param GEN_SMOOTH_ANTICIPATION", result.smootherAnticipation);
            break;
        case GEN_SMOOTH_GRAIN:
            setSmootherComponent(entry, "runtime param GEN_SMOOTH_GRAIN", result.smootherGrain);
            break;
        case GEN_UO_THRESHOLD_DEG:
        case GEN_UNDERSTEER_DECREASE:
        case GEN_UNDERSTEER_GAIN:
        case GEN_UNDERSTEER_CONST:
        case GEN_OVERSTEER_DECREASE:
        case GEN_OVERSTEER_GAIN:
        case GEN_OVERSTEER_CONST:
        case GEN_UO_SPEED_REF_KMH:
        case GEN_UNDERSTEER_FEEL:
        case GEN_OVERSTEER_FEEL:
        case GEN_UNDERSTEER_EFFECT_WEIGHT:
        case GEN_OVERSTEER_EFFECT_WEIGHT:
        case GEN_UNDERSTEER_TEXTURE:
        case GEN_OVERSTEER_TEXTURE:
        case GEN_UNDERSTEER_SMOOTH_ONSET:
        case GEN_OVERSTEER_SMOOTH_ONSET: {
            // The installed configuration is whole and sanitised after every entry.
            UnderOversteerConfig config = tuning.underOversteer;
            // The entry edits a copy, which is dropped when the entry is refused, so the installed
            // configuration never holds a half-applied change.
            if (setUnderOversteerField(entry, config))
                tuning.underOversteer = config.sanitised();
            break;
        }
        case GEN_CRASH_MAX_G: {
            const double value = paramValueAs<double>(entry.value);
            // Non-finite, zero and negative values fall back to 2 g; positive ones are limited, so
            // 0.2 becomes 0.5 and 20 becomes 10.
            const double g = std::isfinite(value) && value > 0.0 ? std::clamp(value, 0.5, 10.0) : 2.0;
            // Kept squared, in (m/s²)², to compare with a squared acceleration without a root: 2 g
            // gives 4 * 96.2361 = 384.9444.
            tuning.crashThresholdSq = g * g * kGSquaredToMps2Squared;
            break;
        }
        case GEN_CRASH_DURATION_MS: {
            int32_t ms = 0;
            if (intValue(entry, ms))
                tuning.crashHoldMs = crashHoldMs(ms);
            break;
        }
        case GEN_SLEW_ENABLE:
            // boolValue returns whether the entry was accepted, not the value it carried, so
            // switching the limiter off counts as a change too. The |= keeps a change noted by an
            // earlier entry.
            slewTouched |= boolValue(entry, tuning.slew.enabled);
            break;
        case GEN_SLEW_RISE:
        case GEN_SLEW_FALL:
        case GEN_SLEW_JERK:
        case GEN_SLEW_SOFT_KNEE:
        case GEN_SLEW_SMOOTHING_FACTOR:
            // Collected as received; the limiter sanitises its target.
            tuning.slew.*slewField(entry.key) = paramValueAs<double>(entry.value);
            // Set for each of these entries, even when the number equals the one already stored.
            slewTouched = true;
            break;
        // ABS strength stops at 100, while the other three may go up to 200.
        case GEN_ABS_INTENSITY: setEffectStrength(entry, 100.0, tuning.absStrength); break;
        case GEN_CURB_INTENSITY: setEffectStrength(entry, 200.0, tuning.curbStrength); break;
        case GEN_FLAT_CURB_INTENSITY: setEffectStrength(entry, 200.0, tuning.flatCurbStrength); break;
        case GEN_LOCKUP_INTENSITY: setEffectStrength(entry, 200.0, tuning.lockupStrength); break;
        // The return value can be ignored for these switches: a refused entry has already been
        // logged and leaves the switch alone.
        case GEN_ABS_ENABLE: boolValue(entry, tuning.absEnabled); break;
        case GEN_CURB_ENABLE: boolValue(entry, tuning.curbEnabled); break;
        case GEN_FLAT_CURB_ENABLE: boolValue(entry, tuning.flatCurbEnabled); break;
        case GEN_LOCKUP_ENABLE: boolValue(entry, tuning.lockupEnabled); break;
        case GEN_ADAPTIVE_NOISE_FILTER: boolValue(entry, tuning.adaptiveNoiseFilter); break;
        case GEN_STEERING_FEEDFORWARD: {
            const double value = paramValueAs<double>(entry.value);
            // The upper bound of 1.5 equals LatencyFeedForward::kMaxStrength; change the two
            // together, or the lower one decides.
            if (!std::isfinite(value))
                logWarning("Ignoring non-finite steering feedforward strength: {}", value);
            else
                tuning.feedforwardStrength = std::clamp(value, 0.0, 1.5);
            break;
        }
        default:
            break; // 39, the device worker's 43 and 44, and keys this table does not know
        }
    }
    result.slewChanged = slewTouched;
    // Worked out from the whole tuning after each message, even one without effect keys, because
    // an enable switch and its strength may arrive separately. A disabled effect does not count,
    // and lockup is left out. For curbs both directions differ from 100, so 120 counts as well as
    // 80; ABS counts only below 100, and the negated comparison would include NaN.
    tuning.effectStrengthDiffers = (tuning.absEnabled && !(tuning.absStrength >= 100.0))
        || (tuning.curbEnabled && tuning.curbStrength != 100.0)
        || (tuning.flatCurbEnabled && tuning.flatCurbStrength != 100.0);
    return result;
}

} // namespace fp
