// Staged writes: a preset file is published in one rename or not at all. Races another program
// could run against a write (a folder moved or relinked, a name taken, the file rewritten) are
// staged for real through the write's step seam.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"
#include "support/posix_acl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vantorel::presets;
using presettest::makeLink;
using presettest::PresetFolders;
using presettest::readBytes;
using presettest::stagingFolders;
using presettest::writeBytes;

// The path after this text is custom(name), while kNotWritable is followed by resolved(name). Both
// are compared literally, so a message that switched from one spelling to the other would fail
// these tests.
const QString kChangedWhileSaving = QStringLiteral("The preset destination changed while saving.");
const QString kNotWritable = QStringLiteral("The existing preset is not a writable file.");

// Each test gets its own PresetFolders and library, so seams set in one test cannot act in the
// next. write() runs a staged write, atStep() changes the disk in the middle of it, and custom()
// and resolved() give the two path spellings that messages quote.
class PresetWriteTest : public ::testing::Test
{
protected:
    // Writes relative to the custom EQ folder, under the lock as every caller does.
    PresetIssue write(const QString& name, const QByteArray& bytes, PresetWriteMode mode,
                      const std::optional<QByteArray>& expected = std::nullopt)
    {
        // The lock's own issue is dropped; only a null lock matters here. It is reported with
        // EXPECT because ASSERT can only be used in functions returning void, and this one returns
        // the write's issue.
        PresetIssue issue;
        const auto lock = library.acquireLibraryLock(issue);
        EXPECT_NE(lock, nullptr);
        return library.writePresetFile("profiles/eq/custom/" + name, bytes, mode, expected);
    }
    // Leaves the rename and writable seams empty, so both run for real. The seams stay installed
    // until the next setWriteSeamsForTesting call, so a later write in the same test that reaches
    // the step runs the action again.
    void atStep(PresetWriteStep when, std::function<void(const QString& staging)> action)
    {
        library.setWriteSeamsForTesting({[when, action](PresetWriteStep step, const QString& staging) {
                                             if (step == when)
                                                 action(staging);
                                         },
                                         {},
                                         {}});
    }
    QString custom(const QString& name) const { return folders.customEq() + '/' + name; }
    QString resolved(const QString& name) const
    {
        return finalPathName(folders.user()) + "/db/profiles/eq/custom/" + name;
    }

    PresetFolders folders;
    // Members are initialised in declaration order and this initialiser calls folders, so folders
    // has to stay above it.
    PresetLibrary library = folders.makeLibrary();
};

TEST_F(PresetWriteTest, BothModesPublishTheBytesAndLeaveNoStagingFolder)
{
    EXPECT_TRUE(write("New.json", "first", PresetWriteMode::CreateNew).isOk());
    EXPECT_EQ(readBytes(custom("New.json")), "first");
    // The last argument is the content the caller read before; it matches the disk, so the replace
    // goes through. The next write passes no expectation.
    EXPECT_TRUE(write("New.json", "second", PresetWriteMode::Replace, QByteArray("first")).isOk());
    EXPECT_EQ(readBytes(custom("New.json")), "second");
    EXPECT_TRUE(write("New.json", "third", PresetWriteMode::Replace).isOk());
    EXPECT_EQ(readBytes(custom("New.json")), "third");
    // Hidden entries are listed too, so a staging folder left under a hidden name would break this
    // exact one-entry comparison.
    EXPECT_EQ(QDir(folders.customEq()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"New.json"});
}

TEST_F(PresetWriteTest, ALinkedDestinationIsRefusedAndTheLinkAndItsTargetStay)
{
    writeBytes(custom("target.json"), "target");
    makeLink(custom("target.json"), custom("Linked.json"));
    for (PresetWriteMode mode : {PresetWriteMode::Replace, PresetWriteMode::CreateNew}) {
        const PresetIssue issue = write("Linked.json", "new", mode);
        EXPECT_EQ(issue.code, PresetIssueCode::UnsafePath);
        EXPECT_EQ(issue.message, "Cannot replace a linked preset file.\n" + custom("Linked.json"));
        EXPECT_TRUE(QFileInfo(custom("Linked.json")).isSymLink());
        EXPECT_EQ(readBytes(custom("target.json")), "target");
    }
}

TEST_F(PresetWriteTest, CreateNewFitsThe512thEntryOfAFolderAndRefusesTheNext)
{
    QDir().mkpath(folders.customEq());
    for (int i = 0; i < 510; ++i)
        writeBytes(custom(QString(".hidden-%1").arg(i)), "x"); // any entry counts
    QDir(folders.customEq()).mkdir("sub-folder");

    // 511 entries: the staging folder makes 512, and the file takes the staging folder's place.
    EXPECT_TRUE(write("Fits.json", "fits", PresetWriteMode::CreateNew).isOk());
    // Fits.json has left the folder at 512 entries, so the staging folder would be the 513th and
    // the write is refused before any preset appears.
    const PresetIssue full = write("Full.json", "full", PresetWriteMode::CreateNew);
    EXPECT_EQ(full.code, PresetIssueCode::LimitExceeded);
    // With an empty name resolved() ends in a slash; the message names the folder without it, so
    // the last character is cut.
    EXPECT_EQ(full.message, "The preset folder is full. Move some files before adding another preset.\n"
                                + resolved("").chopped(1));
    EXPECT_FALSE(QFileInfo::exists(custom("Full.json")));
    EXPECT_TRUE(stagingFolders(folders.customEq()).isEmpty());
}

TEST_F(PresetWriteTest, ANameTakenWhileSavingIsAConflictAndTheNewcomerStays)
{
    const QString appeared =
        "A preset with this name appeared while saving. Choose another name.\n" + resolved("Night.json");
    // Which check catches the newcomer depends on the step. Before the second scan the message
    // says that the name appeared; after it only the rename can fail, and its number is quoted.
    // Both end as Conflict.
    const struct
    {
        const char* name;
        PresetWriteStep step;
        const char* newcomer;
        quint32 injectedRename; // 0: the real rename
        QString message;
    } cases[] = {
        // Another name for the same file on Windows, in the folder before the second scan.
        {"case-variant before the scan", PresetWriteStep::Committed, "NIGHT.json", 0, appeared},
        // After the scan only the rename notices: Windows refuses it with 183.
        {"case-variant after the scan", PresetWriteStep::BeforeRename, "night.JSON", 183,
         "Cannot complete the preset rename (Windows error 183).\n" + resolved("Night.json")},
        {"same name after the scan", PresetWriteStep::BeforeRename, "Night.json", 0,
         "Cannot complete the preset rename (Windows error 183).\n" + resolved("Night.json")},
    };
    for (const auto& c : cases) {
        QDir(folders.customEq()).removeRecursively();
        PresetWriteSeams seams;
        seams.atStep = [&](PresetWriteStep step, const QString&) {
            if (step == c.step)
                writeBytes(custom(c.newcomer), "newcomer");
        };
        // On a case-sensitive file system night.JSON and Night.json are two files and the real
        // rename would succeed, so the seam returns 183 to produce the collision.
        if (c.injectedRename != 0)
            seams.rename = [&](const QString&, const QString&, PresetWriteMode) { return c.injectedRename; };
        library.setWriteSeamsForTesting(seams);

        const PresetIssue issue = write("Night.json", "mine", PresetWriteMode::CreateNew);
        EXPECT_EQ(issue.code, PresetIssueCode::Conflict) << c.name;
        EXPECT_EQ(issue.message, c.message) << c.name;
        EXPECT_EQ(readBytes(custom(c.newcomer)), "newcomer") << c.name;
        EXPECT_EQ(QDir(folders.customEq()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{c.newcomer})
            << c.name;
    }
}

TEST_F(PresetWriteTest, RenameFailuresMapToTheirCodeAndQuoteTheWindowsNumber)
{
    const struct
    {
        quint32 error;
        PresetIssueCode code;
    } cases[] = {
        {17, PresetIssueCode::CrossVolume},
        {80, PresetIssueCode::Conflict},
        {183, PresetIssueCode::Conflict},
        {5, PresetIssueCode::IoError},
    };
    writeBytes(custom("Old.json"), "old");
    for (const auto& c : cases) {
        // This rename touches nothing on disk and only reports the error, so the write fails with
        // its staged file complete and has to clear the staging folder itself.
        library.setWriteSeamsForTesting(
            {{}, [&](const QString&, const QString&, PresetWriteMode) { return c.error; }, {}});
        for (PresetWriteMode mode : {PresetWriteMode::Replace, PresetWriteMode::CreateNew}) {
            const QString name = mode == PresetWriteMode::Replace ? "Old.json" : "New.json";
            const PresetIssue issue = write(name, "new", mode);
            EXPECT_EQ(issue.code, c.code) << c.error;
            EXPECT_EQ(issue.message,
                      QString("Cannot complete the preset rename (Windows error %1).\n").arg(c.error) + resolved(name));
        }
        EXPECT_EQ(readBytes(custom("Old.json")), "old");
        EXPECT_FALSE(QFileInfo::exists(custom("New.json")));
        EXPECT_TRUE(stagingFolders(folders.customEq()).isEmpty()) << c.error;
    }
}

TEST_F(PresetWriteTest, AFileRewrittenBeforeTheRenameIsKeptAndTheWriteFailsAsChanged)
{
    writeBytes(custom("Mine.json"), "as read");
    // The rewrite comes after the new content was committed to staging, so a comparison made only
    // at the start of the write would miss it and the rename would destroy the other writer's
    // content.
    atStep(PresetWriteStep::Committed, [&](const QString&) { writeBytes(custom("Mine.json"), "another writer's"); });
    const PresetIssue issue = write("Mine.json", "mine", PresetWriteMode::Replace, QByteArray("as read"));
    EXPECT_EQ(issue.code, PresetIssueCode::Changed);
    EXPECT_EQ(issue.message, "The preset changed while saving. Refresh and review it before retrying.\n"
                                 + resolved("Mine.json"));
    EXPECT_EQ(readBytes(custom("Mine.json")), "another writer's");
    EXPECT_TRUE(stagingFolders(folders.customEq()).isEmpty());

    // Grown by a byte, or cut short: neither is the content that was read.
    for (const QByteArray& other : {QByteArray("as read!"), QByteArray("as rea")}) {
        // The file already differs from "as read" when these writes start. The last check still
        // finds the new content, so the action must have run: the comparison comes at or after the
        // Committed step, not before it. The lengths are 8 and 6 bytes against 7, so comparing
        // only the shared beginning would accept both.
        atStep(PresetWriteStep::Committed, [&](const QString&) { writeBytes(custom("Mine.json"), other); });
        EXPECT_EQ(write("Mine.json", "mine", PresetWriteMode::Replace, QByteArray("as read")).code,
                  PresetIssueCode::Changed);
        EXPECT_EQ(readBytes(custom("Mine.json")), other);
    }
}

TEST_F(PresetWriteTest, ReplaceRefusesAFolderOrAFileItMayNotWriteAndChangesNothing)
{
    QDir().mkpath(custom("Folder.json"));
    writeBytes(custom("Folder.json/inside"), "inside");
    EXPECT_EQ(write("Folder.json", "new", PresetWriteMode::Replace).message,
              kNotWritable + '\n' + resolved("Folder.json"));
    EXPECT_EQ(readBytes(custom("Folder.json/inside")), "inside");

    // Not writable from the start, or only by the second check after the file was committed.
    writeBytes(custom("ReadOnly.json"), "old");
    // With 0 the first check already answers no. With 1 the first answers 0 < 1, yes, and the
    // second 1 < 1, no. The seam gives the answers, so the file's real mode plays no part.
    for (int writableChecks : {0, 1}) {
        int checks = 0;
        library.setWriteSeamsForTesting({{}, {}, [&](const QString&) { return checks++ < writableChecks; }});
        const PresetIssue issue = write("ReadOnly.json", "new", PresetWriteMode::Replace);
        EXPECT_EQ(issue.code, PresetIssueCode::IoError);
        EXPECT_EQ(issue.message, kNotWritable + '\n' + resolved("ReadOnly.json"));
        EXPECT_EQ(checks, writableChecks + 1);
        EXPECT_EQ(readBytes(custom("ReadOnly.json")), "old");
    }
    EXPECT_TRUE(stagingFolders(folders.customEq()).isEmpty());
}

TEST_F(PresetWriteTest, ReplaceKeepsTheFilesModeAndAccessAcl)
{
    writeBytes(custom("Kept.json"), "old");
    ASSERT_TRUE(QFile::setPermissions(custom("Kept.json"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)); // 0640
    const bool hasAcls = testacl::setAccessAcl(custom("Kept.json"), testacl::sampleAccessAcl());
    const QByteArray acl = testacl::accessAcl(custom("Kept.json"));
    // Read after the ACL is set, because with a POSIX ACL the group bits of the mode show its mask
    // and may differ from the 0640 set above.
    const QFile::Permissions permissions = QFileInfo(custom("Kept.json")).permissions();

    // The rename puts a different file at this name, so mode and ACL survive only if the write
    // carries them over from the old one.
    ASSERT_TRUE(write("Kept.json", "new", PresetWriteMode::Replace).isOk());
    EXPECT_EQ(readBytes(custom("Kept.json")), "new");
    EXPECT_EQ(QFileInfo(custom("Kept.json")).permissions(), permissions);
    if (hasAcls) {
        EXPECT_EQ(testacl::accessAcl(custom("Kept.json")), acl);
        EXPECT_FALSE(acl.isEmpty());
    }
}

TEST_F(PresetWriteTest, PermissionFailuresNameTheStepTheWindowsNumberAndTheOldFile)
{
    writeBytes(custom("From.json"), "from");
    writeBytes(custom("To.json"), "to");
    EXPECT_TRUE(preserveFileAcl(custom("From.json"), custom("To.json")).isOk()); // nothing beyond the mode

    const PresetIssue unreadable = preserveFileAcl(custom("Missing.json"), custom("To.json"));
    EXPECT_EQ(unreadable.code, PresetIssueCode::IoError);
    EXPECT_EQ(unreadable.message,
              "Cannot read the preset's file permissions (Windows error 2).\n" + custom("Missing.json"));
    // The remaining checks need an ACL to carry over; the ones above have already run when the
    // test is skipped here.
    if (!testacl::setAccessAcl(custom("From.json"), testacl::sampleAccessAcl()))
        GTEST_SKIP() << "the file system keeps no ACLs";
    const PresetIssue unwritable = preserveFileAcl(custom("From.json"), custom("Missing.json"));
    EXPECT_EQ(unwritable.code, PresetIssueCode::IoError);
    // The target is the missing one, yet the message quotes the source, the preset whose
    // permissions would be lost.
    EXPECT_EQ(unwritable.message,
              "Cannot preserve the preset's file permissions (Windows error 2).\n" + custom("From.json"));
}

TEST_F(PresetWriteTest, AMovedOrRelinkedFolderEndsTheWriteWithoutDeletingThroughALink)
{
    // The first race points a link here. The sentinel inside must survive, which shows that
    // cleaning up did not follow the link and empty the folder behind it.
    const QString decoy = folders.root() + "/decoy";
    // When the destination folder is renamed, the staging folder inside it goes along and keeps
    // its name, so it is found under the .moved folder.
    const auto movedWithItsFolder = [&](const QString& staging) {
        return folders.customEq() + ".moved/" + QFileInfo(staging).fileName();
    };
    const struct
    {
        const char* name;
        PresetWriteStep step;
        PresetWriteMode mode;
        std::function<void(const QString& staging)> race;
        QString message;
        // Where the writer's own staging folder is left, moved away, or empty when it must be gone.
        std::function<QString(const QString& staging)> leftAt;
    } cases[] = {
        {"staging folder swapped for a link", PresetWriteStep::Staged, PresetWriteMode::CreateNew,
         [&](const QString& staging) {
             QDir().rename(staging, staging + ".moved");
             makeLink(decoy, staging);
         },
         kChangedWhileSaving + '\n' + custom("Old.json"), [](const QString& staging) { return staging + ".moved"; }},
        // Here a case-variant is another folder, so it is no longer the writer's own.
        {"staging folder swapped for a link to its case-variant", PresetWriteStep::Written,
         PresetWriteMode::Replace,
         [&](const QString& staging) {
             // For a folder named ab1 this makes AB1. A check comparing the resolved path without
             // regard to case would take the link's target for the staging folder.
             const QString variant = QFileInfo(staging).path() + '/' + QFileInfo(staging).fileName().toUpper();
             QDir().mkpath(variant);
             writeBytes(variant + "/sentinel", "keep");
             QDir().rename(staging, staging + ".moved");
             makeLink(variant, staging);
         },
         kChangedWhileSaving + '\n' + custom("Old.json"), [](const QString& staging) { return staging + ".moved"; }},
        {"destination folder moved and made again", PresetWriteStep::Committed, PresetWriteMode::Replace,
         [&](const QString&) {
             // The new folder has the same path and the same Old.json content, so only the
             // identity of the folder tells it from the one the write started in.
             QDir().rename(folders.customEq(), folders.customEq() + ".moved");
             QDir().mkpath(folders.customEq());
             writeBytes(custom("Old.json"), "old");
         },
         kChangedWhileSaving + '\n' + custom("Old.json"), movedWithItsFolder},
        {"destination folder relinked into the factory mirror", PresetWriteStep::Opened, PresetWriteMode::Replace,
         [&](const QString&) {
             QDir().rename(folders.customEq(), folders.customEq() + ".moved");
             QDir().mkpath(folders.factoryEq());
             writeBytes(folders.factoryEq() + "/Old.json", "old");
             makeLink(folders.factoryEq(), folders.customEq());
         },
         "A preset directory link crosses factory or custom storage. Restore separate folders before retrying.\n"
             + custom("Old.json"),
         movedWithItsFolder},
        {"destination file swapped for a link", PresetWriteStep::Committed, PresetWriteMode::Replace,
         [&](const QString&) {
             // The destination folder stays where it was in this race, so the write can still
             // reach its staging folder and must remove it; hence the empty leftAt.
             QFile::remove(custom("Old.json"));
             writeBytes(custom("Other.json"), "other");
             makeLink(custom("Other.json"), custom("Old.json"));
         },
         kChangedWhileSaving + '\n' + custom("Old.json"), [](const QString&) { return QString(); }},
    };
    for (const auto& c : cases) {
        QDir(folders.libraryFolder()).removeRecursively();
        QDir(decoy).removeRecursively();
        writeBytes(decoy + "/sentinel", "keep");
        writeBytes(custom("Old.json"), "old");
        QStringList stagingSeen;
        atStep(c.step, [&](const QString& staging) {
            stagingSeen.append(staging);
            c.race(staging);
        });

        // The first case asks for CreateNew although Old.json exists and still expects UnsafePath,
        // so the swapped staging folder is noticed before the taken name is reported.
        const PresetIssue issue = write("Old.json", "new", c.mode);
        EXPECT_EQ(issue.code, PresetIssueCode::UnsafePath) << c.name;
        EXPECT_EQ(issue.message, c.message) << c.name;
        EXPECT_EQ(readBytes(decoy + "/sentinel"), "keep") << c.name;
        if (QFileInfo::exists(custom("Other.json"))) {
            EXPECT_EQ(readBytes(custom("Other.json")), "other") << c.name;
        }
        for (const QString& folder : {folders.customEq(), folders.customEq() + ".moved", folders.factoryEq()}) {
            // isFile follows links, so the link test is needed to leave out an Old.json that is
            // itself a link to Other.json.
            if (QFileInfo(folder + "/Old.json").isFile() && !QFileInfo(folder + "/Old.json").isSymLink()) {
                EXPECT_EQ(readBytes(folder + "/Old.json"), "old") << c.name;
            }
        }
        ASSERT_EQ(stagingSeen.size(), 1) << c.name;
        const QString leftAt = c.leftAt(stagingSeen.front());
        if (leftAt.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(stagingSeen.front())) << c.name;
        } else {
            // A staging folder that was moved away stays: its old path no longer leads to it, and
            // the write leaves it behind instead of deleting whatever that path now reaches.
            EXPECT_TRUE(QFileInfo(leftAt).isDir()) << c.name;
        }
    }
}

} // namespace
