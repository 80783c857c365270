/*
 * Covers the path from the settings file on disk to the one number in it. The first tests work on
 * bytes alone: the table of input rates, the search for the Plugin Mask value, and a rewrite that
 * leaves the other bytes as they were. The fixture tests then read the file through the game
 * folder and parse the result, with links, pipes, oversized files and missing permissions put in
 * the way. Error texts are mostly compared word for word, so a change of wording has to be made
 * here as well.
 */
#include "lmu/lmu_settings_file.h"

#include "lmu/input_rate.h"
#include "support/fake_steam_tree.h"
#include "support/planted_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using namespace lmu::settings;

// One text serves both cases tested below, the file being a link and its player folder being one.
const QString kLinkText = "Settings.JSON is reached through a link or junction, so Vantorel will not edit it. Replace the "
                          "link with a copy of the file, or set Plugin Mask in the linked file yourself while LMU is closed.";

// The lookups return pointers that are followed without a check, so a missing entry crashes the
// test rather than failing one expectation.
TEST(InputRateTable, LooksUpByRateMaskAndPeriod)
{
    EXPECT_EQ(lmu::inputRateSpecForPluginMask(4)->rate, lmu::InputRate::Rate100Hz);
    EXPECT_EQ(lmu::inputRateSpecForPluginMask(2)->rate, lmu::InputRate::Rate200Hz);
    EXPECT_EQ(lmu::inputRateSpecForPluginMask(1)->rate, lmu::InputRate::Rate400Hz);
    EXPECT_EQ(lmu::inputRateSpecForPluginMask(0)->rate, lmu::InputRate::Rate400Hz); // the alternate value
    for (const int32_t unsupported : {3, 5, -1})
        EXPECT_FALSE(lmu::inputRateSpecForPluginMask(unsupported)) << unsupported;
    EXPECT_EQ(lmu::inputRateSpec(lmu::InputRate::Rate400Hz)->pluginMask, 1); // 400 Hz always writes 1
    // 5,000,000 ns is the period of 200 Hz. This lookup is exact: one nanosecond more finds
    // nothing.
    EXPECT_EQ(lmu::inputRateSpecForPeriod(5'000'000)->eqUpperLimitHz, 96.0);
    EXPECT_FALSE(lmu::inputRateSpecForPeriod(5'000'001));
    EXPECT_DOUBLE_EQ(lmu::inputRateSpec(lmu::InputRate::Rate100Hz)->hz(), 100.0);
    // This lookup takes a measured period and allows some deviation. The 400 Hz period is
    // 2,500,000 ns: 999 ns above it still matches and 1,001 ns above it gives a null pointer, so
    // the tolerance ends at about one microsecond.
    EXPECT_EQ(lmu::findInputRate(2'500'999.0)->rate, lmu::InputRate::Rate400Hz);
    EXPECT_EQ(lmu::findInputRate(2'501'001.0), nullptr);
}

// One text to search and its expected outcome. The value is compared only when the mask is found.
struct LocateCase
{
    const char* name;
    QByteArray bytes;
    // Status 0 stands for broken JSON, 1 for anything but exactly one integer value in range, and
    // 2 for an enclosing key that occurs twice.
    int32_t status; // -1 when found
    int32_t value;
};

TEST(LocatePluginMask, FindsExactlyOneIntegerValueInValidJson)
{
    // The limits are those of int32_t: 2147483647 is found, 2147483648 is status 1. A malformed
    // mask value such as 04 or a lone minus also gives 1, although it breaks the JSON too.
    // Repeated keys matter just along the path to the mask: "c" in two sibling objects is fine,
    // while a second "Misc" beside the one holding the mask gives 2. Rows that need real control
    // bytes use ordinary literals, as a raw string would keep the backslashes.
    const std::vector<LocateCase> cases{
        {"Plain", R"({"Plugin Mask":4})", -1, 4},
        {"Nested", R"({"A":{"x":[1,{"y":"}"}],"Plugin Mask" : 2 ,"z":1.5}})", -1, 2},
        {"NegativeZero", R"({"Plugin Mask":-0})", -1, 0},
        {"Minimum", R"({"Plugin Mask":-2147483648})", -1, std::numeric_limits<int32_t>::min()},
        {"Maximum", R"({"Plugin Mask":2147483647})", -1, std::numeric_limits<int32_t>::max()},
        {"SpaceThenBrace", "{\"Plugin Mask\":3 \r\n}", -1, 3},
        {"EscapedKey", R"({"Plugin\u0020Mask":1})", -1, 1},
        {"SameKeyInSiblingsWithoutTheMask", R"({"A":{"Plugin Mask":1},"B":{"c":1},"B2":{"c":2}})", -1, 1},
        {"TooLarge", R"({"Plugin Mask":2147483648})", 1, 0},
        {"TooSmall", R"({"Plugin Mask":-2147483649})", 1, 0},
        {"Fraction", R"({"Plugin Mask":4.0})", 1, 0},
        {"Exponent", R"({"Plugin Mask":4e0})", 1, 0},
        {"LeadingZero", R"({"Plugin Mask":04})", 1, 0},
        {"String", R"({"Plugin Mask":"4"})", 1, 0},
        {"Literal", R"({"Plugin Mask":true})", 1, 0},
        {"LoneMinus", R"({"Plugin Mask":-})", 1, 0},
        {"Absent", R"({"Mask":4})", 1, 0},
        {"TwiceInOtherObjects", R"({"A":{"Plugin Mask":4},"B":{"Plugin Mask":4}})", 1, 0},
        {"KeyCaseDiffers", R"({"plugin mask":4})", 1, 0},
        {"EnclosingKeyTwice", R"({"Misc":{"Plugin Mask":4},"Misc":{"x":1}})", 2, 0},
        {"DeepEnclosingKeyTwice", R"({"A":{"Misc":{"Plugin Mask":4}},"A":1})", 2, 0},
        {"UnclosedObject", R"({"Plugin Mask":4,)", 0, 0},
        {"ExtraClose", R"({"Plugin Mask":4}})", 0, 0},
        {"ControlByteInString", "{\"a\":\"x\ty\",\"Plugin Mask\":4}", 0, 0},
        {"BadEscape", R"({"a":"\x","Plugin Mask":4})", 0, 0},
        {"ShortUnicodeEscape", R"({"a":"\u12","Plugin Mask":4})", 0, 0},
        {"Unterminated", R"({"Plugin Mask":4,"a)", 0, 0},
        {"KeyOutsideContainers", R"("Plugin Mask":4)", 0, 0},
        {"StrayDot", R"({"a":.5,"Plugin Mask":4})", 0, 0},
    };
    for (const LocateCase& c : cases) {
        // Names the row in a failure message; the loop would otherwise report the same line for
        // each of them.
        SCOPED_TRACE(c.name);
        const PluginMaskLocation location = locatePluginMask(c.bytes);
        if (c.status < 0) {
            // A fatal failure here ends the whole test, so the rows after it are not tried.
            ASSERT_TRUE(location.ok) << location.status;
            EXPECT_EQ(location.value, c.value);
        } else {
            EXPECT_FALSE(location.ok);
            EXPECT_EQ(location.status, c.status);
        }
    }
}

TEST(RewritePluginMask, ChangesOnlyTheValueDigits)
{
    // Tabs, uneven spaces and CRLF line ends are mixed on purpose: parsing the text and writing it
    // out again would lose them, and the byte count below would show it.
    const QByteArray crlf = "{\r\n\t\"Graphic Options\" : {\r\n      \"Vsync\":1 },\r\n  \"Miscellaneous\":{\r\n"
                            "\t  \"Plugin Mask\"  :\t4 ,\r\n    \"Name\":\"a\"\r\n }\r\n}\r\n";
    const std::optional<QByteArray> to400 = rewritePluginMask(crlf, 1);
    ASSERT_TRUE(to400);
    // Must hold before the loop, which indexes both arrays with the positions of the first.
    ASSERT_EQ(to400->size(), crlf.size());
    int changed = 0;
    for (qsizetype i = 0; i < crlf.size(); ++i)
        changed += crlf[i] != (*to400)[i];
    EXPECT_EQ(changed, 1);

    // The minus sign belongs to the replaced text, and the length may change: two characters
    // become three, and the space behind them stays.
    EXPECT_EQ(rewritePluginMask(R"({"Plugin Mask":-0 })", -12), QByteArray(R"({"Plugin Mask":-12 })"));
    // Ten digits shrink to one without leaving padding behind.
    EXPECT_EQ(rewritePluginMask(R"({"Plugin Mask":2147483647})", 2), QByteArray(R"({"Plugin Mask":2})"));
    // Writing the value already present returns the same bytes, not an empty result.
    EXPECT_EQ(rewritePluginMask(R"({"Plugin Mask":4 })", 4), QByteArray(R"({"Plugin Mask":4 })"));
    // Where no integer value can be located there is nothing to replace, so no bytes are returned.
    EXPECT_FALSE(rewritePluginMask(R"({"Plugin Mask":4.0})", 1));
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // Goes through the disk on purpose, so that the error of a failed read would also reach the
    // parsed result.
    PluginMaskValue parse(const QByteArray& bytes)
    {
        FakeSteamTree::writeFile(tree.settingsPath(), bytes);
        return parsePluginMask(readSettingsFile(tree.gameFolder()));
    }

    FakeSteamTree tree;
};

TEST_F(SettingsFileTest, ReadsTheFileOfTheGameFolderAndParsesItsValue)
{
    const SettingsFileRead read = readSettingsFile(tree.gameFolder());
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.folder, QDir(tree.gameFolder()).canonicalPath());
    // The path is built on the resolved folder, not on the text the caller passed in.
    EXPECT_EQ(read.path, read.folder + "/UserData/player/Settings.JSON");
    EXPECT_EQ(read.bytes, FakeSteamTree::settingsJson(FakeSteamTree::kDefaultPluginMask));
    const PluginMaskValue value = parsePluginMask(read);
    EXPECT_TRUE(value.ok);
    EXPECT_EQ(value.value, FakeSteamTree::kDefaultPluginMask);

    // Each row is refused for a different reason, and the three texts match the three ways a
    // readable file can lack a usable value.
    const struct
    {
        QByteArray bytes;
        const char* error;
    } errors[] = {
        {"[1]", "Settings.JSON does not contain a JSON object."},
        {R"({"A":{"Plugin Mask":1},"A":{}})", "Settings.JSON contains a duplicate enclosing key for Plugin Mask."},
        {R"({"Plugin Mask":1.5})", "Settings.JSON must contain one integer Plugin Mask value."},
    };
    for (const auto& e : errors)
        EXPECT_EQ(parse(e.bytes).error, e.error) << e.bytes.toStdString();
    // Only the start is compared; the detail after the colon is left open.
    EXPECT_TRUE(parse("{").error.startsWith("Settings.JSON contains invalid JSON: "));
}

TEST_F(SettingsFileTest, RefusesWhatItCannotReadSafely)
{
    // The player folder exists, but as a game folder it gives the same error as an empty path.
    EXPECT_EQ(readSettingsFile(tree.playerFolder()).error, "The LMU game folder is unavailable.");
    EXPECT_EQ(readSettingsFile("").error, "The LMU game folder is unavailable.");

    // Exactly the limit is read; one byte more is refused, with the path kept.
    QByteArray big = FakeSteamTree::settingsJson(2);
    // Pads with spaces up to the limit exactly. Trailing white space keeps the JSON valid, so size
    // is the one thing that changes between the two reads.
    big.append(QByteArray(kMaxSettingsBytes - big.size(), ' '));
    FakeSteamTree::writeFile(tree.settingsPath(), big);
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).bytes.size(), kMaxSettingsBytes);
    FakeSteamTree::writeFile(tree.settingsPath(), big + " ");
    const SettingsFileRead tooBig = readSettingsFile(tree.gameFolder());
    EXPECT_EQ(tooBig.error, "Settings.JSON exceeds the 4 MiB read limit.");
    EXPECT_FALSE(tooBig.path.isEmpty());
    EXPECT_TRUE(tooBig.bytes.isEmpty());

    // The file itself a link, or the player folder a link (a junction): the link text.
    const QString elsewhere = tree.root() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The real file moves away and a link takes its place, so the content stays readable and the
    // refusal can come from the link alone.
    ASSERT_TRUE(QFile::rename(tree.settingsPath(), elsewhere + "/Settings.JSON"));
    ASSERT_TRUE(QFile::link(elsewhere + "/Settings.JSON", tree.settingsPath()));
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).error, kLinkText);
    ASSERT_TRUE(QFile::remove(tree.settingsPath()));
    ASSERT_TRUE(QDir(tree.playerFolder()).removeRecursively());
    // Now the file is an ordinary one and the folder above it is the link, so checking the last
    // path element would not be enough.
    ASSERT_TRUE(QFile::link(elsewhere, tree.playerFolder()));
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).error, kLinkText);

    ASSERT_TRUE(QFile::remove(elsewhere + "/Settings.JSON"));
    // The player folder is still a link at this point, yet the missing file is what gets reported.
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).error, "Settings.JSON is missing from the selected LMU folder.");
}

// Whatever stands where the file should be is refused at once, and named.
TEST_F(SettingsFileTest, APlantedFileIsRefusedAtOnceAndNamed)
{
    const auto text = [](testsupport::PlantedKind kind) {
        switch (kind) {
        case testsupport::PlantedKind::Fifo: return "Settings.JSON in the selected LMU folder is a named pipe, not a file.";
        case testsupport::PlantedKind::Folder: return "Settings.JSON in the selected LMU folder is a folder, not a file.";
        case testsupport::PlantedKind::DeviceNode: return "Settings.JSON in the selected LMU folder is a device, not a file.";
        }
        // Reached when a kind has no case above; the empty text then matches none of the refusals.
        return "";
    };
    for (const testsupport::PlantedKind kind : testsupport::kPlantedKinds) {
        SCOPED_TRACE(testsupport::plantedName(kind));
        ASSERT_TRUE(testsupport::plant(kind, tree.settingsPath()));
        // Opening a named pipe for reading normally blocks until a writer arrives, so a reader
        // that opened it without looking first would hang the test here.
        const SettingsFileRead read = readSettingsFile(tree.gameFolder());
        EXPECT_EQ(read.error, text(kind));
        EXPECT_TRUE(read.bytes.isEmpty());
        // The name has to be free for the next kind, and after the loop for the link, because
        // QFile::link fails when the name is taken.
        testsupport::unplant(tree.settingsPath());
    }

    // The link points at its own name, so following it can never reach a file.
    ASSERT_TRUE(QFile::link(tree.settingsPath(), tree.settingsPath()));
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).error,
              "Settings.JSON in the selected LMU folder is a link that loops back on itself, not a file.");
    // Removes the link itself and not its target, which makes room for one that points to nothing.
    ASSERT_TRUE(QFile::remove(tree.settingsPath()));
    ASSERT_TRUE(QFile::link(tree.playerFolder() + "/gone.JSON", tree.settingsPath()));
    EXPECT_EQ(readSettingsFile(tree.gameFolder()).error,
              "Settings.JSON in the selected LMU folder is a link to a file that does not exist.");
}

TEST_F(SettingsFileTest, AReadOnlyFileOrFolderStillReportsItsValue)
{
    const FileInspection writable = inspectSettingsFile(tree.gameFolder());
    EXPECT_EQ(writable.pluginMask, FakeSteamTree::kDefaultPluginMask);
    EXPECT_TRUE(writable.message.isEmpty()) << writable.message.toStdString();

    // Takes the write permission from everyone, the owner included, while the file stays readable.
    ASSERT_TRUE(QFile::setPermissions(tree.settingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const FileInspection readOnly = inspectSettingsFile(tree.gameFolder());
    // Being read-only does not hide the value: the mask and the message are reported side by side.
    EXPECT_EQ(readOnly.pluginMask, FakeSteamTree::kDefaultPluginMask);
    EXPECT_EQ(readOnly.message, "Settings.JSON or its player folder is read-only.");
    // Gives the owner write access back, which the write of "{}" further down needs.
    ASSERT_TRUE(QFile::setPermissions(tree.settingsPath(), QFile::ReadOwner | QFile::WriteOwner));

    // The folder as a test that refuses it reports it; a failing test is quoted as an error.
    const QString path = readSettingsFile(tree.gameFolder()).path;
    // Takes the place of the real permission test. It returns 0 to say that the test itself worked
    // and sets the flag for the folder alone, so the message has to come from the folder being
    // checked as well as the file.
    const auto folderRefused = [&](const QString& object, bool& readOnlyFlag) {
        readOnlyFlag = object == QFileInfo(path).path();
        return 0;
    };
    EXPECT_EQ(checkSettingsWritable(path, folderRefused), "Settings.JSON or its player folder is read-only.");
    // Without a second argument the built-in test runs. The path does not exist, and Windows code
    // 2 means file not found.
    EXPECT_EQ(checkSettingsWritable(path + ".gone"), "Could not check Settings.JSON permissions (Windows error 2).");

    // Valid JSON without a mask: the inspection leaves the value unset and passes on the parser's
    // message.
    FakeSteamTree::writeFile(tree.settingsPath(), "{}");
    const FileInspection noValue = inspectSettingsFile(tree.gameFolder());
    EXPECT_FALSE(noValue.pluginMask);
    EXPECT_EQ(noValue.message, "Settings.JSON must contain one integer Plugin Mask value.");
}

} // namespace
