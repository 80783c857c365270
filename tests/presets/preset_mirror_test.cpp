// The factory mirror: the copies under "factory/" follow the installed factory presets, are
// repaired when damaged, and are never written through a link.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::presets;
using presettest::makeLink;
using presettest::issueMessages;
using presettest::PresetFolders;
using presettest::readBytes;
using presettest::writeBytes;

// Holds the refusal without its subject; a newline and the path of the refused copy follow it in
// the message.
const QString kCrossing = QStringLiteral(
    "A preset directory link crosses factory or custom storage. Restore separate folders before retrying.");

// Installed file -> its mirrored copy, for every factory preset of the fixture installation.
QList<QPair<QString, QString>> factoryFiles(const PresetFolders& folders)
{
    // EQ pairs come from the folder as it is when this is called, so a preset that a test installs
    // first is included. The vehicle names are fixed, and a vehicle file of another name is not
    // compared.
    QList<QPair<QString, QString>> files;
    for (const QString& name : QDir(folders.installedEq()).entryList({"*.json"}, QDir::Files))
        files.append({folders.installedEq() + '/' + name, folders.factoryEq() + '/' + name});
    for (const char* name : {"lmgt3.json", "lmgte.json", "lmp2.json", "lmhypercar.json"})
        files.append({folders.installedVehicle() + '/' + name, folders.factoryVehicle() + '/' + name});
    return files;
}

TEST(PresetMirrorTest, AFreshLibraryGetsEveryFactoryPresetAndASecondRunWritesNothing)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    const QList<QPair<QString, QString>> files = factoryFiles(folders);
    ASSERT_EQ(files.size(), 9);

    const FactoryMirrorResult first = library.syncFactoryMirror();
    EXPECT_EQ(first.written, 9);
    EXPECT_TRUE(first.failures.isEmpty()) << issueMessages(first.failures).join("; ").toStdString();
    for (const auto& [installed, copy] : files)
        EXPECT_EQ(readBytes(copy), readBytes(installed)) << copy.toStdString();
    for (PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const PresetListing listing = library.listPresets(kind);
        // The custom folders are empty, so the listing holds the mirrored copies alone: five EQ
        // and four vehicle presets, the nine written above.
        EXPECT_EQ(listing.entries.size(), kind == PresetKind::Eq ? 5 : 4);
        for (const PresetEntry& entry : listing.entries)
            EXPECT_TRUE(entry.relativePath.startsWith("factory/")) << entry.relativePath.toStdString();
    }

    const FactoryMirrorResult second = library.syncFactoryMirror();
    EXPECT_EQ(second.written, 0);
    EXPECT_TRUE(second.failures.isEmpty());
    EXPECT_TRUE(presettest::librarySnapshot(folders.user()).filter("/.preset-").isEmpty());
}

TEST(PresetMirrorTest, ChangedInstalledFilesAndDamagedCopiesAreRewritten)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_EQ(library.syncFactoryMirror().written, 9);

    // Four changes touch four different presets, one in the installation and three in the copies,
    // so four files are written and the other five stay as they are.
    QJsonObject updated = presettest::validEqDocument();
    updated.insert("label", "Comfort, updated");
    presettest::writeJson(folders.installedEq() + "/Comfort.json", updated); // the installation updated
    QJsonObject edited = presettest::validVehicleDocument();
    presettest::writeJson(folders.factoryVehicle() + "/lmp2.json", edited);   // a copy edited by hand
    QFile::remove(folders.factoryEq() + "/Detail.json");                       // one deleted
    // At 20000 bytes the copy is over the 10240 bytes an EQ preset may have. An unreadable copy
    // has to count as damaged and be replaced, not be reported as a failure.
    writeBytes(folders.factoryEq() + "/Flat Log.json", QByteArray(20000, ' ')); // too large to be a preset

    const FactoryMirrorResult result = library.syncFactoryMirror();
    EXPECT_EQ(result.written, 4);
    EXPECT_TRUE(result.failures.isEmpty()) << issueMessages(result.failures).join("; ").toStdString();
    // Compares with the installed files as they are now, so Comfort must carry the new label while
    // the hand edit of lmp2.json must be gone.
    for (const auto& [installed, copy] : factoryFiles(folders))
        EXPECT_EQ(readBytes(copy), readBytes(installed)) << copy.toStdString();
}

TEST(PresetMirrorTest, AnInvalidInstalledFileIsOneFailureAndAMissingOneNone)
{
    PresetFolders folders;
    writeBytes(folders.installedEq() + "/Broken.json", "{ not json");
    QFile::remove(folders.installedVehicle() + "/lmp2.json");
    PresetLibrary library = folders.makeLibrary();

    const FactoryMirrorResult result = library.syncFactoryMirror();
    // Nine presets less the removed lmp2.json leave eight; Broken.json comes on top of the nine
    // and is refused.
    EXPECT_EQ(result.written, 8);
    // The message names the file below the resolved folder, hence finalPathName on the expected
    // side.
    EXPECT_EQ(issueMessages(result.failures),
              QStringList{"The preset is not a valid JSON object.\n" + finalPathName(folders.installedEq())
                          + "/Broken.json"});
    EXPECT_FALSE(QFileInfo::exists(folders.factoryEq() + "/Broken.json"));
    EXPECT_FALSE(QFileInfo::exists(folders.factoryVehicle() + "/lmp2.json"));
}

TEST(PresetMirrorTest, AFactoryAreaLinkedIntoACustomFolderRefusesEveryRecord)
{
    PresetFolders folders;
    // The link needs the custom folder as a target, and it takes the place of the whole factory
    // area. EQ and vehicle copies alike would then land in custom storage, which is why the
    // refusal comes once for each of the nine.
    QDir().mkpath(folders.customEq());
    makeLink(folders.customEq(), folders.libraryFolder() + "/factory");
    PresetLibrary library = folders.makeLibrary();

    const FactoryMirrorResult result = library.syncFactoryMirror();
    EXPECT_EQ(result.written, 0);
    ASSERT_EQ(result.failures.size(), 9);
    for (const PresetIssue& failure : result.failures) {
        EXPECT_EQ(failure.code, PresetIssueCode::UnsafePath);
        EXPECT_TRUE(failure.message.startsWith(kCrossing + '\n')) << failure.message.toStdString();
    }
    // Hidden entries are included, so a staging folder or file with a leading dot would fail the
    // check as well.
    EXPECT_TRUE(QDir(folders.customEq()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(PresetMirrorTest, ACopyThatIsALinkIsNeverWrittenThrough)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_EQ(library.syncFactoryMirror().written, 9);
    const QString comfort = folders.factoryEq() + "/Comfort.json";
    const QString detail = folders.factoryEq() + "/Detail.json";
    const QString lmp2 = folders.factoryVehicle() + "/lmp2.json";

    // Into a custom folder: refused as it is resolved. Inside the factory area: refused as a link.
    presettest::writeJson(folders.customEq() + "/Mine.json", presettest::validEqDocument());
    QFile::remove(comfort);
    makeLink(folders.customEq() + "/Mine.json", comfort);
    writeBytes(folders.factoryEq() + "/Other.json", "other");
    QFile::remove(detail);
    makeLink(folders.factoryEq() + "/Other.json", detail);
    // A link whose target holds exactly the installed bytes is current: nothing to write.
    writeBytes(folders.factoryVehicle() + "/lmp2-copy.json", readBytes(folders.installedVehicle() + "/lmp2.json"));
    QFile::remove(lmp2);
    makeLink(folders.factoryVehicle() + "/lmp2-copy.json", lmp2);
    const QByteArray mine = readBytes(folders.customEq() + "/Mine.json");

    const FactoryMirrorResult result = library.syncFactoryMirror();
    // The six untouched copies are current and the three linked ones are either refused or already
    // hold the right bytes, so nothing is written.
    EXPECT_EQ(result.written, 0);
    // The lists are compared in order and lmp2.json must be absent. The extra parentheses keep the
    // comma between the two strings from splitting the macro's arguments.
    EXPECT_EQ(issueMessages(result.failures),
              (QStringList{kCrossing + '\n' + folders.libraryFolder() + "/factory/profiles/eq/Comfort.json",
                           "Cannot replace a linked preset file.\n" + detail}));
    // Replacing a link by a regular file would also leave its target intact, so the links are
    // checked as well as the bytes behind them.
    for (const QString& link : {comfort, detail, lmp2})
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    EXPECT_EQ(readBytes(folders.customEq() + "/Mine.json"), mine);
    EXPECT_EQ(readBytes(folders.factoryEq() + "/Other.json"), "other");
}

} // namespace
