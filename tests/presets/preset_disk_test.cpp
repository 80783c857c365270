// Preset writes against the disk itself: a save is reported only when the preset is on the disk
// whole (injected failures and real short writes under a file size limit), and the staging
// folders of writers that died neither hide the library nor stay for good.

#include "presets/preset_library.h"

#include "platform/checked_file_writer.h"
#include "preset_library_fixture.h"
#include "support/child_process.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace vantorel::presets;
using presettest::PresetFolders;
using presettest::readBytes;
using presettest::stagingFolders;
using presettest::writeBytes;

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

PresetEntry listedCustom(const PresetLibrary& library, PresetKind kind, const QString& displayName)
{
    for (const PresetEntry& entry : library.listPresets(kind).entries) {
        if (entry.origin == PresetOrigin::Custom && entry.displayName == displayName)
            return entry;
    }
    ADD_FAILURE() << "not listed: " << displayName.toStdString();
    return {};
}

// A save that creates, and one that replaces a preset the user has, each failing at every step
// where the disk can refuse: the issue names the step and the system's words, the old preset is
// byte for byte as it was, and neither a staging folder nor a temporary file is left.
TEST(PresetDiskTest, ASaveThatCannotReachTheDiskFailsAndKeepsThePresetItWouldReplace)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_TRUE(library.saveAsCustom(PresetKind::Vehicle, "Mine", presettest::validVehicleDocument()).issue.isOk());
    const QString mine = folders.customVehicle() + "/Mine.json";
    const QByteArray before = readBytes(mine);
    const PresetEntry entry = listedCustom(library, PresetKind::Vehicle, "Mine");

    const struct
    {
        const char* name;
        platform::FileWriteFaults faults;
        const char* text;
    } cases[] = {
        {"a write cut short", {1, 0, 0, ENOSPC}, "Cannot write the complete preset: %1"},
        {"the final flush", {0, 1, 0, ENOSPC}, "Cannot write the complete preset: %1"},
        {"the sync", {0, 0, 1, EIO}, "Cannot publish the preset: %1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromLatin1(c.text).arg(qt_error_string(c.faults.osError));
        {
            const platform::ScopedFileWriteFaults faults(c.faults);
            const MutationResult created =
                library.saveAsCustom(PresetKind::Vehicle, "New", presettest::validVehicleDocument());
            EXPECT_EQ(created.issue.code, PresetIssueCode::IoError);
            EXPECT_TRUE(created.issue.message.startsWith(text + '\n')) << created.issue.message.toStdString();
        }
        {
            const platform::ScopedFileWriteFaults faults(c.faults);
            const MutationResult replaced = library.saveVehicleSection(entry, false, {{"param_smooth", 0.5}});
            EXPECT_EQ(replaced.issue.code, PresetIssueCode::IoError);
            EXPECT_TRUE(replaced.issue.message.startsWith(text + '\n')) << replaced.issue.message.toStdString();
        }
        EXPECT_EQ(readBytes(mine), before);
        EXPECT_EQ(entriesOf(folders.customVehicle()), QStringList{"Mine.json"});
    }

    // Real short writes: a child process whose files cannot grow past the limit, as on a full
    // disk. The lock file (a few dozen bytes) still fits.
    ASSERT_GT(before.size(), 250);
    const QString tooLarge = "Cannot write the complete preset: " + qt_error_string(EFBIG) + '\n';
    for (const rlim_t limit : {rlim_t(150), rlim_t(250)}) {
        SCOPED_TRACE(limit);
        const int result = testsupport::runWithFileSizeLimit(limit, [&] {
            const MutationResult created =
                library.saveAsCustom(PresetKind::Vehicle, "New", presettest::validVehicleDocument());
            const MutationResult replaced = library.saveVehicleSection(entry, false, {{"param_smooth", 0.5}});
            return created.issue.message.startsWith(tooLarge) && replaced.issue.message.startsWith(tooLarge) ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(readBytes(mine), before);
        EXPECT_EQ(entriesOf(folders.customVehicle()), QStringList{"Mine.json"});
    }

    // The factory mirror writes through the same staged write: the copy that failed is missing,
    // not short, and the next run writes it.
    {
        const platform::ScopedFileWriteFaults faults({0, 1, 0, ENOSPC});
        const FactoryMirrorResult mirrored = library.syncFactoryMirror();
        ASSERT_EQ(mirrored.failures.size(), 1);
        EXPECT_EQ(mirrored.failures.front().code, PresetIssueCode::IoError);
    }
    const FactoryMirrorResult repaired = library.syncFactoryMirror();
    EXPECT_EQ(repaired.written, 1);
    EXPECT_TRUE(repaired.failures.isEmpty());
}

// The lock file cannot be opened (here a folder stands at its path; a disk out of room for a new
// file or a folder the user may not write fail alike): the user reads what went wrong in the
// system's words, not that another program is writing, and nothing is saved.
TEST(PresetDiskTest, ALockFileThatCannotBeOpenedIsAnIoErrorInTheSystemsWords)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_TRUE(QDir().mkpath(folders.lockPath()));
    const QString expected = QStringLiteral("Cannot write the preset lock: %1. Free some disk space or check the user "
                                            "folder's permissions, then retry.\n")
                                 .arg(qt_error_string(EISDIR))
                             + folders.lockPath();
    const MutationResult saved = library.saveAsCustom(PresetKind::Eq, "New", presettest::validEqDocument());
    EXPECT_EQ(saved.issue.code, PresetIssueCode::IoError);
    EXPECT_EQ(saved.issue.message, expected);
    EXPECT_TRUE(QFileInfo(folders.lockPath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(folders.customEq() + "/New.json"));
    ASSERT_TRUE(QDir().rmdir(folders.lockPath()));
    EXPECT_TRUE(library.saveAsCustom(PresetKind::Eq, "New", presettest::validEqDocument()).issue.isOk());
}

// Staging folders as a killed writer leaves them: a day old, a partial file inside.
void plantDeadStagingFolders(const QString& folder, int count)
{
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const timespec times[2] = {{dayAgo.toSecsSinceEpoch(), 0}, {dayAgo.toSecsSinceEpoch(), 0}};
    for (int i = 0; i < count; ++i) {
        const QString staging = folder + QStringLiteral("/.preset-%1.tmp").arg(i, 6, 36, QLatin1Char('0'));
        writeBytes(staging + "/complete.tmp", "{\"partial");
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(staging).constData(), times, 0), 0);
    }
}

int customCount(const PresetListing& listing)
{
    return int(std::count_if(listing.entries.cbegin(), listing.entries.cend(),
                             [](const PresetEntry& entry) { return entry.origin == PresetOrigin::Custom; }));
}

TEST(PresetDiskTest, StagingFoldersOfDeadWritersNeitherHideTheLibraryNorStay)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    for (const char* name : {"One", "Two", "Three"})
        ASSERT_TRUE(library.saveAsCustom(PresetKind::Eq, name, presettest::validEqDocument()).issue.isOk());
    plantDeadStagingFolders(folders.customEq(), 600);

    {
        // While another program holds the lock nobody clears anything: its writer may be at work
        // in a folder made a moment ago. Yet the listing shows every custom preset: staging
        // folders do not count towards the folder's limit.
        presettest::LockHolder holder(folders.user());
        ASSERT_TRUE(holder.holds());
        writeBytes(folders.customEq() + "/.preset-live01.tmp/complete.tmp", "{");
        const PresetListing listing = library.listPresets(PresetKind::Eq);
        EXPECT_EQ(customCount(listing), 3);
        EXPECT_TRUE(listing.issues.isEmpty()) << presettest::issueMessages(listing.issues).join('\n').toStdString();
        EXPECT_EQ(stagingFolders(folders.customEq()).size(), 601);
        EXPECT_EQ(readBytes(folders.customEq() + "/.preset-live01.tmp/complete.tmp"), "{");
    }

    // With its holder gone, every staging folder is a dead writer's, the one made a moment ago
    // too: the next save clears them all, whatever lock file a killed writer left.
    writeBytes(folders.lockPath(), {});
    ASSERT_TRUE(library.saveAsCustom(PresetKind::Eq, "Four", presettest::validEqDocument()).issue.isOk());
    EXPECT_EQ(stagingFolders(folders.customEq()), QStringList());

    // So does a listing, once the lock is free.
    plantDeadStagingFolders(folders.customEq(), 600);
    writeBytes(folders.customEq() + "/.preset-live02.tmp/complete.tmp", "{");
    writeBytes(folders.lockPath(), {});
    EXPECT_EQ(customCount(library.listPresets(PresetKind::Eq)), 4);
    EXPECT_EQ(stagingFolders(folders.customEq()), QStringList());
}

} // namespace
