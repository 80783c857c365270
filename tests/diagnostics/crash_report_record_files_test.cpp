// The crash report store's file layer on a real temporary crash folder: reading and checking a
// record, its atomic rewrite, fallback conversion and quarantine, and what a kill or a full disk
// in the middle of a save leaves.

#include "crash_report_fixture.h"

#include "support/child_process.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace crashreporttest {
namespace {

using Load = CrashReportStore::LoadResult;
using Op = CrashReportStore::FileOperation;

// The tests put files into a fresh temporary folder, call the store's file-level methods on them
// and then compare the bytes, names and modes left on disk, so a wrong side effect shows even when
// the returned verdict is right. The store is made by the first store() call and kept, so a guard
// given to setFileGuard stays in force until it is replaced or cleared with an empty one. A guard
// that returns false refuses that operation, which imitates a failing file. Where a test needs a
// death or a size limit, a child process does the saving and the parent inspects the folder.
class CrashReportRecordFiles : public CrashFolderTest
{
protected:
    // Drops the parsed record and returns the verdict alone; tests that need the content call
    // loadReport themselves.
    Load load(const QString& id)
    {
        QJsonObject record;
        return store().loadReport(id, record);
    }
};

// The compact record padded with blanks to exactly size bytes.
QByteArray padded(const QJsonObject& record, qsizetype size)
{
    // Blanks after the closing brace are whitespace to a JSON parser, so two results differ in
    // size and not in meaning. The size must not be below the compact length, since padding cannot
    // shorten the text.
    QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

TEST_F(CrashReportRecordFiles, LoadReportJudgesSizeTypesFoldListAndName)
{
    struct Case
    {
        const char* what;
        std::function<QByteArray(const QString& id)> bytes;
        Load expected;
    };
    // Returns a builder instead of bytes because the ID is made later, once per case in the loop.
    // The inner lambda captures by value, as the value parameter is gone by the time it runs.
    const auto withMember = [](const char* key, const QJsonValue& value) {
        return [=](const QString& id) {
            QJsonObject record = makeRecord(id, 1);
            record.insert(QLatin1String(key), value);
            return QJsonDocument(record).toJson(QJsonDocument::Compact);
        };
    };
    const QString other = newId();
    // The first two rows pin the limit as inclusive: 524288 bytes load, and one more blank after
    // the same JSON makes the record invalid.
    const std::vector<Case> cases = {
        {"524288 bytes", [](const QString& id) { return padded(makeRecord(id, 1), 524288); }, Load::Loaded},
        {"524289 bytes", [](const QString& id) { return padded(makeRecord(id, 1), 524289); }, Load::Invalid},
        {"crashCount 0", withMember("crashCount", 0), Load::Invalid},
        {"crashCount 1.5", withMember("crashCount", 1.5), Load::Invalid},
        {"crashCount \"2\"", withMember("crashCount", QStringLiteral("2")), Load::Invalid},
        {"crashCount 2.0",
         [](const QString& id) {
             // The number is patched into the text because Qt writes a whole double without its
             // fraction, so 2.0 put into the object would come out as 2. The search text relies on
             // the compact form, with no blank after the colon, and on the default count of 1.
             QByteArray text = QJsonDocument(makeRecord(id, 1)).toJson(QJsonDocument::Compact);
             return text.replace("\"crashCount\":1", "\"crashCount\":2.0");
         },
         Load::Loaded},
        {"pendingFold naming itself", [&](const QString& id) { return withMember("pendingFold", QJsonArray{id})(id); },
         Load::Invalid},
        {"pendingFold twice", withMember("pendingFold", QJsonArray{other, other}), Load::Invalid},
        {"pendingFold a number", withMember("pendingFold", QJsonArray{other, 5}), Load::Invalid},
        {"pendingFold not an array", withMember("pendingFold", other), Load::Invalid},
        {"pendingFold beside submittedAt",
         [&](const QString& id) {
             // Both members are valid taken alone, so the verdict comes from their combination: a
             // submitted report may not still have reports to fold.
             QJsonObject record = makeRecord(id, 1);
             record.insert(QStringLiteral("pendingFold"), QJsonArray{other});
             record.insert(QStringLiteral("submittedAt"), timeText(kNow));
             return QJsonDocument(record).toJson(QJsonDocument::Compact);
         },
         Load::Invalid},
        {"a valid fold list", withMember("pendingFold", QJsonArray{other}), Load::Loaded},
        {"another report's ID inside", [&](const QString&) { return QJsonDocument(makeRecord(other, 1)).toJson(); },
         Load::Invalid},
        {"a bad retention start", withMember("retentionStartedAt", QStringLiteral("yesterday")), Load::Invalid},
        {"not JSON", [](const QString&) { return QByteArray("{\"reportId\":"); }, Load::Invalid},
    };
    for (const Case& c : cases) {
        // A new ID for each case keeps the file of one case from being judged in the next.
        const QString id = newId();
        writeFile(recordPath(id), c.bytes(id));
        EXPECT_EQ(load(id), c.expected) << c.what;
    }
}

TEST_F(CrashReportRecordFiles, LinksTheOwnRunAndTheGuardAreNeverRead)
{
    const QString linked = newId();
    const QString target = newId();
    // A valid record is moved away and a link takes its name. Following the link would find a
    // loadable record with the right ID, so Invalid can come only from the link itself.
    writeRecord(makeRecord(linked, 1));
    ASSERT_TRUE(QFile::rename(recordPath(linked), path(QStringLiteral("elsewhere.json"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere.json")), recordPath(linked)));
    EXPECT_EQ(load(linked), Load::Invalid);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), recordPath(target)));
    EXPECT_EQ(load(target), Load::Invalid) << "a dangling link is not a missing file";

    // The own run's record is valid too, yet loading, saving and removing it are all refused, and
    // the file must still be there afterwards.
    writeRecord(makeRecord(ownId_, 1));
    EXPECT_EQ(load(ownId_), Load::Invalid);
    EXPECT_FALSE(store().saveReport(ownId_, makeRecord(ownId_, 1)));
    EXPECT_FALSE(store().removeReportFiles(ownId_));
    EXPECT_TRUE(QFileInfo::exists(recordPath(ownId_)));

    EXPECT_EQ(load(newId()), Load::Missing);
    // No file has this name either, but the upper case ID gives Invalid and not Missing: the form
    // of an ID is judged even when there is nothing to read.
    EXPECT_EQ(load(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")), Load::Invalid);

    const QString guarded = newId();
    writeRecord(makeRecord(guarded, 1));
    // Refusing the read of a valid record gives Unreadable, a verdict separate from Invalid:
    // nothing is known about the content, so it must not be treated as damaged.
    store().setFileGuard([](Op op, const QString&) { return op != Op::Read; });
    EXPECT_EQ(load(guarded), Load::Unreadable);
}

TEST_F(CrashReportRecordFiles, SubmittedRecordChangesOnlyItsRejection)
{
    const QString id = newId();
    QJsonObject submitted = makeRecord(id, 2);
    submitted.insert(QStringLiteral("submittedAt"), timeText(kNow.addDays(-1)));
    writeRecord(submitted);

    // The new record is valid in itself; it is refused because it changes the capture time of a
    // report already submitted.
    QJsonObject moved = submitted;
    moved.insert(QStringLiteral("capturedAt"), timeText(kNow.addDays(-3)));
    EXPECT_FALSE(store().saveReport(id, moved));

    QJsonObject rejected = submitted;
    rejected.insert(QStringLiteral("uploadRejected"), true);
    rejected.insert(QStringLiteral("uploadRejectionReason"), 3);
    ASSERT_TRUE(store().saveReport(id, rejected));
    EXPECT_EQ(onDisk(id), rejected);
    // The second save changes a rejection that is already on disk, so the exception covers
    // replacing the reason from 3 to 4 as well as adding it.
    rejected.insert(QStringLiteral("uploadRejectionReason"), 4);
    EXPECT_TRUE(store().saveReport(id, rejected));
    EXPECT_EQ(onDisk(id), rejected);
    EXPECT_EQ(names(), QStringList{QStringLiteral("crash_%1.json").arg(id)}) << "no temporary file left";
}

TEST_F(CrashReportRecordFiles, SaveReplacesNothingThatChangedOrCannotBeUsed)
{
    const QString id = newId();
    writeRecord(makeRecord(id, 2));
    // The other writer's bytes form a valid record of the same report, so the save cannot be
    // refused because the file on disk is damaged, only because it is no longer what was read.
    const QByteArray changed = QJsonDocument(makeRecord(id, 5)).toJson(QJsonDocument::Compact);
    store().setFileGuard([&](Op op, const QString& filePath) {
        // The guard serves as a hook here: it runs just before the write is allowed, changes the
        // file and then returns true. The refusal therefore has to come from the store noticing
        // the change.
        if (op == Op::Write)
            writeFile(filePath, changed); // another writer, between the read and the commit
        return true;
    });
    EXPECT_FALSE(store().saveReport(id, makeRecord(id, 3)));
    EXPECT_EQ(readFile(recordPath(id)), changed);
    EXPECT_EQ(names(), QStringList{QStringLiteral("crash_%1.json").arg(id)}) << "the temporary file is gone";
    // Without clearing the guard, the hook would also rewrite the files of the saves below.
    store().setFileGuard({});

    const QString invalid = newId();
    // A save does not repair a damaged file by overwriting it; the damaged bytes stay as they
    // were.
    writeFile(recordPath(invalid), "not a record");
    EXPECT_FALSE(store().saveReport(invalid, makeRecord(invalid, 1)));
    EXPECT_EQ(readFile(recordPath(invalid)), "not a record");

    const QString unreadable = newId();
    writeRecord(makeRecord(unreadable, 1));
    const QByteArray before = readFile(recordPath(unreadable));
    store().setFileGuard([](Op op, const QString&) { return op != Op::Read; });
    EXPECT_FALSE(store().saveReport(unreadable, makeRecord(unreadable, 4)));
    EXPECT_EQ(readFile(recordPath(unreadable)), before);

    store().setFileGuard({});
    // The file on disk for this ID is valid by now and no guard is set, which leaves the count of
    // 0 as the one reason to refuse.
    QJsonObject broken = makeRecord(id, 1);
    broken.insert(QStringLiteral("crashCount"), 0);
    EXPECT_FALSE(store().saveReport(id, broken)) << "an invalid record is never written";
}

TEST_F(CrashReportRecordFiles, FallbackFilesBecomeRecordsOrGoAway)
{
    // Never written: removed, no record.
    const QString blank = newId();
    writeFile(fallbackPath(blank), QByteArray(65536, '\0'));
    // True means that the file has been dealt with, not that a record came of it. Here no record
    // exists and the result is still true.
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(blank)));
    EXPECT_FALSE(QFileInfo::exists(fallbackPath(blank)));
    EXPECT_FALSE(QFileInfo::exists(recordPath(blank)));

    // One byte too many: set aside without parsing.
    const QString large = newId();
    // The first 65536 bytes hold a fallback record that would convert, so the extra zero byte
    // alone sends the file to quarantine.
    writeFile(fallbackPath(large), fallbackFileBytes(large, 1718000000123) + QByteArray(1, '\0'));
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(large)));
    EXPECT_EQ(quarantined(), QStringList{crash::fallbackRecordFileName(large)});
    EXPECT_FALSE(QFileInfo::exists(recordPath(large)));

    // Alone: the recovered record.
    const QString alone = newId();
    writeFile(fallbackPath(alone), fallbackFileBytes(alone, 1718000000123));
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(alone)));
    EXPECT_FALSE(QFileInfo::exists(fallbackPath(alone)));
    QJsonObject recovered;
    ASSERT_EQ(store().loadReport(alone, recovered), Load::Loaded);
    // The field counts milliseconds since 1970 in UTC: 1718000000 seconds are 2024-06-10 06:13:20,
    // and the remaining 123 become the fraction.
    EXPECT_EQ(recovered.value(QStringLiteral("capturedAt")).toString(), "2024-06-10T06:13:20.123Z");

    // Beside a valid record: the record wins untouched.
    const QString beside = newId();
    // The count of 4 and the later capture time make this record differ from what the fallback
    // file would give, so a rewrite would show in the bytes.
    writeRecord(makeRecord(beside, 1, 4));
    const QByteArray record = readFile(recordPath(beside));
    writeFile(fallbackPath(beside), fallbackFileBytes(beside, 1718000000123));
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(beside)));
    EXPECT_FALSE(QFileInfo::exists(fallbackPath(beside)));
    EXPECT_EQ(readFile(recordPath(beside)), record);

    // Beside an invalid record: that one set aside, the parsed record in its place.
    const QString replaced = newId();
    writeFile(recordPath(replaced), "{torn");
    writeFile(fallbackPath(replaced), fallbackFileBytes(replaced, 1718000000123));
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(replaced)));
    EXPECT_TRUE(quarantined().contains(QStringLiteral("crash_%1.json").arg(replaced)));
    EXPECT_EQ(readFile(path(QStringLiteral("quarantine/crash_%1.json").arg(replaced))), "{torn");
    EXPECT_EQ(store().loadReport(replaced, recovered), Load::Loaded);
    EXPECT_FALSE(QFileInfo::exists(fallbackPath(replaced)));

    // A record of another report inside: set aside.
    const QString misnamed = newId();
    // The name carries one ID and the content another. Converting it would file a crash under the
    // wrong report.
    writeFile(fallbackPath(misnamed), fallbackFileBytes(newId(), 1718000000123));
    EXPECT_TRUE(store().convertFallbackFile(fallbackPath(misnamed)));
    EXPECT_TRUE(quarantined().contains(crash::fallbackRecordFileName(misnamed)));

    // Unreadable now: kept for the next refresh.
    const QString later = newId();
    writeFile(fallbackPath(later), fallbackFileBytes(later, 1718000000123));
    store().setFileGuard([](Op op, const QString&) { return op != Op::Read; });
    // False tells the caller that the file is still waiting. Removing or quarantining it after a
    // failed read would lose a crash that may be readable later.
    EXPECT_FALSE(store().convertFallbackFile(fallbackPath(later)));
    EXPECT_TRUE(QFileInfo::exists(fallbackPath(later)));
}

TEST_F(CrashReportRecordFiles, QuarantineReplacesItsNamesakeAndKeepsTheFiveNewest)
{
    writeFile(path(QStringLiteral("a")), "first");
    ASSERT_TRUE(store().quarantineFile(path(QStringLiteral("a"))));
    // The second file meets its namesake in the quarantine. The newer content wins, and the move
    // is reported again although the name is the same.
    writeFile(path(QStringLiteral("a")), "second");
    ASSERT_TRUE(store().quarantineFile(path(QStringLiteral("a"))));
    EXPECT_EQ(readFile(path(QStringLiteral("quarantine/a"))), "second");
    EXPECT_EQ(store().takeMessages(),
              (QStringList{QStringLiteral("Quarantined crash file a"), QStringLiteral("Quarantined crash file a")}));

    // Names in the opposite order of their age: the purge goes by modification time.
    const QStringList byAge = {QStringLiteral("g"), QStringLiteral("f"), QStringLiteral("e"), QStringLiteral("d"),
                               QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")};
    // Each name is one hour older than the one before it: g is dated kNow, b five hours earlier
    // and a six hours earlier. Of the seven, a and b are the oldest and have to go.
    for (qsizetype i = 0; i < byAge.size(); ++i) {
        const QString name = path(QStringLiteral("quarantine/") + byAge.at(i));
        writeFile(name, "x");
        // setFileTime needs an open file, and it comes after the content is written because
        // writing would set the modification time to the present.
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kNow.addSecs(-3600 * i), QFileDevice::FileModificationTime));
    }
    store().purgeQuarantine();
    EXPECT_FALSE(store().incomplete());
    EXPECT_EQ(quarantined(), (QStringList{"c", "d", "e", "f", "g"}));
}

int modeOf(const QString& path)
{
    // lstat looks at a link itself and not at its target. The mask keeps the set-ID and sticky
    // bits with the permissions, so comparing with 0700 rules those out too, and the -1 for a
    // missing file never equals an expected mode.
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// What the store writes is this user's alone: its crash folder (tightened when an earlier version
// made it 0755), the records it saves, also over a record that was 0644, and the quarantine.
TEST_F(CrashReportRecordFiles, TheStoreKeepsItsRecordsAndFoldersPrivate)
{
    const QByteArray native = QFile::encodeName(folder());
    // QTemporaryDir makes its folder private already, so it is opened up first to give the store
    // something to tighten.
    ASSERT_EQ(::chmod(native.constData(), 0755), 0);
    const QString id = newId();
    writeRecord(makeRecord(id, 1));
    ASSERT_EQ(::chmod(QFile::encodeName(recordPath(id)).constData(), 0644), 0);
    const QString converted = newId();
    // Captured one day before kNow because refresh also applies the 30 day limit; the 2024 time
    // used in other tests would count as expired.
    writeFile(fallbackPath(converted), fallbackFileBytes(converted, kNow.addDays(-1).toMSecsSinceEpoch()));
    // A torn record makes refresh create the quarantine folder, whose mode is checked below.
    writeFile(recordPath(newId()), "{torn");

    store().refresh(kNow);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path(QStringLiteral("quarantine"))), 0700);
    EXPECT_EQ(modeOf(recordPath(converted)), 0600);
    QJsonObject record = onDisk(id);
    record.insert(QStringLiteral("submittedAt"), timeText(kNow));
    ASSERT_TRUE(store().saveReport(id, record));
    EXPECT_EQ(modeOf(recordPath(id)), 0600);

    // Another user's crash folder is not used at all.
    reopen();
    // Giving the folder to another user needs root, so other users skip this part. The store was
    // dropped just before, because a store that has already listed reports keeps its list when a
    // refresh fails.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(native.constData(), 1234, 1234), 0);
        store().refresh(kNow);
        EXPECT_TRUE(store().incomplete());
        EXPECT_TRUE(store().entries().empty());
        ASSERT_EQ(::chown(native.constData(), 0, 0), 0);
    }
}

TEST_F(CrashReportRecordFiles, LinkInPlaceOfTheQuarantineStopsItAll)
{
    // The link leads to a real, writable folder, so a move that followed it would succeed. The
    // checks that the file stays and that the other folder is empty show that it was not followed.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), path(QStringLiteral("quarantine"))));
    writeFile(path(QStringLiteral("bad")), "x");
    EXPECT_FALSE(store().quarantineFile(path(QStringLiteral("bad"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("bad"))));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    store().purgeQuarantine();
    EXPECT_TRUE(store().incomplete());
}

TEST_F(CrashReportRecordFiles, FullDiskLeavesTheOldRecord)
{
    const QString id = newId();
    writeRecord(makeRecord(id, 1));
    const QByteArray before = readFile(recordPath(id));
    QJsonObject larger = makeRecord(id, 1);
    // The 2048 letters alone exceed the limit of 1024 bytes, while the old record is far below it,
    // so the write fails partway.
    larger.insert(QStringLiteral("details"), QString(2048, QLatin1Char('d')));
    // The save runs in a child, so its result comes back as a number; a failed expectation inside
    // the child would not reach this process.
    const int saved = testsupport::runWithFileSizeLimit(1024, [&] { return store().saveReport(id, larger) ? 1 : 0; });
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(readFile(recordPath(id)), before);
    EXPECT_EQ(names(), QStringList{QStringLiteral("crash_%1.json").arg(id)});
}

TEST_F(CrashReportRecordFiles, KilledSavesLeaveTheOldOrTheNewRecord)
{
    const QString id = newId();
    QJsonObject versions[2] = {makeRecord(id, 1, 1), makeRecord(id, 1, 2)};
    // 500 KiB of text makes a save long enough for a kill to land inside it, and 512000 letters
    // still fit below the record limit of 524288 bytes.
    for (QJsonObject& version : versions)
        version.insert(QStringLiteral("details"), QString(500 * 1024, QLatin1Char('v')));
    writeRecord(versions[0]);

    for (int round = 0; round < 8; ++round) {
        {
            testsupport::KillableChild child([&] {
                CrashReportStore saver(folder(), ownId_);
                // The index alternates between 0 and 1, so successive saves replace one version
                // with the other. The child then waits in pause() instead of finishing.
                for (int i = 0; i < 50; ++i)
                    saver.saveReport(id, versions[(round + i + 1) % 2]);
                ::pause();
            });
            ASSERT_TRUE(child.started());
            // A random wait of 0 to 39 ms spreads the kills over different points of a save,
            // including before the first one.
            std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(40)));
        }
        // A new store reads the folder as the next start would, with nothing remembered from
        // earlier rounds.
        CrashReportStore next(folder(), ownId_);
        QJsonObject record;
        ASSERT_EQ(next.loadReport(id, record), Load::Loaded) << "round " << round;
        EXPECT_TRUE(record == versions[0] || record == versions[1]);
    }

    // Whatever a kill left half-written bears the record's name and goes at the next refresh.
    store().refresh(kNow);
    EXPECT_EQ(names(), QStringList{QStringLiteral("crash_%1.json").arg(id)});
}

} // namespace
} // namespace crashreporttest
