// The crash report store's refresh on a real temporary crash folder: what the listing takes,
// retention and expiry, the cap of 10, removal of linked reports, folding, the entry states, an
// interrupted fold finished by the next start, and the records real crashes leave.

#include "crash_report_fixture.h"

#include "support/child_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <limits>
#include <utility>

namespace crashreporttest {
namespace {

using Op = CrashReportStore::FileOperation;
using State = CrashReportStore::EntryState;

// The tests write records dated back from kNow, run refresh and compare the entries, the files on
// disk and the store's flags with each other. Time is passed in, so ages are exact whatever the
// real clock says. In the lists from writeWaiting, index 0 is the oldest report and the last is
// the survivor that takes in those between. A guard that refuses some operations stops a refresh
// partway; clearing it and refreshing again shows whether the work can be picked up where it
// stood.
class CrashReportStoreTest : public CrashFolderTest
{
};

TEST_F(CrashReportStoreTest, NoFolderLeavesTheListAsItWas)
{
    const std::vector<QString> ids = writeWaiting(1);
    store().refresh(kNow);
    ASSERT_EQ(entryIds(), QStringList{ids[0]});
    // The folder vanishes after a good refresh. The list must not be emptied, as nothing shows
    // that the reports were removed one by one; incomplete() tells that it may be out of date.
    ASSERT_TRUE(dir_.remove());
    store().refresh(kNow);
    EXPECT_TRUE(store().incomplete());
    EXPECT_EQ(entryIds(), QStringList{ids[0]});

    // A store without a folder path has no earlier list to keep, so it stays empty and reports the
    // refresh as incomplete.
    CrashReportStore unavailable(QString(), ownId_);
    unavailable.refresh(kNow);
    EXPECT_TRUE(unavailable.incomplete());
    EXPECT_TRUE(unavailable.entries().isEmpty());
}

TEST_F(CrashReportStoreTest, ListingTakesOnlyFilesOfEarlierRuns)
{
    const QString other = newId();
    writeRecord(makeRecord(other, 1));
    // These names differ from a usable one in a single respect or have nothing to do with it: the
    // own run's ID, an upper case ID, or a suffix of five or seven characters instead of six.
    const QStringList untouched = {
        QStringLiteral("crash_%1.json").arg(ownId_),
        crash::fallbackRecordFileName(ownId_),
        QStringLiteral("crash_%1.json.abc123").arg(ownId_),
        QStringLiteral("crash_0F8FAD5B-D9CB-469F-A165-70867728950E.json"),
        QStringLiteral("crash_%1.json.abc12").arg(other),
        QStringLiteral("crash_%1.json.abc1234").arg(other),
        QStringLiteral("notes.txt"),
    };
    writeRecord(makeRecord(ownId_, 1));
    // Starts at 1 because index 0 is the own run's record, just written with valid content. Its ID
    // and not its content must keep it off the list.
    for (qsizetype i = 1; i < untouched.size(); ++i)
        writeFile(path(untouched.at(i)), "x");
    // Six letters or digits after the record's name mark the leftover of an interrupted save. It
    // is removed, while the own run's file of the same form stays because that run may still be
    // saving.
    writeFile(path(QStringLiteral("crash_%1.json.Zz9aB0").arg(other)), "half a record");
    const QString folderId = newId();
    // A folder and a link bear well-formed record names. The link even leads to a valid record
    // with the matching ID, so its being a link is what excludes it.
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("crash_%1.json").arg(folderId)));
    const QString linkId = newId();
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("r.json")), QJsonDocument(makeRecord(linkId, 1)).toJson());
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("r.json")), recordPath(linkId)));

    store().refresh(kNow);
    EXPECT_EQ(entryIds(), QStringList{other});
    QStringList expected = untouched;
    expected << QStringLiteral("crash_%1.json").arg(other) << QStringLiteral("crash_%1.json").arg(folderId)
             << QStringLiteral("crash_%1.json").arg(linkId);
    expected.sort();
    EXPECT_EQ(names(), expected) << "only the leftover with six characters is removed";
    // What cannot be used is not always set aside: the folder and the link stay where they are.
    EXPECT_TRUE(quarantined().isEmpty());
}

TEST_F(CrashReportStoreTest, RetentionStartsNoLaterThanTheFirstSight)
{
    const QString ahead = newId();
    const QString past = newId();
    // A negative age puts the capture two days after kNow, as when the clock was wrong at the time
    // of the crash.
    writeRecord(makeRecord(ahead, -2));
    writeRecord(makeRecord(past, 3));
    const QByteArray pastBytes = readFile(recordPath(past));
    store().refresh(kNow);
    // Retention starts at the refresh itself because the capture time is still ahead. Counting
    // from the capture time would keep the report two days longer.
    EXPECT_EQ(onDisk(ahead).value(QStringLiteral("retentionStartedAt")).toString(), "2026-03-01T12:00:00.000Z");
    EXPECT_EQ(entry(ahead)->record, onDisk(ahead));
    // A capture time in the past already serves as the start, so the file is not rewritten at all.
    EXPECT_EQ(readFile(recordPath(past)), pastBytes);
}

TEST_F(CrashReportStoreTest, ThirtyDayRule)
{
    const QString id = newId();
    // The capture time lies 100 days back, which alone would mean expired. The cases that expect
    // false therefore show that the added time takes precedence over it.
    const auto with = [&](const char* key, const QDateTime& time) {
        QJsonObject record = makeRecord(id, 100);
        record.insert(QLatin1String(key), timeText(time));
        return record;
    };
    struct Case
    {
        const char* what;
        QJsonObject record;
        bool expired;
    };
    // The limit is inclusive: exactly 30 days is expired, one second less is not. A future time is
    // treated by its kind: a submission ahead of now expires at once, a capture ahead of now does
    // not, and a record with no time is kept.
    const std::vector<Case> cases = {
        {"start exactly 30 days back", with("retentionStartedAt", kNow.addDays(-30)), true},
        {"a second later", with("retentionStartedAt", kNow.addDays(-30).addSecs(1)), false},
        {"captured 30 days back", makeRecord(id, 30), true},
        {"captured 29 days back", makeRecord(id, 29), false},
        {"submitted after now", with("submittedAt", kNow.addSecs(1)), true},
        {"submitted 29 days back", with("submittedAt", kNow.addDays(-29)), false},
        {"submitted 30 days back", with("submittedAt", kNow.addDays(-30)), true},
        {"captured in the future", makeRecord(id, -40), false},
        {"no time at all", QJsonObject{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isCrashReportExpired(c.record, kNow), c.expired) << c.what;
}

TEST_F(CrashReportStoreTest, FailedRetentionWriteHoldsAndExpiresFromTheStartInMemory)
{
    const QString ahead = newId();
    writeRecord(makeRecord(ahead, -10)); // captured ten days ahead of the clock
    const QByteArray bytes = readFile(recordPath(ahead));
    // Only writes are refused, so the removal at the second refresh can still go through.
    store().setFileGuard([](Op op, const QString&) { return op != Op::Write; });
    store().refresh(kNow);
    EXPECT_TRUE(store().incomplete());
    // The start of retention could not be saved and exists in memory alone, so the report is held
    // and not offered as ready.
    EXPECT_EQ(entry(ahead)->state, State::Held);
    EXPECT_EQ(readFile(recordPath(ahead)), bytes);

    // 30 days after the first sight, though only 20 after the capture time on file.
    store().refresh(kNow.addDays(30));
    // The report is first seen on 1 March, claims capture on 11 March and is removed on 31 March.
    // This needs the same store throughout, since a reopened one would have lost the start.
    EXPECT_FALSE(QFileInfo::exists(recordPath(ahead)));
    EXPECT_TRUE(store().entries().isEmpty());
    EXPECT_EQ(store().takeMessages(), QStringList{QStringLiteral("Removed crash report %1").arg(ahead)});
}

TEST_F(CrashReportStoreTest, CapRemovesTheOldestSubmittedFirst)
{
    // Three submitted, seven rejected (neither is folded), two waiting: twelve after folding.
    QStringList submitted;
    for (int i = 0; i < 12; ++i) {
        const QString id = newId();
        QJsonObject record = makeRecord(id, 20 - i);
        // Indexes 0, 4 and 8 are submitted, captured 20, 16 and 12 days back. Of the rest, the
        // seven below 10 are rejected, and 10 and 11 wait.
        if (i % 4 == 0) {
            record.insert(QStringLiteral("submittedAt"), timeText(kNow.addDays(-1)));
            submitted.append(id);
        } else if (i < 10) {
            record.insert(QStringLiteral("uploadRejected"), true);
        }
        writeRecord(record);
    }
    store().refresh(kNow);
    EXPECT_EQ(store().entries().size(), 10);
    // Two of twelve must go. The rejected reports from 19, 18 and 17 days back are older than the
    // second submitted one from 16 days back, yet they stay, because submitted reports go first.
    EXPECT_FALSE(QFileInfo::exists(recordPath(submitted[0])));
    EXPECT_FALSE(QFileInfo::exists(recordPath(submitted[1])));
    EXPECT_NE(entry(submitted[2]), nullptr);
    EXPECT_EQ(names().size(), 10);
}

TEST_F(CrashReportStoreTest, RemovingAnyReportOfAFoldRemovesTheWholeFold)
{
    for (const bool bySurvivor : {true, false}) {
        // A new store carries no guard and no list over from the previous round.
        reopen();
        const std::vector<QString> ids = writeWaiting(4);
        // The fold is written but its reports cannot go yet.
        store().setFileGuard([](Op op, const QString&) { return op != Op::Remove; });
        store().refresh(kNow);
        // With four waiting, the newest lists the two between it and the oldest; the oldest is not
        // part of the fold.
        ASSERT_EQ(onDisk(ids[3]).value(QStringLiteral("pendingFold")).toArray().size(), 2);
        store().setFileGuard({});
        // Naming a folded report must have the same effect as naming the survivor. Were only one
        // file removed, the rest of the same fold would remain in the folder.
        ASSERT_TRUE(store().removeReport(bySurvivor ? ids[3] : ids[1]));
        EXPECT_EQ(entryIds(), QStringList{ids[0]});
        EXPECT_EQ(names(), QStringList{QStringLiteral("crash_%1.json").arg(ids[0])});
        // Empties the folder, so that the next round again has exactly four waiting reports.
        ASSERT_TRUE(store().removeReport(ids[0]));
    }
}

TEST_F(CrashReportStoreTest, FoldKeepsTheOldestAndTheNewest)
{
    {
        // Two reports are already the oldest and the newest, with nothing between them, so they
        // stay separate and the fold counts as settled.
        const std::vector<QString> two = writeWaiting(2);
        store().refresh(kNow);
        EXPECT_TRUE(store().foldSettled());
        EXPECT_FALSE(store().incomplete());
        EXPECT_EQ(entryIds(), (QStringList{two[0], two[1]}));
        EXPECT_EQ(entry(two[1])->state, State::Ready);
        EXPECT_TRUE(store().removeReport(two[0]) && store().removeReport(two[1]));
    }
    reopen();
    const std::vector<QString> abc = writeWaiting(3);
    store().refresh(kNow);
    EXPECT_EQ(entryIds(), (QStringList{abc[0], abc[2]}));
    const QJsonObject c = onDisk(abc[2]);
    // The survivor's own 1 plus the 1 of the folded report. The pendingFold list is gone because
    // it lasts only until the listed files are removed.
    EXPECT_EQ(c.value(QStringLiteral("crashCount")).toInteger(), 2);
    EXPECT_FALSE(c.contains(QStringLiteral("pendingFold")));
    EXPECT_FALSE(QFileInfo::exists(recordPath(abc[1])));
    EXPECT_EQ(entry(abc[0])->state, State::Ready);
    EXPECT_EQ(entry(abc[2])->state, State::Ready);
    EXPECT_FALSE(store().incomplete());
}

TEST_F(CrashReportStoreTest, FoldOfFiveListsTheMiddleInOrder)
{
    const std::vector<QString> ids = writeWaiting(5);
    store().setFileGuard([](Op op, const QString&) { return op != Op::Remove; });
    store().refresh(kNow);
    const QJsonObject e = onDisk(ids[4]);
    // The survivor's 1 plus three folded reports of 1 each. The count and the list are already on
    // disk while the reports themselves cannot be removed yet.
    EXPECT_EQ(e.value(QStringLiteral("crashCount")).toInteger(), 4);
    EXPECT_EQ(e.value(QStringLiteral("pendingFold")).toArray(), (QJsonArray{ids[1], ids[2], ids[3]}));
    EXPECT_TRUE(store().incomplete());
    // Until the fold is finished even the oldest report is held, although it is not folded itself.
    for (const QString& id : ids)
        EXPECT_EQ(entry(id)->state, State::Held);

    store().setFileGuard({});
    store().refresh(kNow);
    EXPECT_EQ(entryIds(), (QStringList{ids[0], ids[4]}));
    EXPECT_FALSE(onDisk(ids[4]).contains(QStringLiteral("pendingFold")));
    EXPECT_FALSE(store().incomplete());
}

TEST_F(CrashReportStoreTest, OnlyWaitingReportsAreFolded)
{
    std::vector<QString> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(newId());
    // Pairs of index and age in days. The waiting reports are 0, 4, 5 and 6, and the others have
    // capture times that put them before or among these.
    for (const auto& [i, daysAgo] : {std::pair{0, 10.0}, {4, 6.0}, {5, 5.0}, {6, 4.0}})
        writeRecord(makeRecord(ids[size_t(i)], daysAgo));
    QJsonObject rejected = makeRecord(ids[1], 9.5);
    rejected.insert(QStringLiteral("uploadRejected"), true);
    writeRecord(rejected);
    QJsonObject submitted = makeRecord(ids[2], 9.4);
    submitted.insert(QStringLiteral("submittedAt"), timeText(kNow.addDays(-1)));
    writeRecord(submitted);
    writeRecord(makeRecord(ids[3], 43)); // expired, and its removal fails
    const QString expiredPath = recordPath(ids[3]);
    // Refuses the removal of the expired report alone, so the fold can still remove its own files.
    store().setFileGuard([&](Op op, const QString& filePath) { return !(op == Op::Remove && filePath == expiredPath); });
    store().refresh(kNow);

    // Waiting: 0, 4, 5 and 6; the middle two are folded into 6.
    EXPECT_EQ(entryIds(), (QStringList{ids[3], ids[0], ids[1], ids[2], ids[6]}));
    EXPECT_EQ(onDisk(ids[6]).value(QStringLiteral("crashCount")).toInteger(), 3);
    // The expired report stays listed but does not count as waiting. If it did, it would be the
    // oldest, and report 0 would have been folded too.
    EXPECT_EQ(entry(ids[3])->state, State::Held);
    EXPECT_EQ(entry(ids[2])->state, State::Ready);
    EXPECT_EQ(onDisk(ids[1]), rejected);
    EXPECT_EQ(onDisk(ids[2]), submitted);
    EXPECT_TRUE(store().incomplete());
}

// The fold could never be written, so it must not hold every waiting report back on each refresh.
TEST_F(CrashReportStoreTest, ASurvivorWithNoRoomForTheFoldLeavesTheReportsSeparate)
{
    const std::vector<QString> ids = writeWaiting(3);
    QJsonObject newest = makeRecord(ids[2], 1);
    const qsizetype size = QJsonDocument(newest).toJson(QJsonDocument::Compact).size();
    // The new text replaces the 14 characters of the old one, so the file comes to size - 14 +
    // (limit - 8 - size + 14), which is 8 bytes below the limit. Raising the count from 1 to 2
    // takes no room, but a pendingFold member with a 36 character ID cannot fit.
    newest.insert(QStringLiteral("details"),
                  QString(CrashReportStore::kMaxRecordBytes - 8 - size + QStringLiteral("std::terminate").size(), QLatin1Char('x')));
    writeRecord(newest);
    ASSERT_EQ(readFile(recordPath(ids[2])).size(), CrashReportStore::kMaxRecordBytes - 8);
    QList<QByteArray> before;
    for (const QString& id : ids)
        before.append(readFile(recordPath(id)));

    store().refresh(kNow);
    // Leaving the reports apart is a final decision and not a failure, so the fold counts as
    // settled and all three are ready.
    EXPECT_TRUE(store().foldSettled());
    EXPECT_FALSE(store().incomplete());
    EXPECT_EQ(entryIds(), (QStringList{ids[0], ids[1], ids[2]}));
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(readFile(recordPath(ids[size_t(i)])), before.at(i));
        EXPECT_EQ(entry(ids[size_t(i)])->state, State::Ready);
    }
}

TEST_F(CrashReportStoreTest, OverflowingCountWritesNothing)
{
    const std::vector<QString> ids = writeWaiting(3);
    // The middle report has the largest 64-bit count, so adding the survivor's 1 cannot be
    // represented.
    writeRecord(makeRecord(ids[1], 2, std::numeric_limits<qint64>::max()));
    QStringList before;
    for (const QString& id : ids)
        before.append(QString::fromUtf8(readFile(recordPath(id))));
    store().refresh(kNow);
    // Unlike a survivor without room, this leaves the fold unsettled: nothing is written, and the
    // three reports are held instead of being offered with a wrong count.
    EXPECT_TRUE(store().incomplete());
    EXPECT_FALSE(store().foldSettled());
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromUtf8(readFile(recordPath(ids[size_t(i)]))), before.at(i));
    for (const QString& id : ids)
        EXPECT_EQ(entry(id)->state, State::Held);
}

TEST_F(CrashReportStoreTest, ConflictingClaimsAreQuarantined)
{
    const QString shared = newId();
    writeRecord(makeRecord(shared, 5));
    const QString first = newId();
    const QString second = newId();
    const QString greedy = newId();
    // Two survivors claim the same report, and a third claims the own run's. No claim can be
    // preferred to the other, so both are set aside.
    for (const auto& [id, claim] : {std::pair{first, shared}, std::pair{second, shared}, std::pair{greedy, ownId_}}) {
        QJsonObject survivor = makeRecord(id, 1, 2);
        survivor.insert(QStringLiteral("pendingFold"), QJsonArray{claim});
        writeRecord(survivor);
    }
    store().refresh(kNow);
    // The claimed report is still listed as a report of its own, since no valid survivor accounts
    // for it.
    EXPECT_EQ(entryIds(), QStringList{shared});
    QStringList expected = {QStringLiteral("crash_%1.json").arg(first), QStringLiteral("crash_%1.json").arg(second),
                            QStringLiteral("crash_%1.json").arg(greedy)};
    expected.sort();
    EXPECT_EQ(quarantined(), expected);
    EXPECT_TRUE(QFileInfo::exists(recordPath(shared)));
}

TEST_F(CrashReportStoreTest, StatesBeforeTheFoldSettlesAndBesideAFallback)
{
    const std::vector<QString> ids = writeWaiting(3);
    writeFile(fallbackPath(ids[0]), fallbackFileBytes(ids[0], 1718000000123));
    const QString fallback = fallbackPath(ids[0]);
    // The fallback cannot go, and neither can the survivor be written.
    store().setFileGuard([&](Op op, const QString& filePath) {
        // Any write is refused, but only one removal, that of the fallback file. This gives two
        // separate failures in one refresh.
        return !(op == Op::Remove && filePath == fallback) && op != Op::Write;
    });
    store().refresh(kNow);
    // The record is valid, but the fallback file beside it could not be removed, so the report is
    // shown as damaged and blocked. The other two are merely held, as their fold could not be
    // written.
    EXPECT_EQ(entry(ids[0])->state, State::Damaged);
    EXPECT_TRUE(entry(ids[0])->blocked);
    EXPECT_EQ(entry(ids[1])->state, State::Held);
    EXPECT_EQ(entry(ids[2])->state, State::Held);
    EXPECT_TRUE(store().incomplete());

    store().setFileGuard({});
    store().refresh(kNow);
    EXPECT_FALSE(QFileInfo::exists(fallback));
    EXPECT_EQ(entry(ids[0])->state, State::Ready);
    EXPECT_FALSE(store().incomplete());
}

TEST_F(CrashReportStoreTest, FoldInterruptedAfterTheSurvivorIsFinishedByTheNextStart)
{
    const std::vector<QString> ids = writeWaiting(4);
    // A child without a size limit: it dies where the program could, the parent is the next start.
    const int exitCode = testsupport::runWithFileSizeLimit(RLIM_INFINITY, [&] {
        CrashReportStore dying(folder(), ownId_);
        dying.setFileGuard([&](Op op, const QString&) {
            // Asks the disk instead of counting calls, so the child dies at the first removal
            // after the survivor has been saved with its list.
            if (op == Op::Remove && onDisk(ids[3]).contains(QStringLiteral("pendingFold")))
                ::_exit(7);
            return true;
        });
        dying.refresh(kNow);
        return 0;
    });
    // The 7 proves that the trap was reached; a refresh that ran to its end would have returned 0.
    ASSERT_EQ(exitCode, 7);
    ASSERT_EQ(onDisk(ids[3]).value(QStringLiteral("pendingFold")).toArray(), (QJsonArray{ids[1], ids[2]}));
    ASSERT_TRUE(QFileInfo::exists(recordPath(ids[1])));

    store().refresh(kNow);
    EXPECT_EQ(entryIds(), (QStringList{ids[0], ids[3]}));
    // 3 is the count that the dead child had already saved: 1 plus two folded reports. Finishing
    // the fold must remove the files without adding them again, which would give 5.
    EXPECT_EQ(onDisk(ids[3]).value(QStringLiteral("crashCount")).toInteger(), 3);
    EXPECT_FALSE(onDisk(ids[3]).contains(QStringLiteral("pendingFold")));
    EXPECT_EQ(names().size(), 2);
    EXPECT_FALSE(store().incomplete());
}

TEST_F(CrashReportStoreTest, FourRealCrashesLeaveTwoReports)
{
    for (int i = 0; i < 4; ++i) {
        QProcess crasher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The crasher inherits the whole environment, with the crash folder pointed at the
        // temporary one so that its files land where the store looks.
        environment.insert(QStringLiteral("VANTOREL_CRASH_DIR"), folder());
        crasher.setProcessEnvironment(environment);
        crasher.start(QStringLiteral(VANTOREL_CRASHER), {QStringLiteral("throw")});
        ASSERT_TRUE(crasher.waitForFinished(60000));
        // An ordinary exit would mean that no crash took place, and the counts below would prove
        // nothing.
        ASSERT_EQ(crasher.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(QDir(folder()).entryList({QStringLiteral("crash_fallback_*.bin")}, QDir::Files).size(), 4);

    // These crashes carry the real time, so the fixed kNow would give them wrong ages.
    store().refresh(QDateTime::currentDateTimeUtc());
    ASSERT_EQ(store().entries().size(), 2);
    const QString newest = store().entries().last().id;
    // Of four crashes the oldest stays apart; the newest counts itself and the two between.
    EXPECT_EQ(onDisk(newest).value(QStringLiteral("crashCount")).toInteger(), 3);
    // Crash capture's dump folder aside, the two records alone.
    QStringList records = {QStringLiteral("crash_%1.json").arg(store().entries().first().id),
                           QStringLiteral("crash_%1.json").arg(newest)};
    records.sort();
    // Joined into one string, the names can be printed by the test framework when they differ.
    // Folders are left out, but any leftover file, hidden ones included, would show.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(u' ').toStdString(),
              records.join(u' ').toStdString());
    EXPECT_TRUE(quarantined().isEmpty());
    EXPECT_FALSE(store().incomplete());
}

} // namespace
} // namespace crashreporttest
