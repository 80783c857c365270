/*
 * Drives the cleanup of the crash folder and decides which reports are free for upload. The folder
 * is listed once; each refresh then works from the remembered names, converts fallback files,
 * loads the records and sorts them by time. If every file was usable and the fold lists agree, it
 * expires old reports and completes or starts a fold, then classifies the entries and trims their
 * number. Sets of failed and held IDs carry problems from one step to the next, and
 * classifyEntries turns them into the state of each entry. The order matters: claims are checked
 * before anything is expired, and unfinished folds are completed before a new one begins.
 */
#include "diagnostics/crash_report_store.h"

#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash_report_fields.h"
#include "platform/bounded_file_read.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

using namespace crashreport;

namespace {

constexpr qint64 kRetentionDays = 30;

// A text literal, so that it joins the neighbouring parts of each pattern at compile time. It
// accepts lowercase digits only, and the brackets around it in the patterns make the ID capture 1.
#define VANTOREL_REPORT_ID "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"

// Compiled at the first call and shared afterwards. The six characters after ".json." tell an
// unfinished write from a finished record.
const QRegularExpression& temporaryFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^crash_(" VANTOREL_REPORT_ID ")\\.json\\.[A-Za-z0-9]{6}$"));
    return pattern;
}

const QRegularExpression& recordFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^crash_(" VANTOREL_REPORT_ID ")\\.json$"));
    return pattern;
}

const QRegularExpression& fallbackFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^crash_fallback_(" VANTOREL_REPORT_ID ")\\.bin$"));
    return pattern;
}

#undef VANTOREL_REPORT_ID

// Capture time, else the fallback file's modification time, else invalid (first of all).
QDateTime sortTimeOf(const CrashReportStore::Entry& entry, const QString& fallbackPath)
{
    const QDateTime captured = readTime(entry.record, kCapturedAt);
    if (captured.isValid())
        return captured;
    const platform::FileEntryStatus fallback = platform::fileEntryStatus(fallbackPath);
    if (fallback.kind == platform::FileEntryKind::Missing || fallback.kind == platform::FileEntryKind::Unknown)
        return {};
    return QDateTime::fromMSecsSinceEpoch(fallback.modifiedMs, Qt::UTC);
}

} // namespace

// Each case compares full times, not calendar days: a report submitted on 1 March at 12:00 expires
// on 31 March at 12:00.
bool isCrashReportExpired(const QJsonObject& record, const QDateTime& now)
{
    const QDateTime submitted = readTime(record, kSubmittedAt);
    if (submitted.isValid())
        return now < submitted || now >= submitted.addDays(kRetentionDays);
    QDateTime start = readTime(record, kRetentionStartedAt);
    if (!start.isValid())
        start = readTime(record, kCapturedAt);
    if (!start.isValid())
        return false;
    // A start in the future is taken as now, so the end lies 30 days ahead and the report does not
    // expire yet.
    return now >= std::min(now, start).addDays(kRetentionDays);
}

CrashReportStore::CrashReportStore(QString folder, QString ownRunId)
    : folder_(std::move(folder))
    , ownRunId_(std::move(ownRunId))
{
}

// Hands the messages over and leaves the list empty, so each is delivered once.
QStringList CrashReportStore::takeMessages()
{
    return std::exchange(messages_, {});
}

// Fills the three sets that the refreshes work from. The ID of a fallback file goes into
// reportIds_ too, so the record made from it is loaded in the same refresh.
void CrashReportStore::listFolder()
{
    const QString ownFallback = crash::fallbackRecordFileName(ownRunId_);
    const QStringList names = QDir(folder_).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder_ + QLatin1Char('/') + name;
        // entryList's filter follows the name; what lies there is judged again without following.
        if (platform::fileEntryStatus(path).kind != platform::FileEntryKind::Regular)
            continue;
        // Looser than the pattern below, so that names with a malformed ID also reach the
        // conversion. There is no continue, because a well-formed name still has to give its ID
        // further down.
        if (name.startsWith(QLatin1String("crash_fallback_")) && name.endsWith(QLatin1String(".bin"))
            && name != ownFallback)
            fallbackFiles_.insert(path);
        if (const QRegularExpressionMatch temporary = temporaryFilePattern().match(name); temporary.hasMatch()) {
            // A temporary file of the own run may still be in use, so it is left alone.
            if (temporary.captured(1) != ownRunId_)
                staleTempFiles_.insert(path);
            continue;
        }
        QRegularExpressionMatch match = recordFilePattern().match(name);
        if (!match.hasMatch())
            match = fallbackFilePattern().match(name);
        if (match.hasMatch() && match.captured(1) != ownRunId_)
            reportIds_.insert(match.captured(1));
    }
}

// Can be called again at any time to retry what failed. The failure sets of expiry and retention
// start empty, while pending retention starts and the fold state are kept between calls.
void CrashReportStore::refresh(const QDateTime& now)
{
    incomplete_ = false;
    expiryFailedIds_.clear();
    retentionFailedIds_.clear();
    if (folder_.isEmpty() || !QDir(folder_).exists()) {
        incomplete_ = true;
        return;
    }
    // Made readable to all by an earlier version: its records are this user's alone again.
    if (!listed_ && platform::makePrivateFolder(folder_) != 0) {
        incomplete_ = true;
        return;
    }
    // Only the first refresh lists the folder. Files that appear later under new names are not
    // noticed by this store.
    if (!listed_) {
        listFolder();
        listed_ = true;
    }

    for (auto it = staleTempFiles_.begin(); it != staleTempFiles_.end();) {
        if (!platform::entryExists(*it) || removeFile(*it)) {
            it = staleTempFiles_.erase(it);
        } else {
            incomplete_ = true;
            ++it;
        }
    }

    // One file that could not be dealt with stops expiry and folding for this refresh, since they
    // would act on an incomplete picture of the reports.
    bool allUsable = true;
    for (auto it = fallbackFiles_.begin(); it != fallbackFiles_.end();) {
        if (convertFallbackFile(*it)) {
            it = fallbackFiles_.erase(it);
        } else {
            incomplete_ = true;
            allUsable = false;
            ++it;
        }
    }

    entries_.clear();
    // A copy, because the loop removes IDs from reportIds_.
    const QSet<QString> ids = reportIds_;
    for (const QString& id : ids) {
        QJsonObject record;
        const LoadResult result = loadReport(id, record);
        // An Invalid record that was quarantined passes this test and is handled below like a
        // missing one.
        if (result == LoadResult::Unreadable || (result == LoadResult::Invalid && !quarantineFile(reportPath(id)))) {
            incomplete_ = true;
            allUsable = false;
            // The empty record makes classifyEntries mark the report as damaged, which keeps it
            // visible but blocked.
            entries_.append(Entry{id, {}, false, EntryState::Ready});
            continue;
        }
        const bool hasFallback = platform::entryExists(fallbackPath(id));
        if (result == LoadResult::Loaded) {
            // The report stays listed when its start could not be written, but it is held and no
            // fold runs in this refresh.
            if (!ensureRetentionStart(id, record, now))
                retentionFailedIds_.insert(id);
            entries_.append(Entry{id, record, false, EntryState::Ready});
            if (hasFallback)
                incomplete_ = true;
        } else if (hasFallback) {
            entries_.append(Entry{id, {}, false, EntryState::Ready});
            incomplete_ = true;
        } else {
            // Neither file is left, so the ID is forgotten together with any start still waiting
            // to be written.
            reportIds_.remove(id);
            pendingRetentionStarts_.remove(id);
        }
    }

    // The time is worked out once for each entry, since finding it may need a look at the disk
    // that should not be repeated within the sort.
    QList<std::pair<QDateTime, Entry>> keyed;
    keyed.reserve(entries_.size());
    for (Entry& entry : entries_)
        keyed.append({sortTimeOf(entry, fallbackPath(entry.id)), std::move(entry)});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // An invalid time sorts before every valid one; two invalid ones are equal.
        if (a.first.isValid() != b.first.isValid())
            return !a.first.isValid();
        if (a.first.isValid() && a.first != b.first)
            return a.first < b.first;
        // The IDs come from a hash set in no fixed order, so equal times need this to give the
        // same order on each refresh.
        return a.second.id < b.second.id;
    });
    entries_.clear();
    for (auto& [time, entry] : keyed)
        entries_.append(std::move(entry));

    if (allUsable) {
        // Expiry follows fold lists when it removes a report, so a contradictory list must be out
        // of the way first.
        if (!checkFoldClaims()) {
            incomplete_ = true;
        } else {
            // Before folding, so that the count of a report past its time is not carried into a
            // newer one.
            expireReports(now);
            if (!retentionFailedIds_.isEmpty())
                incomplete_ = true;
            else if (!completeFolds())
                incomplete_ = true;
            else if (!foldSettled_)
                foldPendingReports();
        }
    }

    // The second pass below reads the blocked flag, which is not set until now.
    classifyEntries();

    if (entries_.size() > kMaxReports) {
        // Submitted reports go first, then blocked ones, then those whose upload was rejected,
        // each pass oldest first and only down to the limit. With 12 entries, 3 of them submitted
        // and none linked by a fold, the two oldest submitted ones are removed.
        const std::function<bool(const Entry&)> passes[] = {
            [](const Entry& e) { return e.record.contains(kSubmittedAt); },
            [](const Entry& e) { return e.blocked; },
            [](const Entry& e) { return e.record.value(kUploadRejected).toBool(); },
        };
        for (const auto& chosen : passes) {
            // removeReport changes entries_, so the pass walks a copy.
            const QList<Entry> snapshot = entries_;
            for (const Entry& entry : snapshot) {
                if (entries_.size() <= kMaxReports)
                    break;
                // Removing one report can take its whole fold group along, so an entry from the
                // copy may already be gone.
                const bool stillListed = std::any_of(entries_.cbegin(), entries_.cend(),
                                                     [&](const Entry& e) { return e.id == entry.id; });
                if (stillListed && chosen(entry) && !removeReport(entry.id))
                    incomplete_ = true;
            }
            if (entries_.size() <= kMaxReports)
                break;
        }
    }

    classifyEntries();
    purgeQuarantine();
    // An unsettled fold counts as unfinished only while there are reports that it could concern.
    if (!retentionFailedIds_.isEmpty() || (!foldSettled_ && !entries_.isEmpty()))
        incomplete_ = true;
}

// Gives a report a usable start for the 30 days when its capture time lies in the future. Captured
// on 10 June with the clock at 1 June, it gets 1 June as its start and expires on 1 July. A
// capture time in the past needs no stored start.
bool CrashReportStore::ensureRetentionStart(const QString& id, QJsonObject& record, const QDateTime& now)
{
    if (record.contains(kSubmittedAt))
        return true;
    const QDateTime stored = readTime(record, kRetentionStartedAt);
    const auto pending = pendingRetentionStarts_.constFind(id);
    if (!stored.isValid()) {
        const QDateTime captured = readTime(record, kCapturedAt);
        if ((!captured.isValid() || captured <= now) && pending == pendingRetentionStarts_.cend())
            return true;
    }
    // The start only ever moves back: a stored 10 June becomes 5 June when the clock now says 5
    // June.
    QDateTime start = stored.isValid() ? std::min(now, stored) : now;
    // A start that an earlier refresh failed to write still counts, otherwise each failed attempt
    // would lengthen the retention.
    if (pending != pendingRetentionStarts_.cend())
        start = std::min(*pending, start);
    if (stored.isValid() && start == stored) {
        pendingRetentionStarts_.remove(id);
        return true;
    }
    // Remembered before the write, so that a failed save leaves it for expireReports and for the
    // next attempt.
    pendingRetentionStarts_.insert(id, start);
    QJsonObject updated = record;
    updated.insert(kRetentionStartedAt, timeText(start));
    if (!saveReport(id, updated))
        return false;
    // The caller's record changes only after the save, and so matches the file.
    record = updated;
    pendingRetentionStarts_.remove(id);
    return true;
}

// Walks a copy, because a removal can take several entries out of the list. An entry that went
// with an earlier one may be met again; its missing files then count as removed.
void CrashReportStore::expireReports(const QDateTime& now)
{
    const QList<Entry> snapshot = entries_;
    for (const Entry& entry : snapshot) {
        QJsonObject record = entry.record;
        // The start that could not be saved is used for the decision only; the entry itself is not
        // changed.
        if (const auto pending = pendingRetentionStarts_.constFind(entry.id); pending != pendingRetentionStarts_.cend())
            record.insert(kRetentionStartedAt, timeText(*pending));
        if (isCrashReportExpired(record, now) && !removeReport(entry.id)) {
            // Keeps the report out of new folds and makes classifyEntries hold it back from
            // upload.
            expiryFailedIds_.insert(entry.id);
            incomplete_ = true;
        }
    }
}

// Derives the flags afresh from the records, the fallback files and the failure sets, so it must
// run after any step that changes them. Damaged takes precedence over held.
void CrashReportStore::classifyEntries()
{
    for (Entry& entry : entries_) {
        const bool damaged = entry.record.isEmpty() || platform::entryExists(fallbackPath(entry.id));
        // While folding is unsettled, every report not yet submitted is held: it could still be
        // merged into another, and its crashes would then be sent twice.
        const bool held = foldHeldIds_.contains(entry.id) || retentionFailedIds_.contains(entry.id)
                          || expiryFailedIds_.contains(entry.id) || !pendingFoldOf(entry.record).isEmpty()
                          || (!foldSettled_ && !entry.record.contains(kSubmittedAt));
        entry.blocked = damaged || held;
        entry.state = damaged ? EntryState::Damaged : held ? EntryState::Held : EntryState::Ready;
    }
}

// Treats a survivor and its folded reports as one unit, whichever of them is asked for. On false
// some files may already be gone, but the entries and IDs stay, so the removal can be repeated.
bool CrashReportStore::removeReport(const QString& id)
{
    QSet<QString> group{id};
    // Repeated until a pass adds nothing, because a later entry can link in one that was already
    // passed over. If A lists B and C, asking for B gives the group A, B and C.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Entry& entry : std::as_const(entries_)) {
            QSet<QString> linked{entry.id};
            for (const QString& folded : pendingFoldOf(entry.record))
                linked.insert(folded);
            if (linked.intersects(group) && !group.contains(linked)) {
                group.unite(linked);
                grew = true;
            }
        }
    }
    // Folded reports go before their survivor. If this stops halfway, the survivor's list still
    // names them; without it they would stand as separate reports again, although their crashes
    // were already counted.
    for (const Entry& entry : std::as_const(entries_)) {
        if (!group.contains(entry.id))
            continue;
        for (const QString& folded : pendingFoldOf(entry.record)) {
            if (!removeReportFiles(folded))
                return false;
        }
    }
    // The folded members come up a second time here, and their missing files count as success.
    for (const QString& member : std::as_const(group)) {
        if (!removeReportFiles(member))
            return false;
    }
    // The bookkeeping follows only after all files of the group are gone.
    entries_.removeIf([&](const Entry& entry) { return group.contains(entry.id); });
    for (const QString& member : std::as_const(group)) {
        reportIds_.remove(member);
        foldHeldIds_.remove(member);
        retentionFailedIds_.remove(member);
        pendingRetentionStarts_.remove(member);
        messages_.append(QStringLiteral("Removed crash report %1").arg(member));
    }
    return true;
}
