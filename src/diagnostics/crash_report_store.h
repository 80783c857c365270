#pragma once

// The crash folder as the uploader sees it: the reports that earlier runs left, in order, each
// with whether it may be uploaded now. A refresh cleans what interrupted writes left, turns
// fallback records into JSON records, quarantines what can never be used, gives each report its
// retention start, expires reports after 30 days, folds the waiting reports between the oldest
// and the newest into the newest, and keeps at most 10 reports. The files of the own run, which
// this process's crash capture may be writing, are never touched.
//
// Nothing a kill or a full disk interrupts is left half-done: a record changes only by the
// rename of a complete, synced temporary file ("crash_<ID>.json.XXXXXX", which the next store
// removes), is read again before that rename and before its removal, and a fold writes its
// survivor before it removes anything, so the next refresh finishes it.
//
// One thread at a time uses a store: the telemetry service reads it first on a thread of its own,
// then hands it to its own. It takes no locks. Nothing throws: failures end in the `incomplete`
// flag and in the affected report being held or damaged.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class CrashReportStore
{
public:
    enum class EntryState : int32_t {
        Ready = 0,   // not held back by the store
        Damaged = 1, // no usable record, or a fallback file still lies beside it
        Held = 2,    // by folding, a failed retention or expiry write, or an unsettled fold
    };

    struct Entry
    {
        QString id;
        QJsonObject record; // as last read or written; empty without a usable record
        bool blocked = false;
        EntryState state = EntryState::Ready;
    };

    enum class LoadResult : int32_t {
        Loaded = 0,
        Missing = 1,    // no file and no link of that name
        Invalid = 2,    // can never be used as it is
        Unreadable = 3, // could not be read now; worth trying again
    };

    enum class FileOperation : int32_t { Read = 0, Write = 1, Remove = 2, Quarantine = 3 };

    // Asked before each file operation; a refusal counts as that operation failing. Test seam:
    // the program leaves it empty.
    using FileGuard = std::function<bool(FileOperation operation, const QString& path)>;

    static constexpr int kMaxReports = 10;
    static constexpr qint64 kMaxRecordBytes = 524288;
    static constexpr qint64 kMaxFallbackBytes = 65536;
    static constexpr int kQuarantineKeep = 5;

    // folder: the absolute crash folder, empty when crash storage is unavailable.
    CrashReportStore(QString folder, QString ownRunId);

    void refresh(const QDateTime& now);
    QStringList takeMessages();
    const QList<Entry>& entries() const { return entries_; }
    bool incomplete() const { return incomplete_; }

    // Removes the report and every report folding links it with.
    bool removeReport(const QString& id);

    // Record files.
    QString reportPath(const QString& id) const;
    QString fallbackPath(const QString& id) const;
    // Writes record only when Loaded.
    LoadResult loadReport(const QString& id, QJsonObject& record);
    // Replaces the record file atomically; a submitted record may change only its rejection.
    bool saveReport(const QString& id, const QJsonObject& record);
    bool removeReportFiles(const QString& id);
    bool quarantineFile(const QString& path);
    void purgeQuarantine();
    bool convertFallbackFile(const QString& path);

    // Refresh steps, public for the service and for tests.
    bool ensureRetentionStart(const QString& id, QJsonObject& record, const QDateTime& now);
    void expireReports(const QDateTime& now);
    void classifyEntries();
    void foldPendingReports();
    bool completeFolds();
    bool checkFoldClaims();

    void setFileGuard(FileGuard guard) { fileGuard_ = std::move(guard); }
    bool foldSettled() const { return foldSettled_; }
    const QString& folder() const { return folder_; }
    const QString& ownRunId() const { return ownRunId_; }

private:
    bool allowed(FileOperation operation, const QString& path) const;
    bool removeFile(const QString& path);
    void listFolder();
    QString quarantineFolder() const;

    QString folder_;
    QString ownRunId_;
    QSet<QString> reportIds_;
    QSet<QString> staleTempFiles_;
    QSet<QString> fallbackFiles_;
    QSet<QString> foldHeldIds_;
    QSet<QString> expiryFailedIds_;
    QSet<QString> retentionFailedIds_;
    QMap<QString, QDateTime> pendingRetentionStarts_;
    QList<Entry> entries_;
    QStringList messages_;
    FileGuard fileGuard_;
    bool listed_ = false;
    bool foldSettled_ = false;
    bool incomplete_ = false;
};

// The record checks: its ID, times, type, stack trace, a crash count of at least 1, and a fold
// list of distinct other report IDs that a submitted record may not have.
bool validateCrashReport(const QJsonObject& record, const QString& id);

// record without "uploadRejected" and "uploadRejectionReason".
QJsonObject withoutUploadRejection(QJsonObject record);

// The 30-day rule: from "submittedAt" when submitted (and at once when that lies after now),
// else from the retention start. A record without a valid time never expires.
bool isCrashReportExpired(const QJsonObject& record, const QDateTime& now);
