/*
 * Reads single fields of a crash record leniently: a missing or wrongly typed value gives an empty
 * or zero result, not an error.
 */
#include "diagnostics/crash_report_fields.h"

#include <QJsonArray>
#include <QJsonValue>

namespace crashreport {

QDateTime readTime(const QJsonObject& record, const QString& key)
{
    const QJsonValue value = record.value(key);
    if (!value.isString())
        return {};
    // A string that does not parse gives an invalid QDateTime, which callers must check for.
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

QString timeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

int64_t crashCountOf(const QJsonObject& record)
{
    const QJsonValue value = record.value(kCrashCount);
    const qint64 count = value.toInteger(0);
    // toInteger also takes an integral double; 1.5 reads as 0, and so does "2".
    return value.isDouble() && value.toDouble() == double(count) ? count : 0;
}

QStringList pendingFoldOf(const QJsonObject& record)
{
    QStringList ids;
    // A missing or non-array value yields no ids; an element that is not a string becomes an empty
    // one.
    for (const QJsonValue& element : record.value(kPendingFold).toArray())
        ids.append(element.toString());
    return ids;
}

} // namespace crashreport
