/*
 * Checks loadLutFile, which turns a text file of input|output lines into an FfbLut or returns
 * false with a message. Most tests write real files through the fixture's write and load helpers
 * and compare the exact message, so its wording and line numbers are part of what is tested. Disk
 * failures are simulated by replacing the functions in LutFileAccess. Across the tests one rule
 * recurs: success clears the error, and failure sets it and leaves the table as it was.
 */
#include "runtime/pipeline/lut_file_loader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using vantorel::calibration::FfbLut;
using vantorel::calibration::kLutFileMaxBytes;
using vantorel::calibration::loadLutFile;
using vantorel::calibration::LutFileAccess;
using vantorel::calibration::LutPoint;

namespace {

// GoogleTest makes a new fixture object for each test, so the directory and the table start fresh.
// Within a test lut keeps the result of the last successful load, so success has to be asserted
// before the points are read.
class LutFileLoaderTest : public ::testing::Test
{
protected:
    std::string write(const std::string& bytes, const std::string& name = "table.lut")
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it. Binary mode keeps line endings and other bytes as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Loads text from a real file; the message on failure, or "" with the table in lut.
    std::string load(const std::string& text)
    {
        // The non-empty start value shows that a successful load clears the message instead of
        // merely not setting it.
        std::string error = "untouched";
        const bool loaded = loadLutFile(write(text), lut, error);
        EXPECT_EQ(error.empty(), loaded);
        return error;
    }

    QTemporaryDir dir;
    FfbLut lut;
};

TEST_F(LutFileLoaderTest, ParsesPointsCommentsAndLineEndingsAlike)
{
    const std::string plain = "# curve\n\n// in percent\n0|0\n0.5|0.4\n  1.0 | 1\t\n";
    ASSERT_EQ(load(plain), "");
    const FfbLut fromPlain = lut;
    EXPECT_EQ(fromPlain.points(), (std::vector<LutPoint>{{0, 0}, {0.5, 0.4}, {1.0, 1.0}}));

    std::string crlf;
    for (char c : plain)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The three bytes are the UTF-8 byte order mark. It must be dropped before the first line is
    // read, or the # behind it would no longer start a comment.
    ASSERT_EQ(load("\xEF\xBB\xBF" + crlf), "");
    EXPECT_EQ(lut, fromPlain);
    ASSERT_EQ(load("0|0\n1|1"), "") << "the last line needs no line end";
}

TEST_F(LutFileLoaderTest, NumberGrammar)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // Accepted inputs must stay within 100 in size, or the range error would replace the expected
    // result. Hexadecimal works with a sign before the prefix but not after it, the words for
    // infinity and NaN are refused, and so is a decimal too large for a double, such as 1e999.
    const Case cases[] = {
        {" 0x10 | -0x1p4 ", true}, {"+5|+5", true},      {"0X1.8p1|1", true},  {"1e1|2.5E-1", true},
        {".5|5.", true},           {"\v1\f|1", true},    {"--5|1", false},     {"+-5|1", false},
        {"- 5|1", false},          {"0x|1", false},      {"0x-1|1", false},    {"0x+1|1", false},
        {"inf|1", false},          {"1|nan", false},     {"1|-infinity", false}, {"1e999|1", false},
        {"1|1e999", false},        {"1|", false},        {"|1", false},        {"1|1x", false},
        {"1 2|1", false},          {"0x1g|1", false},    {"1|2|3", false},
    };
    for (const Case& c : cases) {
        const std::string error = load(std::string("#\n") + c.text + "\n");
        EXPECT_EQ(error, c.accepted ? "" : "Line 2: expected complete finite numbers") << c.text;
    }
    ASSERT_EQ(load(" 0x10 | -0x1p4 "), "");
    // 0x10 is 16, and -0x1p4 is -1 * 2^4 = -16.
    EXPECT_EQ(lut.points(), (std::vector<LutPoint>{{16.0, -16.0}}));
}

TEST_F(LutFileLoaderTest, LineErrorsNameTheFirstFaultyLine)
{
    EXPECT_EQ(load("# only comments\n\n// and blanks\n   \n"), "No valid data points found in file");
    EXPECT_EQ(load("0|0\n\n0.5 0.5\n1|x\n"), "Line 3: missing '|' delimiter");
    EXPECT_EQ(load("#\n100.5|1\n"), "Line 2: input is beyond the 100 percent range");
    EXPECT_EQ(load("-100.5|1\n"), "Line 1: input is beyond the 100 percent range");
    // The limit itself is allowed on both sides.
    EXPECT_EQ(load("100|1\n-100|-1\n"), "");
}

TEST_F(LutFileLoaderTest, RepeatedInputs)
{
    ASSERT_EQ(load("0|0\n#\n50|10\n60|12\n\n\n50|10\n"), "");
    // An exact repeat is kept as a second point, not merged, and sorting places the two side by
    // side.
    EXPECT_EQ(lut.points(), (std::vector<LutPoint>{{0, 0}, {50, 10}, {50, 10}, {60, 12}}));
    // The message names lines of the file, 7 and 3, so the numbers must survive the sorting of the
    // points.
    EXPECT_EQ(load("0|0\n#\n50|10\n60|12\n\n\n50|20\n"), "Line 7: repeats the input of line 3 with a different output");
}

TEST_F(LutFileLoaderTest, SortsAndChoosesTheInputRange)
{
    ASSERT_EQ(load("1.5|1\n0|0\n1.0|0.9\n0.5|0.3\n"), "");
    // A largest input of 1.5 still leaves the range at 1.0; the added point at 2 below switches it
    // to 100. The range is thus not simply the largest input.
    EXPECT_EQ(lut.inputRange(), 1.0);
    EXPECT_EQ(lut.points().front(), (LutPoint{0, 0}));
    EXPECT_EQ(lut.points().back(), (LutPoint{1.5, 1}));
    ASSERT_EQ(load("1.5|1\n0|0\n1.0|0.9\n0.5|0.3\n2|2\n"), "");
    EXPECT_EQ(lut.inputRange(), 100.0);
}

TEST_F(LutFileLoaderTest, SizeLimitIsExact)
{
    std::string text = "1|1\n";
    // Padding with line ends adds only blank lines, so the content stays valid and the size alone
    // decides.
    text.resize(kLutFileMaxBytes, '\n');
    EXPECT_EQ(load(text), "");
    EXPECT_EQ(load(text + "\n"), "LUT file exceeds the 102400-byte limit");
}

TEST_F(LutFileLoaderTest, PathErrors)
{
    const std::string missing = dir.filePath("missing.lut").toStdString();
    struct Case
    {
        std::string path;
        std::string message;
    };
    // The explicit length 3 keeps the NUL inside the string. 0xC3 starts a two-byte UTF-8 sequence
    // that '(' cannot continue, and ED A0 80 would encode a surrogate, which UTF-8 does not allow.
    // These paths are refused before the question of a regular file arises.
    const Case cases[] = {
        {"", "Invalid LUT file path"},
        {std::string("a\0b", 3), "Invalid LUT file path"},
        {"bad\xC3(.lut", "Invalid LUT file path encoding"},
        {"surrogate\xED\xA0\x80.lut", "Invalid LUT file path encoding"},
        {missing, "LUT path must refer to a regular file: " + missing},
        {dir.path().toStdString(), "LUT path must refer to a regular file: " + dir.path().toStdString()},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that a failed load which cleared the table would be noticed.
        FfbLut untouched(std::vector<LutPoint>{{0, 1}});
        std::string error;
        EXPECT_FALSE(loadLutFile(c.path, untouched, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(untouched, FfbLut(std::vector<LutPoint>{{0, 1}}));
    }

    std::string error;
    const std::string target = write("0|0\n1|1\n");
    const std::string link = dir.filePath("link.lut").toStdString();
    // A link to a regular file is followed and accepted.
    std::filesystem::create_symlink(target, link);
    EXPECT_TRUE(loadLutFile(link, lut, error)) << error;
    const std::string utf8Name = write("0|0\n", "kurve-\xC3\xA4.lut");
    EXPECT_TRUE(loadLutFile(utf8Name, lut, error)) << error;
}

// The failures a root process never meets on a real disk go through the file-access seam.
TEST_F(LutFileLoaderTest, FileSystemFailures)
{
    // A real file, so the loader gets past its check for a regular file and reaches the replaced
    // functions.
    const std::string path = write("0|0\n");
    std::string grown = "0|0\n";
    grown.resize(kLutFileMaxBytes + 1, '\n');
    struct Case
    {
        std::optional<std::uintmax_t> size;
        LutFileAccess::ReadResult read;
        std::string bytes;
        std::string message;
    };
    // In the third case the bytes "0|" arrive before the failure; the read error must win over a
    // complaint about the incomplete line. In the fourth, the reported size of 4 is fine but the
    // read returns more than the limit, as with a file that grows in between.
    const Case cases[] = {
        {std::nullopt, LutFileAccess::ReadResult::Complete, "", "Failed to read LUT file size: " + path},
        {4, LutFileAccess::ReadResult::OpenFailed, "", "Failed to open file: " + path},
        {4, LutFileAccess::ReadResult::ReadFailed, "0|", "Failed to read LUT file: " + path},
        {4, LutFileAccess::ReadResult::Complete, grown, "LUT file exceeds the 102400-byte limit"},
        {4, LutFileAccess::ReadResult::Complete, "0|0\n", ""},
    };
    for (const Case& c : cases) {
        LutFileAccess files = LutFileAccess::system();
        files.fileSize = [&](const std::filesystem::path&) { return c.size; };
        std::size_t asked = 0;
        files.read = [&](const std::filesystem::path&, std::size_t maxBytes, std::string& out) {
            asked = maxBytes;
            out += c.bytes;
            return c.read;
        };
        std::string error;
        EXPECT_EQ(loadLutFile(path, lut, error, files), c.message.empty());
        EXPECT_EQ(error, c.message);
        if (c.size && c.read == LutFileAccess::ReadResult::Complete) {
            // Asking for one byte more than the limit is what makes an oversized file visible at
            // read time; a request for exactly the limit would cut it off and accept it.
            EXPECT_EQ(asked, kLutFileMaxBytes + 1);
        }
    }
}

// Random and mutated files only ever give one of the loader's messages.
TEST_F(LutFileLoaderTest, HostileBytesGiveCleanResults)
{
    const std::vector<std::string> known = {"Line ",
                                            "No valid data points found in file",
                                            "LUT file exceeds the 102400-byte limit"};
    // The length is given because the literal contains a NUL, at which the plain constructor would
    // stop and lose the last letters.
    const std::string alphabet = std::string("0123456789+-.eExXpP|#/ \t\r\n\xEF\xBB\xBF\0infa", 34);
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        // The last 20 rounds may draw up to 120000 bytes, so some can pass the 102400-byte limit.
        // Even rounds draw from the alphabet above, which gets deeper into the parser than the
        // arbitrary bytes of odd rounds.
        const int length = std::uniform_int_distribution<int>(0, round < 380 ? 300 : 120000)(rng);
        const bool structured = round % 2 == 0;
        for (int i = 0; i < length; ++i) {
            if (structured)
                bytes += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
            else
                bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        FfbLut result;
        std::string error;
        const std::string path = write(bytes, "fuzz.lut");
        if (loadLutFile(path, result, error)) {
            EXPECT_TRUE(error.empty());
            EXPECT_FALSE(result.empty());
            for (const LutPoint& p : result.points()) {
                EXPECT_TRUE(std::isfinite(p.input) && std::isfinite(p.output));
                EXPECT_LE(std::fabs(p.input), 100.0);
            }
        } else {
            // rfind with position 0 matches only at the start, so "Line " stands for all messages
            // that name a line.
            const bool recognised = std::any_of(known.begin(), known.end(),
                                                [&](const std::string& m) { return error.rfind(m, 0) == 0; });
            EXPECT_TRUE(recognised) << error;
            EXPECT_TRUE(result.empty()) << "a failed load leaves the table alone";
        }
    }
}

} // namespace
