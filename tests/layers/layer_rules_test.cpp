/*
 * Builds small source trees in a temporary folder and checks that the layer checker accepts one
 * that keeps src/LAYERS and reports each planted break. Most of the work goes through
 * layers::checkTree, which returns problems and can fill a summary of counts. The last test
 * instead runs the built program and looks at its exit code and output. The planted trees start
 * from the same clean tree, so a changed file there can alter the expected counts and line numbers
 * in all three tests.
 */
#include "layer_rules.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A small tree that keeps the rules: mid and side stand on low, high on both.
const std::vector<std::pair<std::string, std::string>> kCleanTree{
    {"src/LAYERS", "# library  may use\n"
                   "platform:\n"
                   "low:      platform\n"
                   "mid:      low       # a comment\n"
                   "side:     low\n"
                   "high:     mid side\n"},
    {"src/platform/os.h", "#pragma once\n"},
    {"src/low/low.h", "#pragma once\n#include \"platform/os.h\"\n"},
    {"src/low/low.cpp", "#include \"low/low.h\"\n\n#include <vector>\n// #include \"high/high.h\" (commented out)\n"},
    {"src/low/CMakeLists.txt", "# not vantorel_high: a comment\nvantorel_folder_library(vantorel_low LIBS vantorel_platform)\n"},
    {"src/mid/mid.h", "#pragma once\n#include \"low/low.h\"\n"},
    {"src/side/side.h", "#pragma once\n#include \"low/low.h\"\n"},
    {"src/high/high.h", "#pragma once\n"},
    {"src/high/high.cpp", "#include \"high/high.h\"\n#include \"mid/mid.h\"\n#include \"side/side.h\"\n"
                          "#include \"platform/os.h\"\n#include \"../low/low.h\"\n"},
    {"src/high/CMakeLists.txt", "vantorel_folder_library(vantorel_high LIBS vantorel_mid vantorel_side Qt6::Core)\n"},
    {"tests/low/low_test.cpp", "#include \"low/low.h\"\n#include \"support/helper.h\"\n"},
    {"tests/low/CMakeLists.txt", "vantorel_folder_tests(vantorel_low LIBS vantorel_low vantorel_test_helpers)\n"},
    {"tests/low/probe/main.cpp", "#include \"low/low.h\"\n"},
    {"tests/support/helper.h", "#include \"high/high.h\"\n"},
};

class LayerRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running, so nothing is ever planted under
        // an invalid path.
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        plantCleanTree();
    }

    void plantCleanTree() const
    {
        // Clearing both folders first removes files that an earlier plant added, such as
        // src/extra/extra.cpp, which rewriting the clean files would leave behind. On the first
        // call the folders do not exist yet, and remove_all accepts that.
        fs::remove_all(root / "src");
        fs::remove_all(root / "tests");
        for (const auto& [path, text] : kCleanTree)
            write(path, text);
    }

    void write(const std::string& path, const std::string& text) const
    {
        // The stream is a temporary, closed at the end of the next statement, so the text is on
        // disk before a check reads it. Binary mode keeps line ends as written on every platform.
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary | std::ios::trunc) << text;
    }

    QTemporaryDir dir;
    fs::path root;
};

TEST_F(LayerRulesTest, ACleanTreePassesWithDownwardTransitiveAndRelativeIncludes)
{
    layers::CheckSummary summary;
    // high names only mid and side, yet high.cpp may include platform/os.h, because leave to use a
    // library carries on down through mid and low. Its "../low/low.h" counts as an include of low
    // as well.
    const std::vector<layers::Problem> problems = layers::checkTree(root, &summary);
    for (const layers::Problem& problem : problems)
        ADD_FAILURE() << layers::formatProblem(problem);
    EXPECT_EQ(summary.libraries, 5);
    EXPECT_EQ(summary.files, 12); // tests/support belongs to no library and is not checked
    // One each from low.h, low.cpp, mid.h, side.h, low_test.cpp and probe/main.cpp, and five from
    // high.cpp. The system header <vector>, the commented-out include and support/helper.h are not
    // counted.
    EXPECT_EQ(summary.includes, 11);
}

TEST_F(LayerRulesTest, EachPlantedBreakIsReportedWithItsFileLineAndRule)
{
    struct Plant
    {
        const char* what;
        const char* path;
        const char* text;
        const char* file; // where the report points
        int line;
        const char* message;
    };
    const Plant plants[] = {
        {"an upward include", "src/low/low.cpp", "#include \"low/low.h\"\n\n#include \"high/high.h\"\n",
         "src/low/low.cpp", 3,
         "includes \"high/high.h\" of high, which low may not use; the rule is src/LAYERS:3 \"low:      platform\""},
        {"a sideways include", "src/mid/mid.h", "#pragma once\n#include \"side/side.h\"\n", "src/mid/mid.h", 2,
         "of side, which mid may not use; the rule is src/LAYERS:4 \"mid:      low\""},
        {"an upward include by a relative path", "src/low/low.h", "#include \"../high/high.h\"\n", "src/low/low.h", 1,
         "includes \"../high/high.h\" of high, which low may not use"},
        {"an upward include in brackets", "src/low/low.h", "  #  include <high/high.h>\n", "src/low/low.h", 1,
         "of high, which low may not use"},
        {"a test that reaches up", "tests/low/low_test.cpp", "#include \"low/low.h\"\n#include \"mid/mid.h\"\n",
         "tests/low/low_test.cpp", 2, "of mid, which low may not use"},
        {"a test program that reaches up", "tests/low/probe/main.cpp", "#include \"side/side.h\"\n",
         "tests/low/probe/main.cpp", 1, "of side, which low may not use"},
        {"an upward link", "src/low/CMakeLists.txt", "vantorel_folder_library(vantorel_low\n  LIBS vantorel_high)\n",
         "src/low/CMakeLists.txt", 2, "links vantorel_high of high, which low may not use"},
        {"a folder without a line", "src/extra/extra.cpp", "int extra = 0;\n", "src/extra", 0,
         "holds sources but has no line in src/LAYERS"},
        {"a use of a library not yet listed", "src/LAYERS", "low: platform\nplatform:\n", "src/LAYERS", 1,
         "low uses platform, which is not on a line above"},
        {"a library listed twice", "src/LAYERS", "platform:\nlow: platform\nlow:\n", "src/LAYERS", 3,
         "low has a line already (line 2)"},
        {"a line without a colon", "src/LAYERS", "platform:\nlow platform\n", "src/LAYERS", 2,
         "expected \"library: the libraries it may use\""},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        plantCleanTree();
        write(plant.path, plant.text);
        const std::vector<layers::Problem> problems = layers::checkTree(root);
        // front() needs a problem to exist, so an empty result ends the test here instead of going
        // on to the next plant.
        ASSERT_FALSE(problems.empty());
        // Only the first problem is compared, as a plant can cause more: the replaced src/LAYERS
        // texts no longer list mid, side and high, whose folders are still there.
        const layers::Problem& first = problems.front();
        EXPECT_EQ(first.file, plant.file);
        EXPECT_EQ(first.line, plant.line);
        EXPECT_NE(first.message.find(plant.message), std::string::npos) << first.message;
    }
}

TEST_F(LayerRulesTest, TheProgramTurnsRedOnAPlantedUpwardIncludeAndGreenWithout)
{
    QProcess program;
    program.start(QStringLiteral(VANTOREL_LAYERS_PATH), {dir.path()});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().contains("5 libraries, 12 files, 11 includes"));

    write("src/side/side.h", "#pragma once\n#include \"low/low.h\"\n#include \"high/high.h\"\n");
    program.start(QStringLiteral(VANTOREL_LAYERS_PATH), {dir.path()});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(errors.startsWith(QStringLiteral(
        "src/side/side.h:3: includes \"high/high.h\" of high, which side may not use; the rule is src/LAYERS:5 "
        "\"side:     low\"\n1 problem with the layer rules of src/LAYERS")))
        << errors.toStdString();

    // Seen from src as the root there is no src/LAYERS below it, which gives exit code 2, distinct
    // from 1 for broken rules.
    program.start(QStringLiteral(VANTOREL_LAYERS_PATH), {dir.filePath(QStringLiteral("src"))});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2) << "a folder that is not the root of a source tree";
}

} // namespace
