// Folding the waiting reports between the oldest and the newest into the newest (the survivor):
// the survivor's record is written first, with the folded IDs in "pendingFold", and only then are
// the folded reports removed, so an interrupted fold is finished by the next refresh.

#include "diagnostics/crash_report_store.h"

#include "diagnostics/crash_report_fields.h"
#include "platform/bounded_file_read.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

using namespace crashreport;

// Works on the entries in the order refresh sorted them, oldest first, so the last candidate is
// the newest. The oldest and the survivor keep their own files. With waiting counts 1, 2, 3 and 4,
// the first report stays at 1 and the survivor becomes 4 + 2 + 3 = 9.
void CrashReportStore::foldPendingReports()
{
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_.at(i);
        // A report that already carries a fold list is left out, because checkFoldClaims rejects a
        // fold whose member has a list of its own.
        if (!entry.record.isEmpty() && !entry.record.contains(kSubmittedAt)
            && !entry.record.value(kUploadRejected).toBool() && !expiryFailedIds_.contains(entry.id)
            && !platform::entryExists(fallbackPath(entry.id)) && pendingFoldOf(entry.record).isEmpty())
            candidates.append(i);
    }
    // Nothing lies between two reports. Settling here lets classifyEntries release the waiting
    // reports, and refresh does not call this method again once the flag is set.
    if (candidates.size() <= 2) {
        foldSettled_ = true;
        return;
    }

    Entry& survivor = entries_[candidates.last()];
    int64_t total = crashCountOf(survivor.record);
    QJsonArray folded;
    QList<QString> held{survivor.id};
    for (qsizetype k = 1; k + 1 < candidates.size(); ++k) {
        const Entry& entry = entries_.at(candidates.at(k));
        const int64_t count = crashCountOf(entry.record);
        // Compared by subtraction before adding, since the signed sum itself must not overflow.
        if (count > std::numeric_limits<int64_t>::max() - total) {
            incomplete_ = true;
            return;
        }
        total += count;
        folded.append(entry.id);
        held.append(entry.id);
    }

    QJsonObject record = survivor.record;
    record.insert(kCrashCount, qint64(total));
    record.insert(kPendingFold, folded);
    // A survivor already near the size limit can never take the fold, and retrying it would hold
    // every waiting report back for good: those reports stay separate instead.
    if (QJsonDocument(record).toJson(QJsonDocument::Compact).size() > kMaxRecordBytes) {
        foldSettled_ = true;
        return;
    }
    // Held before the write, so that a failed save still leaves the survivor and its folded
    // reports blocked from upload.
    for (const QString& id : held)
        foldHeldIds_.insert(id);
    if (!saveReport(survivor.id, record)) {
        incomplete_ = true;
        return;
    }
    // completeFolds reads the list from the entries, not from the file. It may also remove
    // entries, so the survivor reference must not be used after that call.
    survivor.record = record;
    foldSettled_ = completeFolds();
    if (!foldSettled_)
        incomplete_ = true;
}

// Finishes every fold recorded in the entries, whether it was written just now or left by an
// interrupted run. The crash count is not touched here, so repeating the step never counts a
// report twice.
bool CrashReportStore::completeFolds()
{
    if (!checkFoldClaims())
        return false;
    // Rebuilt from the records themselves, which drops IDs held for a fold that was never written.
    foldHeldIds_.clear();
    for (const Entry& entry : std::as_const(entries_)) {
        const QStringList fold = pendingFoldOf(entry.record);
        if (fold.isEmpty())
            continue;
        foldHeldIds_.insert(entry.id);
        for (const QString& id : fold)
            foldHeldIds_.insert(id);
    }

    bool complete = true;
    for (Entry& survivor : entries_) {
        const QStringList fold = pendingFoldOf(survivor.record);
        if (fold.isEmpty())
            continue;
        QJsonArray left;
        for (const QString& id : fold) {
            QJsonObject record;
            // Read from disk again, because a report that has been submitted since must stay. An
            // ID whose files are already gone counts as removed and leaves the list.
            const bool submitted = loadReport(id, record) == LoadResult::Loaded && record.contains(kSubmittedAt);
            if (submitted || !removeReportFiles(id)) {
                left.append(id);
                complete = false;
            }
        }
        // The list shrinks to what is still to do: of two folded IDs where only the second fails,
        // the second alone remains. The entry takes the new record only after the save, so memory
        // never runs ahead of the file.
        QJsonObject record = survivor.record;
        if (left.isEmpty())
            record.remove(kPendingFold);
        else
            record.insert(kPendingFold, left);
        if (saveReport(survivor.id, record))
            survivor.record = record;
        else
            complete = false;
    }

    // Done after the loop, which iterates over the same list. The IDs stay in reportIds_ until the
    // next refresh finds their files missing.
    entries_.removeIf([this](const Entry& entry) {
        return !platform::entryExists(reportPath(entry.id)) && !platform::entryExists(fallbackPath(entry.id));
    });
    if (complete)
        foldHeldIds_.clear();
    return complete;
}

// Makes sure that no fold would delete a report it has no clear claim to. Survivors with a
// conflict are quarantined; the reports they name stay in place.
bool CrashReportStore::checkFoldClaims()
{
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < entries_.size(); ++i)
        byId.insert(entries_.at(i).id, i);
    QHash<QString, QString> claimedBy;
    QSet<QString> conflicted;
    for (const Entry& survivor : std::as_const(entries_)) {
        for (const QString& folded : pendingFoldOf(survivor.record)) {
            // Two survivors naming the same report would both have counted it, so both are set
            // aside. The first claim stays recorded, and a third claimant conflicts with it as
            // well.
            if (const auto claim = claimedBy.constFind(folded); claim != claimedBy.cend() && *claim != survivor.id) {
                conflicted.insert(*claim);
                conflicted.insert(survivor.id);
            } else {
                claimedBy.insert(folded, survivor.id);
            }
            bool bad = folded == ownRunId_;
            // A folded ID without an entry is no conflict: an interrupted fold may have removed
            // that report already.
            if (const auto it = byId.constFind(folded); !bad && it != byId.cend()) {
                const QJsonObject& record = entries_.at(*it).record;
                bad = record.contains(kSubmittedAt) || record.value(kUploadRejected).toBool()
                      || !pendingFoldOf(record).isEmpty();
            }
            if (!bad)
                bad = platform::entryExists(fallbackPath(folded));
            if (bad)
                conflicted.insert(survivor.id);
        }
    }

    bool resolved = true;
    QSet<QString> quarantined;
    for (const QString& id : std::as_const(conflicted)) {
        const auto it = byId.constFind(id);
        QJsonObject record;
        // Only a file that still holds the record judged above is moved. Anything else leaves the
        // check unresolved, and refresh then neither expires nor folds.
        if (it != byId.cend() && loadReport(id, record) == LoadResult::Loaded && record == entries_.at(*it).record
            && quarantineFile(reportPath(id))) {
            reportIds_.remove(id);
            quarantined.insert(id);
        } else {
            resolved = false;
        }
    }
    // Entries go only now, because byId holds positions in this list.
    entries_.removeIf([&](const Entry& entry) { return quarantined.contains(entry.id); });
    return resolved;
}
