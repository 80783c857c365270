#pragma once

// The parameter keys of fp::MsgSetParams. Keys 0 to 41 tune the math processor (39 is reserved;
// 4, 5, 6, 40 and 41 are understood but no part of the program sends them); 43 and 44 ask the
// device worker for wheel-position samples.

#include <cstdint>
#include <string_view>

namespace fp {

enum GenParamTypes : uint16_t {
    GEN_BLEND_ORIGINAL_PERCENT = 0,
    GEN_OVERALL_GAIN = 1,
    GEN_EQ_CUT_MAX_FREQ = 2,
    GEN_SMOOTHNESS = 3,
    GEN_SMOOTH_TIME_CONSTANT_MS = 4,
    GEN_SMOOTH_ANTICIPATION = 5,
    GEN_SMOOTH_GRAIN = 6,
    GEN_UO_THRESHOLD_DEG = 7,
    GEN_UNDERSTEER_DECREASE = 8,
    GEN_UNDERSTEER_GAIN = 9,
    GEN_UNDERSTEER_CONST = 10,
    GEN_OVERSTEER_DECREASE = 11,
    GEN_OVERSTEER_GAIN = 12,
    GEN_OVERSTEER_CONST = 13,
    GEN_UO_SPEED_REF_KMH = 14,
    GEN_UNDERSTEER_FEEL = 15,
    GEN_OVERSTEER_FEEL = 16,
    GEN_UNDERSTEER_EFFECT_WEIGHT = 17,
    GEN_OVERSTEER_EFFECT_WEIGHT = 18,
    GEN_UNDERSTEER_TEXTURE = 19,
    GEN_OVERSTEER_TEXTURE = 20,
    GEN_UNDERSTEER_SMOOTH_ONSET = 21,
    GEN_OVERSTEER_SMOOTH_ONSET = 22,
    GEN_CRASH_MAX_G = 23,
    GEN_CRASH_DURATION_MS = 24,
    GEN_SLEW_ENABLE = 25,
    GEN_SLEW_RISE = 26,
    GEN_SLEW_FALL = 27,
    GEN_SLEW_JERK = 28,
    GEN_SLEW_SOFT_KNEE = 29,
    GEN_SLEW_SMOOTHING_FACTOR = 30,
    GEN_ABS_INTENSITY = 31,
    GEN_CURB_INTENSITY = 32,
    GEN_FLAT_CURB_INTENSITY = 33,
    GEN_ABS_ENABLE = 34,
    GEN_CURB_ENABLE = 35,
    GEN_FLAT_CURB_ENABLE = 36,
    GEN_LOCKUP_ENABLE = 37,
    GEN_LOCKUP_INTENSITY = 38,
    GEN_ADAPTIVE_NOISE_FILTER = 40,
    GEN_STEERING_FEEDFORWARD = 41,
    GEN_WHEEL_SAMPLE_AVERAGED = 43,
    GEN_WHEEL_POSITION = 44,
};

// The key's name as written above ("GEN_SMOOTHNESS"); empty for a key the table does not list.
std::string_view genParamName(uint16_t key);

} // namespace fp
