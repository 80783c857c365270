/*
 * Checks how Steam's folders are turned into the game's install folder, in three steps that build
 * on each other. A locator takes the Steam folder from the registry values and adds the libraries
 * of Steam's list file; readAppManifest yields either the fields or an error text;
 * installedGameFolder combines both and returns an empty path when in doubt. The tests write fake
 * Steam trees to disk and alter them between calls, which works because a locator reads its
 * sources again on each call.
 */
#include "lmu/steam_game_detector.h"

#include "lmu/lmu_installation.h"
#include "support/fake_steam_tree.h"
#include "support/planted_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using vantorel::AppManifestFields;
using vantorel::SteamGameDetector;
using vantorel::SteamLibrary;
using Match = SteamGameDetector::LibraryPathMatch;

// The returned reader owns a copy of the values but keeps the bare `calls` pointer, so the counter
// must outlive the reader and the locator built from it.
platform::SteamRegistryReader fixedValues(platform::SteamRegistryValues values, int* calls = nullptr)
{
    return [values, calls] {
        if (calls)
            ++*calls;
        return values;
    };
}

TEST(SteamLibraries, TheFirstNonEmptyValueIsTheSteamFolderAndIsReadOnEveryCall)
{
    int calls = 0;
    // The empty first value is skipped, the second one wins and the third is ignored. In the
    // winner backslashes become slashes and the "." step disappears, while %ProgramFiles% stays as
    // written.
    const auto locator =
        SteamGameDetector::libraryLocator(Match::CaseSensitive, fixedValues({"", "C:\\Steam%ProgramFiles%\\.\\x", "/other"}, &calls));
    const std::vector<SteamLibrary> expected{{"C:/Steam%ProgramFiles%/x", true}};
    EXPECT_EQ(locator(), expected); // used literally: no expansion, slashes, cleaned
    EXPECT_EQ(locator(), expected);
    // Two calls gave two registry reads, so the locator keeps no result from the first.
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(SteamGameDetector::libraryLocator(Match::CaseSensitive, fixedValues({"/a", "/b", "/c"}))().front().path, "/a");
    EXPECT_TRUE(SteamGameDetector::libraryLocator(Match::CaseSensitive, fixedValues({}))().empty());
}

TEST(SteamLibraries, TheLibraryFileAddsEachFolderOnceAsTheMatchComparesThem)
{
    FakeSteamTree tree;
    const QString steam = QDir(tree.steamFolder()).canonicalPath(); // as the home's link resolves
    // The Steam folder is listed again, then in upper case, then come a path with backslashes and
    // one with a ".." step. Each entry is cleaned before it is compared with the folders already
    // found.
    QByteArray list = FakeSteamTree::libraryList({steam, steam.toUpper(), "D:\\Games\\\\SteamLibrary\\", "/e/lib/../lib2"});
    list += "\"path\"  \"\"\n"; // an empty value is skipped
    FakeSteamTree::writeFile(tree.libraryListPath(), list);

    const auto libraries = [&](Match match) { return SteamGameDetector::libraryLocator(match, tree.registry())(); };
    // The flag is true for the Steam folder itself and false for folders that come from the list.
    // Ignoring case, both spellings of the Steam folder collapse into the first entry.
    const std::vector<SteamLibrary> insensitive{{steam, true}, {"D:/Games/SteamLibrary", false}, {"/e/lib2", false}};
    EXPECT_EQ(libraries(Match::CaseInsensitive), insensitive);
    // With case counted, the upper-case spelling is a library of its own, in its place in the
    // list, which makes four entries instead of three.
    const std::vector<SteamLibrary> sensitive{insensitive[0], {steam.toUpper(), false}, insensitive[1], insensitive[2]};
    EXPECT_EQ(libraries(Match::CaseSensitive), sensitive);

    // One byte over the limit. The file is ignored as a whole, which leaves the Steam folder from
    // the registry as the single entry.
    FakeSteamTree::writeFile(tree.libraryListPath(), QByteArray(SteamGameDetector::kMaxFileBytes + 1, ' '));
    EXPECT_EQ(libraries(Match::CaseSensitive).size(), 1u); // an oversized file adds nothing
}

// One manifest and its expected reading. `name` also serves as the file name on disk, so it must
// be unique and valid there; `fields` is compared only when `error` is empty.
struct ManifestCase
{
    const char* name;
    QByteArray bytes;
    const char* error; // empty when it reads
    AppManifestFields fields;
};

// Opens AppState and levels - 1 inner blocks, then closes them all. nested(32) is one AppState
// block plus 31 blocks named k, the deepest nesting accepted; one more is malformed.
QByteArray nested(int levels)
{
    QByteArray text = "\"AppState\" {";
    for (int i = 1; i < levels; ++i)
        text += " \"k\" {";
    for (int i = 0; i < levels; ++i)
        text += " }";
    return text;
}

TEST(AppManifest, ReadsOnlyAnUnambiguousManifest)
{
    const char* malformed = "manifest malformed or ambiguous";
    const char* unreadable = "manifest unreadable, empty or oversized";
    // In the raw strings backslashes reach the file unchanged: a\"b\\c on disk reads back as
    // a"b\c, while the \n escape is rejected. Fields absent from a valid manifest come back empty
    // instead of making it an error.
    const std::vector<ManifestCase> cases{
        {"Typical", FakeSteamTree::manifest(), "", {"2399420", "Le Mans Ultimate", "16823456"}},
        {"LowerCaseAppStateAndComments", "// x\n\"appstate\" { // y\n \"AppID\" \"1\" }", "", {"1", "", ""}},
        {"EscapedQuoteKept", R"("AppState" { "installdir" "a\"b\\c" })", "", {"", "a\"b\\c", ""}},
        {"NestedAppidNotCollected", R"("AppState" { "x" { "appid" "9" } "appid" "1" })", "", {"1", "", ""}},
        {"SecondTopLevelObject", R"("AppState" { } "More" { })", malformed, {}},
        {"DuplicateKey", R"("AppState" { "appid" "1" "appid" "1" })", malformed, {}},
        {"DuplicateKeyOtherCase", R"("AppState" { "APPID" "1" "appid" "1" })", malformed, {}},
        {"InstalldirObject", R"("AppState" { "installdir" { } })", malformed, {}},
        {"OtherEscape", R"("AppState" { "installdir" "a\nb" })", malformed, {}},
        {"UnquotedWord", R"("AppState" { appid "1" })", malformed, {}},
        {"LineFeedInString", "\"AppState\" { \"a\" \"x\ny\" }", malformed, {}},
        {"Unterminated", R"("AppState" { "appid" "1)", malformed, {}},
        {"MissingValue", R"("AppState" { "appid" })", malformed, {}},
        {"OpenWhereKey", R"("AppState" { { } })", malformed, {}},
        {"Unclosed", R"("AppState" { "appid" "1")", malformed, {}},
        {"OtherDocument", R"("Other" { })", malformed, {}},
        {"ThirtyTwoLevels", nested(32), "", {}},
        {"ThirtyThreeLevels", nested(33), malformed, {}},
        {"BadUtf8", "\"AppState\" { \"a\" \"\xff\" }", "manifest is not UTF-8", {}},
        {"Empty", "", unreadable, {}},
        {"Oversized", FakeSteamTree::manifest() + QByteArray(SteamGameDetector::kMaxFileBytes, ' '), unreadable, {}},
    };
    QTemporaryDir dir;
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        FakeSteamTree::writeFile(path, c.bytes);
        const vantorel::AppManifestRead read = SteamGameDetector::readAppManifest(path);
        // Tests the first character, so an empty string means that the manifest must read.
        if (*c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(read));
            EXPECT_EQ(std::get<QString>(read), c.error);
        } else {
            // The message after << is evaluated only if the assertion fails, so std::get<QString>
            // does not throw on a successful read.
            ASSERT_TRUE(std::holds_alternative<AppManifestFields>(read)) << std::get<QString>(read).toStdString();
            const auto& fields = std::get<AppManifestFields>(read);
            EXPECT_EQ(fields.appid, c.fields.appid);
            EXPECT_EQ(fields.installdir, c.fields.installdir);
            EXPECT_EQ(fields.buildid, c.fields.buildid);
        }
    }
    const auto missing = SteamGameDetector::readAppManifest(dir.filePath("none"));
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_TRUE(std::get<QString>(missing).startsWith("manifest unavailable: "));

    // Exactly the limit still reads.
    QByteArray limit = FakeSteamTree::manifest();
    // Pads with spaces up to kMaxFileBytes in total, so the limit itself is inclusive. The
    // Oversized case above goes past it by the length of the manifest.
    limit += QByteArray(SteamGameDetector::kMaxFileBytes - limit.size(), ' ');
    FakeSteamTree::writeFile(dir.filePath("limit"), limit);
    EXPECT_TRUE(std::holds_alternative<AppManifestFields>(SteamGameDetector::readAppManifest(dir.filePath("limit"))));
}

// Fixture around one fake Steam tree that starts out with the game installed. Tests change files
// in the tree and call installed() again to see the effect.
class InstalledGameFolderTest : public ::testing::Test
{
protected:
    QString installed(const QStringList& extraLibraries = {})
    {
        // The list file is rewritten on each call, so libraries from an earlier call do not
        // linger. The Steam folder is put in front of the extra ones.
        FakeSteamTree::writeFile(tree.libraryListPath(), FakeSteamTree::libraryList(QStringList{tree.steamFolder()} + extraLibraries));
        return SteamGameDetector::installedGameFolder(SteamGameDetector::libraryLocator(Match::CaseSensitive, tree.registry()));
    }

    FakeSteamTree tree;
};

// A FIFO, a folder or a device node in place of Steam's library file or the game's manifest is
// refused at once: nothing waits for a writer that never comes.
TEST_F(InstalledGameFolderTest, PlantedSteamFilesAreRefusedAtOnce)
{
    // One locator serves every kind of planted file, since it reads the list anew each time it is
    // called.
    const auto locate = SteamGameDetector::libraryLocator(Match::CaseSensitive, tree.registry());
    for (const testsupport::PlantedKind kind : testsupport::kPlantedKinds) {
        SCOPED_TRACE(testsupport::plantedName(kind));
        ASSERT_TRUE(testsupport::plant(kind, tree.manifestPath()));
        const vantorel::AppManifestRead manifest = SteamGameDetector::readAppManifest(tree.manifestPath());
        ASSERT_TRUE(std::holds_alternative<QString>(manifest));
        EXPECT_TRUE(std::get<QString>(manifest).startsWith("manifest unavailable: ")) << std::get<QString>(manifest).toStdString();
        EXPECT_TRUE(SteamGameDetector::installedGameFolder(locate).isEmpty());
        testsupport::unplant(tree.manifestPath());
        // The real manifest is put back before the list file is planted, so each round starts from
        // the same tree and tests one obstacle at a time.
        FakeSteamTree::writeFile(tree.manifestPath(), FakeSteamTree::manifest());

        ASSERT_TRUE(testsupport::plant(kind, tree.libraryListPath()));
        const std::vector<SteamLibrary> libraries = locate();
        // An unreadable list costs the extra libraries but not the Steam folder, which comes from
        // the registry.
        ASSERT_EQ(libraries.size(), 1u);
        EXPECT_EQ(libraries.front().path, QDir(tree.steamFolder()).canonicalPath());
        testsupport::unplant(tree.libraryListPath());
    }
    // With real files back in place the folder is found again, so the empty results above were due
    // to the planted files.
    EXPECT_FALSE(installed().isEmpty());
}

TEST_F(InstalledGameFolderTest, IsTheFinalGameFolderWhenEveryLibraryAgrees)
{
    // Canonical, since the result is the resolved folder and the tree may itself be reached
    // through a link.
    const QString finalGameFolder = QDir(tree.gameFolder()).canonicalPath();
    EXPECT_EQ(installed(), finalGameFolder);

    // A second library whose game folder is a link (a junction) to the same folder agrees.
    const QString linked = tree.root() + "/Linked";
    ASSERT_TRUE(QDir().mkpath(linked + "/steamapps/common"));
    ASSERT_TRUE(QFile::link(tree.gameFolder(), FakeSteamTree::libraryGameFolder(linked)));
    FakeSteamTree::writeFile(FakeSteamTree::libraryManifestPath(linked), FakeSteamTree::manifest());
    // Two libraries with different paths count as agreeing because their game folders resolve to
    // the same place.
    EXPECT_EQ(installed({linked}), finalGameFolder);

    // A library without the manifest is passed over; one with another copy of the game disagrees.
    ASSERT_TRUE(QDir().mkpath(tree.root() + "/Empty"));
    EXPECT_EQ(installed({tree.root() + "/Empty"}), finalGameFolder);
    // Both copies are complete, yet neither is preferred: two different folders give an empty
    // result.
    EXPECT_TRUE(installed({tree.addLibraryWithGame("Second")}).isEmpty());
}

TEST_F(InstalledGameFolderTest, AnyDoubtGivesNothing)
{
    // The first three installdir values are not plain folder names. Checking that the folder
    // exists would not be enough: ".." below steamapps/common leads to a real folder. OtherGame
    // differs from the expected appid in its last digit alone.
    const struct
    {
        const char* name;
        QByteArray manifest;
    } doubts[] = {
        {"TwoDots", FakeSteamTree::manifest("..")},
        {"Slash", FakeSteamTree::manifest("common/Le Mans Ultimate")},
        {"Colon", FakeSteamTree::manifest("C:x")},
        {"OtherGame", FakeSteamTree::manifest("Le Mans Ultimate", "2399421")},
        {"NoFolderOfThatName", FakeSteamTree::manifest("Elsewhere")},
        {"Malformed", "AppState {"},
    };
    for (const auto& doubt : doubts) {
        SCOPED_TRACE(doubt.name);
        FakeSteamTree::writeFile(tree.manifestPath(), doubt.manifest);
        EXPECT_TRUE(installed().isEmpty());
    }
    // The file has to go first, because mkpath cannot create a folder where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(tree.manifestPath()));
    ASSERT_TRUE(QDir().mkpath(tree.manifestPath())); // not a regular file
    EXPECT_TRUE(installed().isEmpty());

    // Without any Steam folder there are no libraries to ask, and that too gives an empty path
    // instead of an error.
    EXPECT_TRUE(SteamGameDetector::installedGameFolder(
                    SteamGameDetector::libraryLocator(Match::CaseSensitive, fixedValues({})))
                    .isEmpty());
}

} // namespace
