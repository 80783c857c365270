#pragma once

// A temporary crash folder with records made to measure, and a store on it whose own run is none
// of them.

#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash_report_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

namespace crashreporttest {

inline const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline QString timeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A valid record as crash capture writes it, captured daysAgo before kNow.
inline QJsonObject makeRecord(const QString& id, double daysAgo, qint64 crashCount = 1)
{
    return QJsonObject{
        {QStringLiteral("reportId"), id},
        {QStringLiteral("capturedAt"), timeText(kNow.addMSecs(qint64(-daysAgo * 86400000.0)))},
        {QStringLiteral("type"), QStringLiteral("terminate")},
        {QStringLiteral("details"), QStringLiteral("std::terminate")},
        {QStringLiteral("stackTrace"), QJsonArray{QStringLiteral("vantorel+0x1a2b")}},
        {QStringLiteral("crashCount"), crashCount},
    };
}

// The reserved 64 KiB fallback file of a crash captured at capturedAtMs, as a crash fills it.
inline QByteArray fallbackFileBytes(const QString& id, int64_t capturedAtMs)
{
    crash::FallbackFields fields;
    fields.type = "terminate";
    fields.forceStop = "acknowledged";
    fields.nativeLock = "released";
    fields.capturedAtMs = capturedAtMs;
    fields.threadId = 7;
    QByteArray bytes(qsizetype(crash::kFallbackRecordBytes), '\0');
    const crash::FallbackIdentity identity = crash::fallbackIdentityOf(id.toLatin1(), "0.2.5", "0123456789abcdef0123456789abcdef01234567");
    const std::size_t length = crash::writeFallbackRecord(identity, fields, bytes.data(), std::size_t(bytes.size()));
    EXPECT_GT(length, 0u);
    return bytes;
}

class CrashFolderTest : public ::testing::Test
{
protected:
    QString folder() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString recordPath(const QString& id) const { return path(QStringLiteral("crash_%1.json").arg(id)); }
    QString fallbackPath(const QString& id) const { return path(crash::fallbackRecordFileName(id)); }

    static void writeFile(const QString& filePath, const QByteArray& bytes)
    {
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readFile(const QString& filePath)
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeRecord(const QJsonObject& record)
    {
        writeFile(recordPath(record.value(QStringLiteral("reportId")).toString()),
                  QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    // The record file as it is on disk; empty when missing or not an object.
    QJsonObject onDisk(const QString& id) const
    {
        return QJsonDocument::fromJson(readFile(recordPath(id))).object();
    }

    // Waiting reports, oldest first (one day apart), written to the folder.
    std::vector<QString> writeWaiting(int count, double newestDaysAgo = 1.0)
    {
        std::vector<QString> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(newId());
            writeRecord(makeRecord(ids.back(), newestDaysAgo + count - 1 - i));
        }
        return ids;
    }

    // The names in the crash folder, sorted, without the quarantine folder.
    QStringList names() const
    {
        QStringList all = QDir(folder()).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        all.removeAll(QStringLiteral("quarantine"));
        return all;
    }

    QStringList quarantined() const
    {
        return QDir(path(QStringLiteral("quarantine"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    CrashReportStore& store()
    {
        if (!store_)
            store_ = std::make_unique<CrashReportStore>(folder(), ownId_);
        return *store_;
    }

    // A store as the next start of the program makes it.
    void reopen() { store_.reset(); }

    QStringList entryIds()
    {
        QStringList ids;
        for (const CrashReportStore::Entry& entry : store().entries())
            ids.append(entry.id);
        return ids;
    }

    const CrashReportStore::Entry* entry(const QString& id)
    {
        for (const CrashReportStore::Entry& e : store().entries()) {
            if (e.id == id)
                return &e;
        }
        return nullptr;
    }

    QTemporaryDir dir_;
    const QString ownId_ = newId();
    std::unique_ptr<CrashReportStore> store_;
};

} // namespace crashreporttest
