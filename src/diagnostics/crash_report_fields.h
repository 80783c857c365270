#pragma once

// The record fields the crash report store reads and writes, and how it reads them: times are
// ISO 8601 texts converted to UTC after parsing and written as UTC with milliseconds.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace crashreport {

inline const QString kCapturedAt = QStringLiteral("capturedAt");
inline const QString kCrashCount = QStringLiteral("crashCount");
inline const QString kSubmittedAt = QStringLiteral("submittedAt");
inline const QString kRetentionStartedAt = QStringLiteral("retentionStartedAt");
inline const QString kPendingFold = QStringLiteral("pendingFold");
inline const QString kUploadRejected = QStringLiteral("uploadRejected");
inline const QString kUploadRejectionReason = QStringLiteral("uploadRejectionReason");

// Invalid when absent, not a text or not a time.
QDateTime readTime(const QJsonObject& record, const QString& key);
QString timeText(const QDateTime& time);

// "crashCount" as an integer; 0 when it is not an integral number.
int64_t crashCountOf(const QJsonObject& record);

// "pendingFold" read as texts; empty when absent.
QStringList pendingFoldOf(const QJsonObject& record);

} // namespace crashreport
