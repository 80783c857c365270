#include "diagnostics/request_timing.h"

#include <QDate>
#include <QNetworkReply>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

bool isAllDigits(const QByteArray& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date part of an RFC 850 date, "dd-MMM-yy", with the year placed in the hundred years that
// start 49 years before nowUtc's. Qt 6.4 reads "yy" as 19yy, which would also judge 29 February by
// the wrong century, so the full year goes into the text before it is parsed.
QDate twoDigitYearDate(const QString& datePart, const QDateTime& nowUtc)
{
    const qsizetype dash = datePart.lastIndexOf(QLatin1Char('-'));
    const QString yy = datePart.mid(dash + 1);
    if (dash < 0 || yy.size() != 2 || !yy[0].isDigit() || !yy[1].isDigit())
        return {};
    const int firstYear = nowUtc.date().year() - 49;
    int year = firstYear - firstYear % 100 + yy.toInt();
    if (year < firstYear)
        year += 100;
    return QDate::fromString(datePart.left(dash + 1) + QString::number(year), QStringLiteral("dd-MMM-yyyy"));
}

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT"):
// Qt 6.4's RFC 2822 parser refuses the trailing zone name.
QDateTime parseHttpGmtDate(const QString& header, const QDateTime& nowUtc)
{
    const QString gmt = QStringLiteral(" GMT");
    if (!header.endsWith(gmt))
        return {};
    QString text = header.left(header.size() - gmt.size());
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    text = comma < 0 ? QString() : text.mid(comma + 1).trimmed();
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    if (space < 0)
        return {};
    const QString datePart = text.left(space);
    // Qt 6.4 puts a valid date with an invalid time (hour 24, second 61, none at all) at
    // midnight, so the time is judged on its own first.
    const QTime time = QTime::fromString(text.mid(space + 1), QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return {};

    QDate date = QDate::fromString(datePart, QStringLiteral("dd MMM yyyy"));
    const bool twoDigitYear = !date.isValid();
    if (twoDigitYear)
        date = twoDigitYearDate(datePart, nowUtc);
    QDateTime when(date, time, Qt::UTC);
    if (!when.isValid())
        return {};
    if (twoDigitYear && when > nowUtc.addYears(50))
        when = when.addYears(-100);
    return when;
}

} // namespace

int64_t retryAfterDelay(const QByteArray& header, const QDateTime& nowUtc, int64_t minMs, int64_t maxMs)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return minMs;

    if (isAllDigits(value)) {
        bool converted = false;
        const qulonglong seconds = value.toULongLong(&converted);
        if (converted && maxMs >= 0 && seconds <= static_cast<qulonglong>(maxMs / 1000))
            return std::max(static_cast<int64_t>(seconds) * 1000, minMs);
        return maxMs;
    }

    if (!nowUtc.isValid())
        return minMs;
    const QString text = QString::fromLatin1(value);
    QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid())
        when = parseHttpGmtDate(text, nowUtc);
    if (!when.isValid())
        return minMs;
    const int64_t untilThen = nowUtc.msecsTo(when);
    if (untilThen > maxMs)
        return maxMs;
    return std::max(untilThen, minMs);
}

void armRequestTimeout(QNetworkReply* reply, int64_t timeoutMs)
{
    if (reply == nullptr)
        return;
    const auto interval = std::chrono::milliseconds(
        std::clamp<int64_t>(timeoutMs, 0, std::numeric_limits<int>::max()));
    QTimer::singleShot(interval, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}
