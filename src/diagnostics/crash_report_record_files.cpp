// The store's file layer: names, reading and checking a record, its atomic rewrite, removal,
// quarantine and the conversion of fallback records.

#include "diagnostics/crash_report_store.h"

#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash_report_fields.h"
#include "platform/bounded_file_read.h"
#include "platform/checked_file_writer.h"
#include "platform/file_move.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>


namespace {

const QString kReportId = QStringLiteral("reportId");
const QString kType = QStringLiteral("type");
const QString kStackTrace = QStringLiteral("stackTrace");

} // namespace

// Applied both when loading and before saving, so the store does not write a record that it would
// refuse to read back.
bool validateCrashReport(const QJsonObject& record, const QString& id)
{
    using namespace crashreport;
    if (record.value(kReportId).toString() != id || !readTime(record, kCapturedAt).isValid()
        || !record.value(kType).isString() || !record.value(kStackTrace).isArray())
        return false;
    // A count that is not an integral number reads as 0 and fails here too.
    if (crashCountOf(record) < 1)
        return false;
    // A time that is present but unreadable is refused rather than taken as absent, since other
    // code decides by the mere presence of the key whether a report was submitted.
    if (record.contains(kSubmittedAt) && !readTime(record, kSubmittedAt).isValid())
        return false;
    if (record.contains(kRetentionStartedAt) && !readTime(record, kRetentionStartedAt).isValid())
        return false;
    if (record.contains(kPendingFold)) {
        const QJsonValue fold = record.value(kPendingFold);
        if (!fold.isArray())
            return false;
        QSet<QString> seen;
        for (const QJsonValue& element : fold.toArray()) {
            const QString folded = element.toString();
            // A record listing itself would have its own file removed when the fold completes. An
            // element that is not a text becomes an empty one and is judged as an ID like the
            // others.
            if (!crash::isCrashReportId(folded) || folded == id || seen.contains(folded))
                return false;
            seen.insert(folded);
        }
        // An empty list names nothing left to remove, so it is accepted on a submitted record.
        if (!fold.toArray().isEmpty() && record.contains(kSubmittedAt))
            return false;
    }
    return true;
}

// Works on its own copy, so saveReport can compare two records without changing either.
QJsonObject withoutUploadRejection(QJsonObject record)
{
    record.remove(crashreport::kUploadRejected);
    record.remove(crashreport::kUploadRejectionReason);
    return record;
}

// The name must keep matching recordFilePattern in the store, or listFolder would not find the
// report again.
QString CrashReportStore::reportPath(const QString& id) const
{
    return folder_ + QLatin1Char('/') + QStringLiteral("crash_%1.json").arg(id);
}

QString CrashReportStore::fallbackPath(const QString& id) const
{
    return folder_ + QLatin1Char('/') + crash::fallbackRecordFileName(id);
}

QString CrashReportStore::quarantineFolder() const
{
    return folder_ + QStringLiteral("/quarantine");
}

bool CrashReportStore::allowed(FileOperation operation, const QString& path) const
{
    return !fileGuard_ || fileGuard_(operation, path);
}

// Removing a file that does not exist also gives false, so callers first make sure that there is
// something to remove.
bool CrashReportStore::removeFile(const QString& path)
{
    return allowed(FileOperation::Remove, path) && QFile::remove(path);
}

// The result decides what happens to the file: refresh quarantines an Invalid one, but leaves an
// Unreadable one in place for another try.
CrashReportStore::LoadResult CrashReportStore::loadReport(const QString& id, QJsonObject& record)
{
    // Checked before the path is built, because the ID becomes part of the file name. The own
    // run's report is refused here, which also keeps saving and removal away from it.
    if (!crash::isCrashReportId(id) || id == ownRunId_)
        return LoadResult::Invalid;
    const QString path = reportPath(id);
    const platform::FileEntryStatus entry = platform::fileEntryStatus(path);
    switch (entry.kind) {
    case platform::FileEntryKind::Missing:
        return LoadResult::Missing;
    case platform::FileEntryKind::SymbolicLink:
    case platform::FileEntryKind::Other:
        return LoadResult::Invalid;
    case platform::FileEntryKind::Unknown:
        return LoadResult::Unreadable;
    case platform::FileEntryKind::Regular:
        break;
    }
    // Judged from the entry's size, so an oversized file is turned away before its content is
    // read.
    if (entry.size > kMaxRecordBytes)
        return LoadResult::Invalid;
    if (!allowed(FileOperation::Read, path))
        return LoadResult::Unreadable;

    // The name may have been swapped since lstat: the opened file is judged again.
    const platform::BoundedRead read = platform::readRegularFile(path, kMaxRecordBytes);
    switch (read.status) {
    case platform::BoundedReadStatus::Read:
        break;
    case platform::BoundedReadStatus::Missing:
        return LoadResult::Missing;
    case platform::BoundedReadStatus::NotRegular:
    case platform::BoundedReadStatus::TooLarge:
        return LoadResult::Invalid;
    case platform::BoundedReadStatus::Failed:
        return LoadResult::Unreadable;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return LoadResult::Invalid;
    const QJsonObject parsed = document.object();
    if (!validateCrashReport(parsed, id))
        return LoadResult::Invalid;
    record = parsed;
    return LoadResult::Loaded;
}

// Checks the new record, then the one on disk, writes a temporary file and compares the disk once
// more before the rename. A false result from any check before the commit leaves the existing file
// as it was.
bool CrashReportStore::saveReport(const QString& id, const QJsonObject& record)
{
    if (!crash::isCrashReportId(id) || id == ownRunId_ || !validateCrashReport(record, id))
        return false;
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // The same limit as in loadReport: a larger file would be Invalid on the next read and end up
    // in quarantine.
    if (bytes.size() > kMaxRecordBytes)
        return false;

    QJsonObject existing;
    const LoadResult before = loadReport(id, existing);
    // Missing is accepted so that a converted fallback can create its record. An Invalid or
    // Unreadable file is not replaced, as its content could not be compared.
    if (before != LoadResult::Loaded && before != LoadResult::Missing)
        return false;
    // With no file yet, existing is empty and this passes. For a submitted report, dropping
    // "uploadRejected" is accepted, while a changed crash count is refused.
    if (existing.contains(crashreport::kSubmittedAt) && withoutUploadRejection(existing) != withoutUploadRejection(record))
        return false;
    const QString path = reportPath(id);
    if (!allowed(FileOperation::Write, path))
        return false;

    platform::CheckedFileWriter writer(path, platform::FileMoveMode::ReplaceExisting,
                                       platform::TemporaryName::Suffixed, platform::FileAccess::OwnerOnly);
    if (!writer.open() || !writer.write(bytes))
        return false;
    // Whatever changed the file since it was read must not be overwritten unseen.
    QJsonObject again;
    // The load result is compared as well as the content, so a file that appeared where none was
    // before also stops the commit.
    if (loadReport(id, again) != before || again != existing) {
        writer.cancel();
        return false;
    }
    return writer.commit();
}

// Removes the fallback file first and the JSON record last. The other way round, an interruption
// could leave a fallback that the next store converts back into a report.
bool CrashReportStore::removeReportFiles(const QString& id)
{
    if (!crash::isCrashReportId(id) || id == ownRunId_)
        return false;
    QJsonObject first;
    const LoadResult firstRead = loadReport(id, first);
    // Returns before anything is deleted: a record that cannot be read cannot be compared below.
    if (firstRead == LoadResult::Invalid || firstRead == LoadResult::Unreadable)
        return false;
    const QString fallback = fallbackPath(id);
    if (platform::entryExists(fallback) && !removeFile(fallback))
        return false;
    // A report that is already gone counts as removed. completeFolds and removeReport depend on
    // this when they repeat an interrupted removal.
    if (firstRead == LoadResult::Missing)
        return true;
    QJsonObject second;
    // The record must still be the one read at the start; a change made in between keeps the file.
    if (loadReport(id, second) != LoadResult::Loaded || second != first)
        return false;
    return removeFile(reportPath(id));
}

// Moves the file under its own name into the quarantine folder. On false the caller must treat the
// file as still in place.
bool CrashReportStore::quarantineFile(const QString& path)
{
    const QString quarantine = quarantineFolder();
    // A link here could lead the move out of the crash folder.
    if (platform::fileEntryStatus(quarantine).kind == platform::FileEntryKind::SymbolicLink)
        return false;
    if (platform::makePrivateFolder(quarantine) != 0)
        return false;
    if (!allowed(FileOperation::Quarantine, path))
        return false;
    const QString fileName = QFileInfo(path).fileName();
    const QString target = quarantine + QLatin1Char('/') + fileName;
    // An earlier file of the same name gives way, so the quarantine holds one file for each name,
    // the latest.
    if (platform::entryExists(target) && !QFile::remove(target))
        return false;
    if (platform::moveFileWriteThroughErrno(path, target, platform::FileMoveMode::ReplaceExisting) != 0)
        return false;
    messages_.append(QStringLiteral("Quarantined crash file %1").arg(fileName));
    return true;
}

// Trims the quarantine by modification time. A missing folder gives an empty list and nothing to
// do.
void CrashReportStore::purgeQuarantine()
{
    const QString quarantine = quarantineFolder();
    if (platform::fileEntryStatus(quarantine).kind == platform::FileEntryKind::SymbolicLink) {
        incomplete_ = true;
        return;
    }
    const QFileInfoList files =
        QDir(quarantine).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                                       QDir::Time);
    // QDir::Time lists the newest first, so the files from index 5 on are the oldest: of 7 files,
    // those at 5 and 6 are removed.
    for (qsizetype i = kQuarantineKeep; i < files.size(); ++i) {
        if (!removeFile(files.at(i).absoluteFilePath()))
            incomplete_ = true;
    }
}

// True means that the path is dealt with, by conversion, removal, quarantine or absence, and
// refresh drops it from its set. False keeps it there for the next refresh.
bool CrashReportStore::convertFallbackFile(const QString& path)
{
    const platform::FileEntryStatus entry = platform::fileEntryStatus(path);
    if (entry.kind == platform::FileEntryKind::Missing)
        return true;
    if (entry.kind == platform::FileEntryKind::Unknown)
        return false;
    // Links and other special entries are moved aside without being opened, as are files over the
    // size limit.
    if (entry.kind != platform::FileEntryKind::Regular || entry.size > kMaxFallbackBytes)
        return quarantineFile(path);
    if (!allowed(FileOperation::Read, path))
        return false;
    const platform::BoundedRead read = platform::readRegularFile(path, kMaxFallbackBytes);
    switch (read.status) {
    case platform::BoundedReadStatus::Read:
        break;
    case platform::BoundedReadStatus::Missing:
        return true;
    case platform::BoundedReadStatus::NotRegular:
    case platform::BoundedReadStatus::TooLarge:
        return quarantineFile(path);
    case platform::BoundedReadStatus::Failed:
        return false;
    }

    const QString fileName = QFileInfo(path).fileName();
    // The prefix "crash_fallback_" has 15 characters and ".bin" has 4. A 55-character name
    // therefore gives a 36-character ID, and a name of only prefix and ending gives an empty one.
    const QString id = fileName.mid(15, qMax(qsizetype(0), fileName.size() - 15 - 4));
    const crash::FallbackParseResult parsed = crash::parseFallbackRecord(read.bytes, id);
    switch (parsed.status) {
    case crash::FallbackParseStatus::Invalid:
        return quarantineFile(path);
    case crash::FallbackParseStatus::Recovered: {
        QJsonObject scratch;
        const LoadResult current = loadReport(id, scratch);
        // The JSON record may turn out to be usable later, so the fallback waits and neither file
        // changes.
        if (current == LoadResult::Unreadable)
            return false;
        // The unusable JSON file has to leave first, because saveReport does not write over an
        // Invalid record.
        if (current == LoadResult::Invalid && !quarantineFile(reportPath(id)))
            return false;
        // An existing JSON record is the fuller one and wins.
        if (current != LoadResult::Loaded && !saveReport(id, parsed.record))
            return false;
        break;
    }
    // Nothing to carry over, so the file is simply removed.
    case crash::FallbackParseStatus::Blank:
        break;
    }
    // Reached only once the record is on disk or there is none to save. If the removal fails, both
    // files remain, and the next attempt finds the JSON record loaded and only has to delete the
    // fallback.
    return removeFile(path);
}
