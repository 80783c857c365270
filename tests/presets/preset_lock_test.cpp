// The library lock: one writer at a time across processes, refused at once and never waited
// for, taken over from a holder that died, and only where the user root itself keeps it.

#include "presets/preset_library.h"

#include "preset_library_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vantorel::presets;
using presettest::LockHolder;
using presettest::PresetFolders;

const QString kBusyText =
    QStringLiteral("Cannot update presets while another application is writing. Retry when it finishes.");
const QString kUnsafeLockText = QStringLiteral(
    "Cannot resolve an application-owned preset lock. Restore the user folder before retrying.");

PresetEntry findEntry(const PresetListing& listing, PresetOrigin origin)
{
    for (const PresetEntry& entry : listing.entries) {
        if (entry.origin == origin)
            return entry;
    }
    ADD_FAILURE() << "no entry of that origin";
    return {};
}

TEST(PresetLockTest, AnotherProcessHoldingTheLockRefusesEveryWriterAtOnceUntilItDies)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_EQ(library.syncFactoryMirror().written, 9);
    ASSERT_TRUE(library.saveAsCustom(PresetKind::Eq, "Mine", presettest::validEqDocument()).entry);
    ASSERT_TRUE(library.saveAsCustom(PresetKind::Vehicle, "Mine", presettest::validVehicleDocument()).entry);
    const PresetListing eq = library.listPresets(PresetKind::Eq);
    const PresetListing vehicle = library.listPresets(PresetKind::Vehicle);
    const PresetEntry customEq = findEntry(eq, PresetOrigin::Custom);
    const PresetEntry factoryEq = findEntry(eq, PresetOrigin::Factory);
    const PresetEntry customVehicle = findEntry(vehicle, PresetOrigin::Custom);
    // A stale copy, so the mirror would have work to do.
    QFile::remove(folders.factoryEq() + "/Detail.json");
    const QStringList before = presettest::librarySnapshot(folders.user());

    LockHolder holder(folders.user());
    ASSERT_TRUE(holder.holds());
    const QString busy = kBusyText + '\n' + folders.lockPath();
    const struct
    {
        const char* name;
        std::function<PresetIssue()> run;
    } writers[] = {
        {"saveAsCustom",
         [&] { return library.saveAsCustom(PresetKind::Eq, "New", presettest::validEqDocument()).issue; }},
        {"saveEditedCopy", [&] { return library.saveEditedCopy(factoryEq, {}).issue; }},
        {"saveVehiclePreset", [&] { return library.saveVehiclePreset(customVehicle, {{"class", "x"}}).issue; }},
        {"saveVehicleSection", [&] { return library.saveVehicleSection(customVehicle, false, {}).issue; }},
        {"deleteCustomPreset", [&] { return library.deleteCustomPreset(customEq).issue; }},
        {"syncFactoryMirror",
         [&] {
             const FactoryMirrorResult result = library.syncFactoryMirror();
             EXPECT_EQ(result.written, 0);
             EXPECT_EQ(result.failures.size(), 1);
             return result.failures.value(0);
         }},
    };
    for (const auto& writer : writers) {
        const PresetIssue issue = writer.run();
        EXPECT_EQ(issue.code, PresetIssueCode::Busy) << writer.name;
        EXPECT_EQ(issue.message, busy) << writer.name;
    }
    // The kind is checked before the lock is asked for.
    const MutationResult notVehicle = library.saveVehicleSection(customEq, false, {});
    EXPECT_EQ(notVehicle.issue.code, PresetIssueCode::InvalidContent);
    EXPECT_EQ(notVehicle.issue.message, "This is not a vehicle preset.\n" + customEq.identity);
    EXPECT_EQ(presettest::librarySnapshot(folders.user()), before);

    // Its lock file stays behind when the holder dies; the next writer takes it over.
    holder.kill();
    ASSERT_TRUE(QFileInfo::exists(folders.lockPath()));
    const MutationResult saved = library.saveAsCustom(PresetKind::Eq, "New", presettest::validEqDocument());
    EXPECT_TRUE(saved.issue.isOk()) << saved.issue.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folders.lockPath()));
}

// A start that finds every copy current neither waits on nor reports another process's lock.
TEST(PresetLockTest, AMirrorWithNothingToWriteLeavesTheLockAlone)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    ASSERT_EQ(library.syncFactoryMirror().written, 9);
    LockHolder holder(folders.user());
    ASSERT_TRUE(holder.holds());
    const FactoryMirrorResult current = library.syncFactoryMirror();
    EXPECT_EQ(current.written, 0);
    EXPECT_TRUE(current.failures.isEmpty());
}

TEST(PresetLockTest, TheLockIsHeldForOneOperationAndFreeAsSoonAsItReturns)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    PresetLibrary other = folders.makeLibrary();
    PresetIssue inside;
    library.setWriteSeamsForTesting({[&](PresetWriteStep step, const QString&) {
                                         if (step == PresetWriteStep::BeforeRename)
                                             other.acquireLibraryLock(inside);
                                     },
                                     {},
                                     {}});
    for (const char* name : {"First", "Second"}) {
        inside = {};
        const MutationResult saved = library.saveAsCustom(PresetKind::Eq, name, presettest::validEqDocument());
        EXPECT_TRUE(saved.issue.isOk()) << saved.issue.message.toStdString();
        EXPECT_EQ(inside.code, PresetIssueCode::Busy) << "a second writer got in during the write";
        EXPECT_FALSE(QFileInfo::exists(folders.lockPath())) << name;
    }
    PresetIssue issue;
    EXPECT_NE(other.acquireLibraryLock(issue), nullptr);
    EXPECT_TRUE(issue.isOk());
}

TEST(PresetLockTest, ALockFileThatIsALinkOrLeadsOutOfTheUserRootIsRefused)
{
    const struct
    {
        const char* name;
        std::function<QString(const PresetFolders&)> target; // of the link at the lock path
    } cases[] = {
        {"link inside the user root", [](const PresetFolders& f) { return f.user() + "/elsewhere.lock"; }},
        {"link out of the user root", [](const PresetFolders& f) { return f.root() + "/outside.lock"; }},
        {"dangling link", [](const PresetFolders& f) { return f.root() + "/missing/x.lock"; }},
    };
    for (const auto& c : cases) {
        PresetFolders folders;
        PresetLibrary library = folders.makeLibrary();
        const QString target = c.target(folders);
        if (!target.contains("missing"))
            presettest::writeBytes(target, "theirs");
        presettest::makeLink(target, folders.lockPath());

        PresetIssue issue;
        EXPECT_EQ(library.acquireLibraryLock(issue), nullptr) << c.name;
        EXPECT_EQ(issue.code, PresetIssueCode::UnsafePath) << c.name;
        EXPECT_EQ(issue.message, kUnsafeLockText + '\n' + folders.lockPath()) << c.name;
        const MutationResult saved = library.saveAsCustom(PresetKind::Eq, "New", presettest::validEqDocument());
        EXPECT_EQ(saved.issue.code, PresetIssueCode::UnsafePath) << c.name;
        EXPECT_TRUE(QFileInfo(folders.lockPath()).isSymLink()) << c.name;
        if (!target.contains("missing")) {
            EXPECT_EQ(presettest::readBytes(target), "theirs") << c.name;
        }
        EXPECT_FALSE(QFileInfo::exists(folders.customEq() + "/New.json")) << c.name;
    }
}

} // namespace
