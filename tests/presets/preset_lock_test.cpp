// The library lock: one writer at a time across processes, refused at once and never waited
// for, gone with a holder that died whatever it left behind, and only where the user root
// itself keeps it.

#include "presets/preset_library.h"

#include "preset_library_fixture.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace {

using namespace vantorel::presets;
using presettest::LockHolder;
using presettest::PresetFolders;

// The refusal names the file whose holder is writing, then the subject as every issue does.
QString busyMessage(const QString& lockPath)
{
    // The marker %1 stands twice in the text and one arg call fills both places, so the sentence
    // and the subject line below it name the same file.
    return QStringLiteral("Cannot update presets while another application is writing. Retry when it finishes. "
                          "A running program holds the lock file %1.\n%1")
        .arg(lockPath);
}

const QString kUnsafeLockText = QStringLiteral(
    "Cannot resolve an application-owned preset lock. Restore the user folder before retrying.");

// Takes the first entry of the origin, so a caller that needs one particular preset has to keep it
// the only one of its origin and kind. Without a match the failure is recorded and an empty entry
// goes back, which lets the test run on but not pass.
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
    // Nine is the whole fixture installation, five EQ and four vehicle presets. With the mirror
    // complete here, the copy removed below is the only one the later sync has to write.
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
    // Taken after the copy is removed, so the comparison at the end also shows that the refused
    // mirror did not put Detail.json back.
    const QStringList before = presettest::librarySnapshot(folders.user());

    LockHolder holder(folders.user());
    ASSERT_TRUE(holder.holds());
    const QString busy = busyMessage(folders.lockPath());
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
             // The mirror answers with a list of failures instead of one issue. value(0) gives a
             // default issue for an empty list, so a missing failure shows up as a wrong code in
             // the loop and not as an access out of range.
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
    // InvalidContent while the child still holds the lock proves the order of the two checks; the
    // other way round this call would also come back as Busy.
    EXPECT_EQ(notVehicle.issue.code, PresetIssueCode::InvalidContent);
    EXPECT_EQ(notVehicle.issue.message, "This is not a vehicle preset.\n" + customEq.identity);
    EXPECT_EQ(presettest::librarySnapshot(folders.user()), before);

    // Its lock file stays behind when the holder dies; the next writer takes it over.
    holder.kill();
    // Confirms that there is a leftover to take over. If the kill had removed the file, the save
    // below would pass without proving anything about a dead holder.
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
    // Both results are needed. Zero written alone would also fit a refused run, and only the empty
    // failure list tells the two apart.
    EXPECT_EQ(current.written, 0);
    EXPECT_TRUE(current.failures.isEmpty());
}

TEST(PresetLockTest, TheLockIsHeldForOneOperationAndFreeAsSoonAsItReturns)
{
    PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    PresetLibrary other = folders.makeLibrary();
    PresetIssue inside;
    // The first hook runs at the steps of a write, and the other two stay empty. At BeforeRename
    // the saving library is in the middle of its operation, so the attempt from the other one has
    // to leave Busy in inside.
    library.setWriteSeamsForTesting({[&](PresetWriteStep step, const QString&) {
                                         if (step == PresetWriteStep::BeforeRename)
                                             other.acquireLibraryLock(inside);
                                     },
                                     {},
                                     {}});
    for (const char* name : {"First", "Second"}) {
        // Cleared for each round; otherwise the Busy left by the first save would let the second
        // pass even if its hook did not run.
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
        // The lock is asked for directly and then through a save, so the refusal is shown to reach
        // a caller as the result of its own operation.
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

// What a writer killed, crashed or cut off by a power loss leaves in the lock file (nothing, or
// an older program's holder) is no holder: the next save and the next mirror go ahead.
TEST(PresetLockTest, ALockFileLeftBehindNeverLocksSavingOut)
{
    // Number of this test process, so it surely belongs to a living one. A lock that judged its
    // holder by that number alone would refuse here until the test ended.
    const QByteArray livingNumber = QByteArray::number(QCoreApplication::applicationPid());
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Subtracted from the present time: 0 keeps the file new and 2 dates it two days back, so
        // the outcome is shown not to depend on the age of an empty file.
        int ageDays;
    } cases[] = {
        {"empty, just left", {}, 0},
        {"empty, two days old", {}, 2},
        {"half a holder's number", "4", 0},
        {"a holder's number that a living process has now", livingNumber + "\nvantorel\nhost\n", 0},
    };
    for (const auto& c : cases) {
        PresetFolders folders;
        PresetLibrary library = folders.makeLibrary();
        presettest::writeBytes(folders.lockPath(), c.bytes);
        QFile lockFile(folders.lockPath());
        // A file time can only be set on an open file, and ReadWrite opens it without cutting off
        // the bytes just written.
        ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addDays(-c.ageDays),
                                         QFileDevice::FileModificationTime));
        lockFile.close();

        const FactoryMirrorResult mirrored = library.syncFactoryMirror();
        EXPECT_EQ(mirrored.written, 9) << c.name;
        EXPECT_TRUE(mirrored.failures.isEmpty()) << c.name;
        presettest::writeBytes(folders.lockPath(), c.bytes); // left again, by a killed save
        const MutationResult saved = library.saveAsCustom(PresetKind::Eq, "Auto", presettest::validEqDocument());
        EXPECT_TRUE(saved.issue.isOk()) << c.name << ": " << saved.issue.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folders.lockPath())) << c.name;
    }
}

// Saves the library's one custom preset of the kind anew, with marker as its class (vehicle) or
// label (EQ): what an automatic preset save does.
MutationResult saveCustomPreset(PresetLibrary& library, PresetKind kind, const QString& marker)
{
    // Lists again before the save to get an entry with the present digest. An older entry would be
    // refused as Changed once another writer has saved.
    const PresetEntry custom = findEntry(library.listPresets(kind), PresetOrigin::Custom);
    return library.saveVehiclePreset(custom, {{kind == PresetKind::Eq ? "label" : "class", marker}});
}

// Another copy of the program saving in a loop is killed, at every step of a write and then at
// random moments: each time the save here succeeds at once, and takes every staging folder the
// killed writers left in its folder along.
TEST(PresetLockTest, KilledWritersNeverLockTheNextSaveOutNorLeaveTheirStagingBehindIt)
{
    const struct
    {
        PresetKind kind;
        const char* key;
        QJsonObject document;
    } kinds[] = {
        {PresetKind::Vehicle, "class", presettest::validVehicleDocument()},
        {PresetKind::Eq, "label", presettest::validEqDocument()},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.key);
        PresetFolders folders;
        PresetLibrary library = folders.makeLibrary();
        // findEntry takes the first custom entry, so this has to stay the only custom preset of
        // its kind.
        ASSERT_TRUE(library.saveAsCustom(kind.kind, "Mine", kind.document).issue.isOk());
        const QString folder = kind.kind == PresetKind::Eq ? folders.customEq() : folders.customVehicle();
        const QString saved = folder + "/Mine.json";

        // Runs saves in a child until it is killed; stopAt, when set, holds the first save there.
        // Answers whether the child got as far as it says.
        const auto killWriter = [&](std::optional<PresetWriteStep> stopAt, std::chrono::microseconds delay) {
            int ready[2];
            if (::pipe(ready) != 0)
                return false;
            testsupport::KillableChild writer([&] {
                ::close(ready[0]);
                library.setWriteSeamsForTesting({[&](PresetWriteStep step, const QString&) {
                                                     if (stopAt && step == *stopAt) {
                                                         (void)!::write(ready[1], "x", 1);
                                                         // pause returns after a handled signal, so the loop
                                                         // keeps the child at this step, with its lock and
                                                         // staging in place, until it is killed.
                                                         for (;;)
                                                             ::pause();
                                                     }
                                                 },
                                                 {},
                                                 {}});
                for (int n = 0;; ++n) {
                    saveCustomPreset(library, kind.kind, QStringLiteral("Child %1").arg(n));
                    // Sent once, after the first full save. The parent closes its end after
                    // reading one byte, and a later write to the pipe could end the child by
                    // SIGPIPE before the kill does.
                    if (n == 0)
                        (void)!::write(ready[1], "x", 1);
                }
            });
            ::close(ready[1]);
            char byte = 0;
            // With the parent's own write end closed, read returns 0 when the child ends without
            // having written. That gives false instead of waiting forever.
            const bool reached = ::read(ready[0], &byte, 1) == 1;
            ::close(ready[0]);
            std::this_thread::sleep_for(delay);
            writer.kill();
            return reached;
        };
        int kills = 0;
        int leftStaging = 0;
        qsizetype leftAfterTheLastSave = 0;
        qsizetype mostLeftAfterASave = 0;
        const auto saveHere = [&] {
            // Only a rise over the number left by the previous save counts for the latest kill:
            // with 0 left then and 1 now, the count goes up by one.
            leftStaging += presettest::stagingFolders(folder).size() > leftAfterTheLastSave ? 1 : 0;
            // kills goes up before this runs, so the first marker is "Here 1" and no marker
            // repeats. Content from an earlier save or from a child cannot pass for this one.
            const QString marker = QStringLiteral("Here %1").arg(kills);
            const MutationResult result = saveCustomPreset(library, kind.kind, marker);
            // A failed assertion here leaves only this lambda, not the test, so the loops below go
            // on to the next kill.
            ASSERT_TRUE(result.issue.isOk()) << result.issue.message.toStdString();
            EXPECT_EQ(QJsonDocument::fromJson(presettest::readBytes(saved))[kind.key], marker);
            const QStringList left = presettest::stagingFolders(folder);
            leftAfterTheLastSave = left.size();
            mostLeftAfterASave = std::max(mostLeftAfterASave, left.size());
            EXPECT_EQ(left, QStringList()) << "left after the save";
        };

        const PresetWriteStep steps[] = {
            PresetWriteStep::Staged,       PresetWriteStep::BeforeOpen, PresetWriteStep::Opened,
            PresetWriteStep::BeforeWrite,  PresetWriteStep::Written,    PresetWriteStep::BeforeCommit,
            PresetWriteStep::Committed,    PresetWriteStep::BeforeRename,
        };
        for (PresetWriteStep step : steps) {
            SCOPED_TRACE(static_cast<int>(step));
            ASSERT_TRUE(killWriter(step, {}));
            ++kills;
            ASSERT_TRUE(QFileInfo::exists(folders.lockPath())) << "killed while it held the lock";
            ASSERT_FALSE(presettest::stagingFolders(folder).isEmpty()) << "killed while it staged";
            saveHere();
        }

        // The fixed seed draws the same delays for both kinds, from 0 to 10000 microseconds, but
        // where a kill falls still depends on how the child is scheduled.
        std::mt19937 random(97);
        std::uniform_int_distribution<int> delayUs(0, 10000);
        int leftLockFile = 0;
        for (int i = 0; i < 24; ++i) {
            SCOPED_TRACE(kills);
            ASSERT_TRUE(killWriter(std::nullopt, std::chrono::microseconds(delayUs(random))))
                << "the writer ended before its first save";
            ++kills;
            // Counted and not asserted: a random kill can fall between two saves, when the lock
            // file is rightly gone.
            leftLockFile += QFileInfo::exists(folders.lockPath()) ? 1 : 0;
            saveHere();
            EXPECT_FALSE(QFileInfo::exists(folders.lockPath()));
        }
        const std::string prefix = kind.key == std::string_view("label") ? "eq" : "vehicle";
        RecordProperty(prefix + "Kills", kills);
        // The step kills were asserted to leave the lock file, so their eight are added to the
        // random ones. With 24 random kills the value lies between 8 and 32.
        RecordProperty(prefix + "KillsThatLeftTheLockFile", leftLockFile + int(std::size(steps)));
        RecordProperty(prefix + "KillsThatLeftAStagingFolder", leftStaging);
        RecordProperty(prefix + "MostStagingFoldersLeftAfterASave", int(mostLeftAfterASave));
    }
}

} // namespace
