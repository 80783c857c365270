/*
 * Tests the replay tool from its parsers up to the built program. CSV text is parsed into input
 * frames at a given rate, the frames run through the chosen stages, and each frame yields a row
 * with its raw and shaped force. Most tests call these functions directly, and the last one runs
 * the executable to check its output, exit code and messages.
 */
#include "pipeline_replay.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/gen_param_types.h"
#include "runtime/core/stage_bits.h"

using namespace pipelinetool;

namespace {

// Uses EXPECT because it returns a value, so a parse failure is reported but the replay still
// runs. Callers that index the rows rely on the scene having parsed.
std::vector<ReplayRow> run(const std::string& csv, const ReplayOptions& options)
{
    std::vector<fp::InputFrame> frames;
    std::vector<ReplayRow> rows;
    std::string error;
    EXPECT_TRUE(parseFrames(csv, options.rateHz, frames, error)) << error;
    EXPECT_TRUE(replay(frames, options, rows, error)) << error;
    return rows;
}

// The scene has no time_ms column, so frame times follow from the rate. Row 1 holds 0.9 * sin(0.2)
// = 0.178802.
std::string sineScene(int frames)
{
    std::string csv = "force,speed\n";
    for (int i = 0; i < frames; ++i)
        csv += std::to_string(0.9 * std::sin(i * 0.2)) + ",30\n";
    return csv;
}

TEST(PipelineReplayTest, ForceOnlyPassesTheGameForce)
{
    ReplayOptions options;
    ASSERT_TRUE(parseStages("force", options.stageBits));
    const std::vector<ReplayRow> rows = run(sineScene(50), options);
    ASSERT_EQ(rows.size(), 50u);
    for (const ReplayRow& r : rows)
        EXPECT_EQ(r.force, r.rawForce) << r.frame;
    // The rate is left at its default here; 2.5 ms between frames corresponds to 400 Hz.
    EXPECT_NEAR(rows[1].timeMs, 2.5, 1e-9);
}

TEST(PipelineReplayTest, LutFromAFileShapesTheForce)
{
    QTemporaryDir dir;
    const std::string lutPath = dir.filePath("half.lut").toStdString();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the replay opens it.
    std::ofstream(lutPath) << "# half the force\n0|0\n1|0.5\n";
    ReplayOptions options;
    options.rateHz = 100;
    options.lutPath = lutPath;
    ASSERT_TRUE(parseStages("force,processing,lut", options.stageBits));
    // Processing applies tanh and the table then halves the result: a raw force of 0.178802
    // becomes 0.176921, then about 0.08846.
    for (const ReplayRow& r : run(sineScene(20), options))
        EXPECT_NEAR(r.force, 0.5 * std::tanh(r.rawForce), 1e-12) << r.frame;

    options.lutPath = dir.filePath("missing.lut").toStdString();
    std::vector<ReplayRow> rows;
    std::string error;
    // No frames are passed, so the error must come from loading the table and not from replaying a
    // frame.
    EXPECT_FALSE(replay({}, options, rows, error));
    EXPECT_EQ(error, "The LUT file could not be loaded: LUT path must refer to a regular file: " + options.lutPath);
}

// A crash: the game reports an impact while the car decelerates at 8 g; the force is held at
// zero for the 4 s crash hold, then returns.
TEST(PipelineReplayTest, CrashSceneHoldsTheForce)
{
    std::string csv = "time_ms,force,speed,impact,accel_g\n";
    // Rows are 10 ms apart to match the 100 Hz rate, and row 100, at 1000 ms, is the single one
    // with an impact.
    for (int i = 0; i < 600; ++i)
        csv += std::to_string(i * 10) + ",0.5,20," + (i == 100 ? "900,8" : "0,0") + "\n";
    ReplayOptions options;
    options.rateHz = 100;
    ASSERT_TRUE(parseStages("force,processing,eq,crash", options.stageBits));
    const std::vector<ReplayRow> rows = run(csv, options);
    EXPECT_GT(rows[99].force, 0.4);
    // Rows 100 to 499 are 400 frames of 10 ms, the full 4 s, and row 500 is the first one after
    // the hold. ASSERT stops at the first wrong row instead of reporting hundreds.
    for (int i = 100; i < 500; ++i)
        ASSERT_EQ(rows[static_cast<size_t>(i)].force, 0.0) << i;
    EXPECT_GT(rows[500].force, 0.4);
}

TEST(PipelineReplayTest, InputErrorsNameTheLine)
{
    struct Case
    {
        std::string csv;
        std::string error;
    };
    const Case cases[] = {
        {"", "The input has no header line; the first line names the columns, for example: time_ms,force,speed"},
        {"# scene\nforce,wheel\n", "Line 2: unknown column 'wheel'."},
        {"speed\n30\n", "Line 1: the header needs a 'force' column."},
        {"force,speed\n0.1,30\n0.2,fast\n", "Line 3: 'fast' is not a number (speed)."},
        {"force,speed\n,30\n", "Line 2: the force is missing."},
    };
    for (const Case& c : cases) {
        std::vector<fp::InputFrame> frames;
        std::string error;
        EXPECT_FALSE(parseFrames(c.csv, 400, frames, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(PipelineReplayTest, OptionParsing)
{
    uint32_t bits = 0;
    EXPECT_TRUE(parseStages("eq, slew", bits));
    EXPECT_EQ(bits, fp::StageBits::Eq | fp::StageBits::SlewRate);
    EXPECT_TRUE(parseStages("all", bits));
    EXPECT_EQ(bits, fp::StageBits::kAll);
    EXPECT_FALSE(parseStages("eq,turbo", bits));

    fp::MsgSetParams params;
    std::string error;
    EXPECT_TRUE(addParam("GEN_OVERALL_GAIN=1.5", params, error));
    // A parameter can be given by number as well as by name. The text is converted to the type of
    // that parameter, which is why the three values below come back as float, int32_t and bool.
    EXPECT_TRUE(addParam("0=25", params, error));
    EXPECT_TRUE(addParam("GEN_SLEW_ENABLE=false", params, error));
    ASSERT_EQ(params.count, 3);
    EXPECT_EQ(std::get<float>(params.entries[0].value), 1.5f);
    EXPECT_EQ(params.entries[1].key, fp::GEN_BLEND_ORIGINAL_PERCENT);
    EXPECT_EQ(std::get<int32_t>(params.entries[1].value), 25);
    EXPECT_EQ(std::get<bool>(params.entries[2].value), false);
    EXPECT_FALSE(addParam("GEN_WHEEL_POSITION=1", params, error));
    EXPECT_EQ(error, "'GEN_WHEEL_POSITION' is not a parameter of the math processor.");
    EXPECT_FALSE(addParam("GEN_OVERALL_GAIN", params, error));
    EXPECT_FALSE(addParam("GEN_OVERALL_GAIN=loud", params, error));

    ReplayOptions eq;
    EXPECT_TRUE(parseEq("4:3,0,-2.5,1", eq));
    EXPECT_EQ(eq.eqBands, 4);
    EXPECT_EQ(eq.eqGainsDb, (std::vector<double>{3.0, 0.0, -2.5, 1.0}));
    // The same options object is used again: a band count without gains must clear the four gains
    // left by the previous call.
    EXPECT_TRUE(parseEq("6", eq));
    EXPECT_EQ(eq.eqBands, 6);
    EXPECT_TRUE(eq.eqGainsDb.empty());
    for (const char* bad : {"4x", "", ":1", "4:1,x", "4:1,,2"})
        EXPECT_FALSE(parseEq(bad, eq)) << bad;
    EXPECT_EQ(parseWholeNumber("400"), 400);
    // Trailing characters make the whole text invalid; the leading 400 is not accepted on its own.
    EXPECT_EQ(parseWholeNumber("400x"), std::nullopt);
}

TEST(PipelineReplayTest, ToolRunsFromTheBuildTree)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("frames.csv");
    std::ofstream(frames.toStdString()) << sineScene(12);

    QProcess tool;
    tool.start(VANTOREL_PIPELINE_TOOL_PATH, {"--rate", "100", "--stages", "force", "--eq", "4:3,0,-3,1", frames});
    ASSERT_TRUE(tool.waitForFinished(60'000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One header line and twelve frames.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "frame,time_ms,raw,force,cue");
    // lines[2] is the second frame: 10 ms at 100 Hz, with the sine value 0.178802 in both force
    // columns.
    EXPECT_EQ(lines[2].toStdString(), "1,10.000,0.178802,0.178802,0") << "the force stage alone passes the game force";

    // The QProcess can be started again because the first run has finished; this run checks that
    // an unsupported rate ends with exit code 1 and an explanation.
    tool.start(VANTOREL_PIPELINE_TOOL_PATH, {"--rate", "50", frames});
    ASSERT_TRUE(tool.waitForFinished(60'000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_EQ(tool.readAllStandardError().toStdString(),
              "vantorel-pipeline: The rate must be 100, 200 or 400 Hz, not 50.\n");
}

} // namespace
