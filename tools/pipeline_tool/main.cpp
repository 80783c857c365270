// vantorel-pipeline: feeds a CSV of synthetic input frames through the force pipeline and
// prints the force per frame, so that a person can see what each stage does to a signal.

#include "pipeline_replay.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = R"(Usage: vantorel-pipeline [options] FRAMES.csv    (or - for standard input)

Feeds synthetic input frames through the force pipeline and prints, per frame:
frame,time_ms,raw,force,cue

Options:
  --rate HZ            frame rate: 100, 200 or 400 (default 400)
  --stages LIST        stages on: comma-separated eq, lut, oef, slip, crash, processing, force,
                       slew, effects; or all, none (default: all but lut)
  --lut FILE           LUT file for the LUT stage (switch the stage on with --stages)
  --param NAME=VALUE   a tuning parameter by key name or number, e.g. GEN_OVERALL_GAIN=1.5
                       (repeatable)
  --eq N[:G1,G2,...]   N log-spaced EQ bands (2..16) with gains in dB
  --help               this text

Input columns (header line first, any order; only force is required):
  force time_ms telemetry speed steering steering_torque lateral_accel yaw_rate yaw_accel
  brake throttle abs front_slip_deg rear_slip_deg wheel_load surface impact accel_g
  discontinuity
)";

int fail(const std::string& message)
{
    std::fprintf(stderr, "vantorel-pipeline: %s\n", message.c_str());
    return 1;
}


} // namespace

int main(int argc, char** argv)
{
    pipelinetool::ReplayOptions options;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--rate" && hasValue) {
            const std::optional<int> rate = pipelinetool::parseWholeNumber(argv[++i]);
            if (!rate)
                return fail("--rate needs a number: 100, 200 or 400.");
            options.rateHz = *rate;
        } else if (arg == "--stages" && hasValue) {
            if (!pipelinetool::parseStages(argv[++i], options.stageBits))
                return fail("--stages knows eq, lut, oef, slip, crash, processing, force, slew, effects, all and none.");
        } else if (arg == "--lut" && hasValue) {
            options.lutPath = argv[++i];
        } else if (arg == "--param" && hasValue) {
            std::string error;
            if (!pipelinetool::addParam(argv[++i], options.params, error))
                return fail(error);
        } else if (arg == "--eq" && hasValue) {
            if (!pipelinetool::parseEq(argv[++i], options))
                return fail("--eq takes a band count and optional gains, e.g. --eq 4:3,0,-2,1.");
        } else if (input.empty() && (arg == "-" || !arg.starts_with("-"))) {
            input = arg;
        } else {
            return fail(std::string("unknown or incomplete option '") + std::string(arg) + "'; see --help.");
        }
    }
    if (input.empty())
        return fail("no input: give a CSV file of frames, or - for standard input; see --help.");

    std::string csv;
    if (input == "-") {
        csv.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(input, std::ios::binary);
        if (!file)
            return fail("cannot open '" + input + "'.");
        std::ostringstream text;
        text << file.rdbuf();
        csv = text.str();
    }

    std::vector<fp::InputFrame> frames;
    std::vector<pipelinetool::ReplayRow> rows;
    std::string error;
    if (!pipelinetool::parseFrames(csv, options.rateHz, frames, error))
        return fail(error);
    if (!pipelinetool::replay(frames, options, rows, error))
        return fail(error);
    const std::string out = pipelinetool::formatRows(rows);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
