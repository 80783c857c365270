// Construction, path resolution, file names and folder indexing of the preset library, on real
// folders and links.

#include "presets/preset_file_names.h"
#include "presets/preset_folder_index.h"
#include "presets/preset_library.h"
#include "presets/preset_paths.h"

#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::presets;
using presettest::makeLink;
using presettest::PresetFolders;
using presettest::writeBytes;

// The expected texts are spelled out here, so a change of wording in the library fails these
// tests. The first is for paths refused by their text alone; the other three depend on where a
// path ends up on the disk.
const char* kOutsideText = "The preset path must stay inside the user library.";
const char* kEscapesText = "A preset path or directory link escapes the user library.";
const char* kInstalledText =
    "The user preset folder points into installed assets. Restore a separate user folder before retrying.";
const char* kCrossesText =
    "A preset directory link crosses factory or custom storage. Restore separate folders before retrying.";

// Checks the code, the subject and the whole message, which is the text, a line break and the
// subject.
void expectIssue(const PresetIssue& issue, PresetIssueCode code, const QString& text, const QString& subject)
{
    EXPECT_EQ(issue.code, code) << issue.message.toStdString();
    EXPECT_EQ(issue.subject, subject);
    EXPECT_EQ(issue.message, text + QLatin1Char('\n') + subject);
}

// A relative user root does not stop construction: the library keeps the issue in rootIssue, and
// the later calls report the same code.
TEST(PresetLibraryPathsTest, AnUnresolvableUserRootFailsEveryOperationWithCodeOne)
{
    PresetFolders folders;
    const PresetLibrary library({folders.install()}, QStringLiteral("relative/root"), folders.catalogueClasses());
    const QString text = QStringLiteral("Cannot resolve an absolute application data folder.");
    expectIssue(library.rootIssue(), PresetIssueCode::RootUnavailable, text, QStringLiteral("relative/root"));
    EXPECT_TRUE(library.libraryDir().isEmpty());

    // An empty path stands for the library folder itself, so nothing but the root can be at fault
    // here.
    expectIssue(library.resolveLibraryPath(QString()).issue, PresetIssueCode::RootUnavailable, text,
                QStringLiteral("relative/root"));
    // A listing reports the bad root once, although it covers both custom and factory presets.
    for (PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const PresetListing listing = library.listPresets(kind);
        EXPECT_TRUE(listing.entries.isEmpty());
        ASSERT_EQ(listing.issues.size(), 1);
        EXPECT_EQ(listing.issues.front().code, PresetIssueCode::RootUnavailable);
    }
    PresetEntry selection{PresetKind::Eq, PresetOrigin::Custom, "eq:custom/a.json", "profiles/eq/custom/a.json", "a",
                          {}};
    EXPECT_EQ(library.resolveForUpdate(selection).issue.code, PresetIssueCode::RootUnavailable);
    // The origin no longer agrees with the custom path in the selection, yet the root is still
    // what gets reported.
    selection.origin = PresetOrigin::Factory;
    EXPECT_EQ(library.resolve(selection).issue.code, PresetIssueCode::RootUnavailable);
}

// With no factory roots given, the library takes the application's base folders. The user root is
// tidied as text, so a trailing "//./" disappears.
TEST(PresetLibraryPathsTest, ConstructionTakesTheDbFolderAndTheDefaults)
{
    PresetFolders folders;
    const PresetLibrary library({}, folders.user() + QStringLiteral("//./"), {});
    EXPECT_EQ(library.factoryRoots(), applicationBaseDirs());
    EXPECT_EQ(library.userRoot(), folders.user());
    EXPECT_EQ(library.libraryDir(), folders.libraryFolder());
    EXPECT_TRUE(library.rootIssue().isOk());
    EXPECT_FALSE(QFileInfo::exists(folders.libraryFolder())); // nothing created
}

// The refusal rests on the path's text alone. "../user/db" would lead back to the library and is
// refused all the same, and "profiles/eq/../../../x.json" goes two folders down and three up,
// ending one above the library. Backslashes are refused too, although they are ordinary filename
// characters on Linux.
TEST(PresetLibraryPathsTest, PathsThatLeaveTheLibraryAreRefusedBeforeTheDiskIsTouched)
{
    PresetFolders folders;
    // A dangling library folder: anything that reached the disk would fail with code 9 instead.
    makeLink(folders.root() + QStringLiteral("/nowhere"), folders.libraryFolder());
    const PresetLibrary library = folders.makeLibrary();

    for (const char* path : {"..", "../user/db", "profiles/eq/../../../x.json", "profiles\\eq\\custom\\a.json",
                             "profiles/eq/custom\\a.json", "/etc/passwd"}) {
        expectIssue(library.resolveLibraryPath(QString::fromUtf8(path)).issue, PresetIssueCode::UnsafePath,
                    kOutsideText, QString::fromUtf8(path));
    }
    // A well-formed path does reach the disk and meets the dangling link, which proves that the
    // trap set above works. The subject is the library folder, not the path asked for.
    expectIssue(library.resolveLibraryPath(QStringLiteral("profiles/eq/custom/a.json")).issue,
                PresetIssueCode::IoError, QStringLiteral("Cannot resolve the preset folder."), folders.libraryFolder());
}

TEST(PresetLibraryPathsTest, MissingFilesResolveWhileTheirNearestAncestorIsAFolder)
{
    PresetFolders folders;
    const PresetLibrary library = folders.makeLibrary();
    // The library answers with links resolved, and the temporary folder may itself lie behind a
    // link, so the expected paths start from the resolved user root.
    const QString user = finalPathName(folders.user());

    LibraryPath path = library.resolveLibraryPath(QString());
    EXPECT_TRUE(path.issue.isOk());
    EXPECT_EQ(path.absolutePath, user + QStringLiteral("/db"));
    // Neither this file nor any folder from db downwards exists yet; the nearest ancestor on the
    // disk is the user root.
    path = library.resolveLibraryPath(QStringLiteral("profiles/eq/custom/New.json"));
    EXPECT_TRUE(path.issue.isOk());
    EXPECT_EQ(path.absolutePath, user + QStringLiteral("/db/profiles/eq/custom/New.json"));
    // The "." segment, the doubled slash and the trailing slash all drop out of the result.
    EXPECT_EQ(library.resolveLibraryPath(QStringLiteral("profiles/./eq//custom/")).absolutePath,
              user + QStringLiteral("/db/profiles/eq/custom"));

    // A dangling link in the path, and a file where a folder should be.
    makeLink(folders.root() + QStringLiteral("/gone"), folders.customEq());
    writeBytes(folders.libraryFolder() + QStringLiteral("/vehicle-class-profiles"), "file");
    // The first path fails at the dangling link, the second at the file that stands where its
    // parent folder should be. Both name the library folder as subject.
    for (const char* relative : {"profiles/eq/custom/a.json", "vehicle-class-profiles/custom/a.json"}) {
        expectIssue(library.resolveLibraryPath(QString::fromUtf8(relative)).issue, PresetIssueCode::IoError,
                    QStringLiteral("Cannot resolve the preset folder."), folders.libraryFolder());
    }
}

// Each case replaces one folder or file with a link and asks for a path through it. Leaving the
// library gives the escape text, even when the link leads into the installation; staying inside
// but changing between mirror and custom storage, or between the two kinds, gives the crossing
// text.
TEST(PresetLibraryPathsTest, LinksOutOfTheLibraryOrAcrossStorageAreasAreRefused)
{
    const struct
    {
        const char* name;
        const char* linkTarget; // relative to the temporary root
        const char* link;       // relative to the user library
        // The path asked for, which may lie deeper than the link: with profiles/eq linked, the
        // custom folder below it is reached through the link.
        const char* relative;
        const char* text;
    } cases[] = {
        {"custom folder linked outside", "outside", "profiles/eq/custom", "profiles/eq/custom/a.json", kEscapesText},
        {"custom folder linked to the factory mirror", "user/db/factory/profiles/eq", "profiles/eq/custom",
         "profiles/eq/custom/a.json", kCrossesText},
        {"mirror linked to the custom folder", "user/db/profiles/eq/custom", "factory/profiles/eq",
         "factory/profiles/eq/a.json", kCrossesText},
        {"EQ kind folder linked to the vehicle one", "user/db/vehicle-class-profiles", "profiles/eq",
         "profiles/eq/custom/a.json", kCrossesText},
        {"custom file linked to the mirror", "user/db/factory/vehicle-class-profiles/lmp2.json",
         "vehicle-class-profiles/custom/lmp2.json", "vehicle-class-profiles/custom/lmp2.json", kCrossesText},
        {"custom folder linked into the installation", "install/db/profiles/eq", "profiles/eq/custom",
         "profiles/eq/custom/a.json", kEscapesText},
    };
    for (const auto& c : cases) {
        // New folders for every case, so one case's link cannot affect the next.
        PresetFolders folders;
        QDir().mkpath(folders.root() + QStringLiteral("/outside"));
        // The link targets have to exist. A dangling link would be reported as an IoError and the
        // storage check would not be what is tested.
        folders.mirror(PresetKind::Eq);
        folders.mirror(PresetKind::Vehicle);
        QDir().mkpath(folders.customEq());
        QDir().mkpath(folders.customVehicle());
        const QString link = folders.libraryFolder() + QLatin1Char('/') + QString::fromUtf8(c.link);
        // Clears the place for the link, since a link cannot be made over an existing folder.
        // Where the link stands for a file, nothing is there and this does nothing.
        QDir(link).removeRecursively();
        makeLink(folders.root() + QLatin1Char('/') + QString::fromUtf8(c.linkTarget), link);

        const QString relative = QString::fromUtf8(c.relative);
        // The subject is the path as asked for, not the place the link leads to.
        expectIssue(folders.makeLibrary().resolveLibraryPath(relative).issue, PresetIssueCode::UnsafePath,
                    QString::fromUtf8(c.text), folders.libraryFolder() + QLatin1Char('/') + relative);
    }
}

// Links as such are allowed. The result names the real file, so custom/alias/a.json and
// custom/real/a.json give the same absolute path.
TEST(PresetLibraryPathsTest, ALinkThatStaysInsideItsAreaResolvesToItsTarget)
{
    PresetFolders folders;
    writeBytes(folders.customEq() + QStringLiteral("/real/a.json"), "{}");
    makeLink(folders.customEq() + QStringLiteral("/real"), folders.customEq() + QStringLiteral("/alias"));
    const LibraryPath path = folders.makeLibrary().resolveLibraryPath(QStringLiteral("profiles/eq/custom/alias/a.json"));
    EXPECT_TRUE(path.issue.isOk());
    EXPECT_EQ(path.absolutePath, finalPathName(folders.customEq() + QStringLiteral("/real/a.json")));
}

// The two roots are one folder under two names. The linked one looks separate from the
// installation by its text, so only resolving the link reveals where it lies.
TEST(PresetLibraryPathsTest, AUserLibraryInsideTheInstallationIsRefused)
{
    PresetFolders folders;
    // Placed there, and linked there.
    const QString inside = folders.install() + QStringLiteral("/userdata");
    QDir().mkpath(inside);
    const QString linked = folders.root() + QStringLiteral("/linked-user");
    makeLink(inside, linked);
    for (const QString& root : {inside, linked}) {
        const PresetLibrary library({folders.install()}, root, {});
        // The subject keeps the root as it was given, so for the second root it shows the link's
        // path.
        const QString subject = root + QStringLiteral("/db/profiles/eq/custom");
        expectIssue(library.resolveLibraryPath(QStringLiteral("profiles/eq/custom")).issue,
                    PresetIssueCode::UnsafePath, kInstalledText, subject);
    }

    // A library folder that is itself a link out of the user root.
    makeLink(folders.root() + QStringLiteral("/elsewhere"), folders.libraryFolder());
    // The target has to exist before the library resolves it, or the dangling link would give an
    // IoError instead of the escape text.
    QDir().mkpath(folders.root() + QStringLiteral("/elsewhere"));
    expectIssue(folders.makeLibrary().resolveLibraryPath(QString()).issue, PresetIssueCode::UnsafePath, kEscapesText,
                folders.libraryFolder());
}

TEST(PresetLibraryPathsTest, CanonicalPathAllowingMissingAndIsPathInside)
{
    QTemporaryDir temp;
    // Resolved first, so the expected paths below can be compared as plain text.
    const QString root = finalPathName(temp.path());
    QDir().mkpath(root + QStringLiteral("/real/sub"));
    writeBytes(root + QStringLiteral("/file"), "x");
    makeLink(root + QStringLiteral("/real"), root + QStringLiteral("/link"));
    makeLink(root + QStringLiteral("/missing"), root + QStringLiteral("/dangling"));

    const struct
    {
        const char* path;
        // Empty means that the path cannot be resolved: a dangling link, or a file used as a
        // folder. Otherwise the part that exists is resolved and the rest appended, so
        // /link/sub/new/deeper.json becomes /real/sub/new/deeper.json. The case with ".." gives
        // the same answer whether the dots are removed before or after the link is followed, so it
        // does not settle that order.
        QString expected;
    } cases[] = {
        {"/real/sub", root + "/real/sub"},
        {"/link/sub/new/deeper.json", root + "/real/sub/new/deeper.json"},
        {"/link/../real/./x", root + "/real/x"},
        {"/dangling", QString()},
        {"/dangling/below", QString()},
        {"/file/below", QString()},
        {"/file", root + "/file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalPathAllowingMissing(root + QString::fromUtf8(c.path)), c.expected) << c.path;
    EXPECT_TRUE(canonicalPathAllowingMissing(QStringLiteral("relative/path")).isEmpty());

    // The folder comes first, the path second, and a folder counts as inside itself.
    EXPECT_TRUE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
    EXPECT_TRUE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/a/b/c/d")));
    // "/a/bc" begins with the text "/a/b" but is a sibling, so a plain prefix comparison would get
    // this wrong.
    EXPECT_FALSE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/a/bc")));
    EXPECT_FALSE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/a")));
    EXPECT_FALSE(isPathInside(QStringLiteral("/a/b"), QStringLiteral("/x/b")));
}

TEST(PresetLibraryPathsTest, FileNamesFollowWindowsRules)
{
    // Device names are refused in any letter case and with any extension, and superscript digits
    // count as digits after COM and LPT. Also refused are a space at either end, a dot at the end,
    // control characters and the characters Windows reserves. The last name has 236 + 5 = 241
    // characters, one too many.
    const QString invalid[] = {
        "CON.json", "com1.json", "LPT9.backup.json", "COM\u00B9.json", "lpt\u00B3.json", "nul", "Aux.json", "PRN",
        "name.", "name.json.", "name.json ", " name.json", "a:b.json", "a/b.json", "a\\b.json", "a*b.json",
        "a?.json", "a\"b.json", "a<b.json", "a>b.json", "a|b.json", "tab\there.json", QString(QChar(0x1F)) + ".json",
        "", ".", "..", QString(236, 'a') + ".json",
    };
    // Near misses that have to stay usable: COM10 has two digits, COM0 is not reserved, a
    // superscript four is not one of the special digits, and CONSOLE and CONx merely begin like a
    // device name.
    const QString valid[] = {
        "COM10.json", "CONSOLE.json", "COM0.json", "LPT\u00B4.json", "CONx.json", ".hidden.json",
        "My Preset (2).json", "\u00C9t\u00E9.json", QString(235, 'a') + ".json",
    };
    for (const QString& name : invalid)
        EXPECT_FALSE(isValidPresetFileName(name)) << name.toStdString();
    for (const QString& name : valid)
        EXPECT_TRUE(isValidPresetFileName(name)) << name.toStdString();
    // Shows that the longest accepted name above sits exactly on the limit, 235 letters and 5 for
    // the extension.
    EXPECT_EQ((QString(235, 'a') + ".json").size(), 240);
}

// Google Test makes a new object for each test, so every test starts with its own temporary folder
// and an empty issue list.
class PresetFolderIndexTest : public ::testing::Test
{
protected:
    // Adds 12 entries besides the JSON files asked for: the hidden file, the sub-folder, the link
    // and nine notes.
    void fill(int jsonFiles)
    {
        // Every kind of entry counts: a hidden file, a sub-folder, non-JSON files, a link.
        writeBytes(folder + QStringLiteral("/.hidden.json"), "{}");
        QDir().mkpath(folder + QStringLiteral("/sub"));
        makeLink(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling"));
        for (int i = 0; i < 9; ++i)
            writeBytes(folder + QStringLiteral("/note%1.txt").arg(i), "x");
        for (int i = 0; i < jsonFiles; ++i)
            writeBytes(folder + QStringLiteral("/p%1.json").arg(i, 3, 10, QLatin1Char('0')), "{}");
    }

    QTemporaryDir temp;
    // Built from temp, so it has to be declared after it. The folder itself does not exist until a
    // test writes to it.
    QString folder = temp.path() + QStringLiteral("/presets");
    QList<PresetIssue> issues;
    // Starts at a value no folder can have, so a count that was never written shows up.
    int count = -1;
};

TEST_F(PresetFolderIndexTest, FiveHundredTwelveEntriesAreIndexedAndTheNextRefusesTheFolder)
{
    // The 13 are the 12 other entries that fill adds and the CON.json written next, so 499 + 12 +
    // 1 makes exactly 512.
    fill(512 - 13);
    writeBytes(folder + QStringLiteral("/CON.json"), "{}"); // invalid, yet counted
    PresetFolderIndex index = indexPresetFolder(folder, issues, &count);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(count, 512);
    // That is 500 of the 512 entries: the invalid name is reported and left out of the index.
    EXPECT_EQ(index->size(), 512 - 13 + 1); // the JSON files and .hidden.json
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().code, PresetIssueCode::InvalidName);
    EXPECT_EQ(issues.front().message,
              QStringLiteral("This preset filename is invalid on Windows.\n") + folder + QStringLiteral("/CON.json"));

    // A text file is enough to pass the limit, because entries are counted whether or not they are
    // presets. The whole folder is then refused, not cut to the first 512.
    writeBytes(folder + QStringLiteral("/one-more.txt"), "x");
    // Emptied so that the size checked below belongs to the second call alone.
    issues.clear();
    index = indexPresetFolder(folder, issues, &count);
    EXPECT_FALSE(index.has_value());
    EXPECT_EQ(count, 513);
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().code, PresetIssueCode::LimitExceeded);
    EXPECT_EQ(issues.front().message, QStringLiteral("The preset folder has too many entries.\n") + folder);
}

// Keys are in lower case while the values keep the names as they are on the disk, so "c.json"
// finds c.JSON. Four JSON files give three keys, and notes.txt gives none.
TEST_F(PresetFolderIndexTest, NamesDifferingOnlyByCaseStayTogetherUnderOneKey)
{
    // Needs a file system that tells case apart; elsewhere a.json and A.json would be one file and
    // there would be no conflict.
    for (const char* name : {"B.json", "a.json", "A.json", "c.JSON", "notes.txt"})
        writeBytes(folder + QLatin1Char('/') + QString::fromUtf8(name), "{}");
    const PresetFolderIndex index = indexPresetFolder(folder, issues);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->keys(), (QStringList{"a.json", "b.json", "c.json"}));
    EXPECT_EQ(folderIndexLookup(index, "c.json"), QStringList{"c.JSON"});
    QStringList both = folderIndexLookup(index, "a.json");
    // The order within a key is not fixed, so the names are sorted before comparing; capitals come
    // first.
    both.sort();
    EXPECT_EQ(both, (QStringList{"A.json", "a.json"}));

    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().code, PresetIssueCode::Conflict);
    EXPECT_EQ(issues.front().subject, folder);
    // Taken unsorted from the index, because the message lists the names in the index's own order.
    const QString names = folderIndexLookup(index, "a.json").join(QStringLiteral(", "));
    EXPECT_EQ(issues.front().message, QStringLiteral("Preset filenames differ only by case: ") + names + "\n" + folder);
}

// Both cases return no index, and the issue list tells them apart: a folder not created yet is
// normal, a file in its place is an error.
TEST_F(PresetFolderIndexTest, AMissingFolderIsNoIssueAndAFileIsOne)
{
    EXPECT_FALSE(indexPresetFolder(folder, issues).has_value());
    EXPECT_TRUE(issues.isEmpty());
    // Looking up a name without an index gives an empty list, so a caller need not test for a
    // missing folder first.
    EXPECT_TRUE(folderIndexLookup(std::nullopt, "a.json").isEmpty());

    writeBytes(folder, "not a folder");
    EXPECT_FALSE(indexPresetFolder(folder, issues).has_value());
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().code, PresetIssueCode::IoError);
    EXPECT_EQ(issues.front().message, QStringLiteral("Cannot read the preset folder.\n") + folder);
}

} // namespace
