#pragma once

// Replays synthetic input frames through the force pipeline, one force per frame, so that a
// person can see what each stage does to a signal, and tests can feed the pipeline a scene.
//
// The frames come as CSV text with a header line naming the columns, in any order:
//   force            the game's force sample, full scale 1.0 (required)
//   time_ms          frame time (default: frame index × period)
//   telemetry        1: the frame carries a telemetry sample (default 1)
//   speed            m/s (default 0)
//   steering         -1..1
//   steering_torque  N·m
//   lateral_accel    m/s²
//   yaw_rate         rad/s
//   yaw_accel        rad/s²
//   brake, throttle  0..1
//   abs              1: ABS working
//   front_slip_deg   slip angle of the front wheels, degrees
//   rear_slip_deg    slip angle of the rear wheels, degrees
//   wheel_load       N per wheel (default 4000)
//   surface          surface type under the wheels: 5 a kerb, 6 a flat kerb
//   impact           the game's impact magnitude on that frame
//   accel_g          horizontal acceleration, g
//   discontinuity    1: the force sample follows a jump in the game's data

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/input_frame.h"
#include "runtime/core/msg_set_params.h"

namespace pipelinetool {

struct ReplayOptions
{
    int rateHz = 400;     // 100, 200 or 400
    uint32_t stageBits;   // fp::StageBits; the pipeline's start set by default
    std::string lutPath;  // a LUT file for the LUT stage; empty: none
    fp::MsgSetParams params;
    int eqBands = 0;                // 0: no EQ layout; else 2..16 log-spaced bands
    std::vector<double> eqGainsDb;  // one per band; missing ones are 0 dB

    ReplayOptions();
};

struct ReplayRow
{
    int64_t frame = 0;
    double timeMs = 0.0;
    double rawForce = 0.0;
    double force = 0.0;
    bool cueApplied = false;
};

// The CSV as input frames at the rate. False with a message naming the line on a fault.
bool parseFrames(std::string_view csv, int rateHz, std::vector<fp::InputFrame>& frames, std::string& error);

// Runs the frames through a pipeline set up by the options. False with a message when the
// options cannot be applied (a LUT file that does not load, an EQ the engine refuses).
bool replay(const std::vector<fp::InputFrame>& frames, const ReplayOptions& options, std::vector<ReplayRow>& rows,
            std::string& error);

// "eq,lut,..." (names: eq, lut, oef, slip, crash, processing, force, slew, effects), "all" or
// "none". False for an unknown name.
bool parseStages(std::string_view list, uint32_t& bits);

// "COUNT" or "COUNT:GAIN,GAIN,..." (dB) into eqBands and eqGainsDb. False when a part is not a
// number as a whole.
bool parseEq(std::string_view text, ReplayOptions& options);

// A decimal integer and nothing else, or nothing.
std::optional<int> parseWholeNumber(std::string_view text);

// "NAME=VALUE" with a parameter key name (GEN_OVERALL_GAIN) or number, the value typed as the
// program sends that key. False with a message.
bool addParam(std::string_view assignment, fp::MsgSetParams& params, std::string& error);

// The output text: a header and one line per row.
std::string formatRows(const std::vector<ReplayRow>& rows);

} // namespace pipelinetool
