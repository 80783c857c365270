// Retry-After read as seconds or as an HTTP date within the caller's bounds, and the hard time
// limit of one request against a real loopback server.

#include "diagnostics/request_timing.h"

#include "support/loopback_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;

// Parses ISO text with milliseconds; the trailing Z in the strings used here makes the result UTC,
// so the expected delays do not depend on the machine's time zone.
QDateTime timingUtc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

TEST(RetryAfterDelay, SecondsAndDatesWithinTheBounds)
{
    constexpr int64_t kBackOffMin = 30000;
    constexpr int64_t kBackOffMax = 21600000;
    constexpr int64_t kDay = 86400000;
    // Counted in leap years, so the bound lies beyond a date 50 years ahead. The two-digit-year
    // rows then show the computed delay itself and not a clipped one.
    constexpr int64_t kCentury = 100LL * 366 * kDay;
    // Two minutes before the 08:49:37 in the date rows, hence their 120000 ms.
    const QDateTime now2044 = timingUtc("2044-11-06T08:47:37.000Z");
    const QDateTime now2026 = timingUtc("2026-05-01T12:00:00.000Z");
    // The expected value is the delay clipped into minMs to maxMs: "10" is 10000 ms and rises to
    // 30000, "86401" is one second over a day and falls to 86400000. Text that cannot be read
    // gives minMs, and rows with a minimum of 7 tell that answer apart from a computed 0. A
    // two-digit year is taken in this century unless that lies over 50 years ahead: from May 2026,
    // January 76 is 2076 but November 76 is 1976, already past, so the minimum applies.
    const struct
    {
        const char* header;
        QDateTime now;
        int64_t minMs, maxMs, expected;
    } cases[] = {
        {"120", now2026, kBackOffMin, kBackOffMax, 120000},
        {"10", now2026, kBackOffMin, kBackOffMax, kBackOffMin},
        {"99999999", now2026, kBackOffMin, kBackOffMax, kBackOffMax},
        {"99999999999999999999999", now2026, 0, kDay, kDay}, // beyond 64 bits
        {"86400", now2026, 0, kDay, kDay},
        {"86401", now2026, 0, kDay, kDay},
        {" 5 ", now2026, 0, kDay, 5000},
        {"-5", now2026, 0, kDay, 0},
        {"", now2026, 7, kDay, 7},
        {"Sun, 06 Nov 2044 08:49:37 GMT", now2044, 0, kDay, 120000},
        {"Sunday, 06-Nov-44 08:49:37 GMT", now2044, 0, kDay, 120000},
        {"Sun, 06 Nov 2044 08:49:37 +0000", now2044, 0, kDay, 120000},
        {"Sun, 06 Nov 2044 08:49:37 GMT", now2044, 0, 60000, 60000},
        {"Sunday, 06-Nov-77 08:49:37 GMT", now2026, kBackOffMin, kBackOffMax, kBackOffMin}, // 1977
        {"Saturday, 06-Jan-76 08:49:37 GMT", now2026, 0, kCentury, now2026.msecsTo(timingUtc("2076-01-06T08:49:37.000Z"))},
        {"Friday, 06-Nov-76 08:49:37 GMT", now2026, 0, kCentury, 0}, // over 50 years ahead: 1976
        {"Tuesday, 29-Feb-00 00:00:00 GMT", timingUtc("2000-02-28T00:00:00.000Z"), 0, 2 * kDay, kDay},
        {"Sun, 06 Nov 2044 08:49:37 GMT", QDateTime(), kBackOffMin, kBackOffMax, kBackOffMin},
        {"06 Nov 2044 08:49:37 GMT", now2044, 0, kDay, 0}, // no weekday, no comma
        {"Sun, 06 Nov 2044 GMT", now2044, 0, kDay, 0},
        {"Sun, 31 Nov 2044 08:49:37 GMT", now2044, 0, kDay, 0},
        // An unreadable time is no time: never midnight of that date, 15 hours ahead.
        {"Mon, 07 Nov 2044 24:00:00 GMT", now2044, 7, kDay, 7},
        {"Mon, 07 Nov 2044 10:60:00 GMT", now2044, 7, kDay, 7},
        {"Mon, 07 Nov 2044 10:00:61 GMT", now2044, 7, kDay, 7},
        {"Mon, 07 Nov 2044 GMT", now2044, 7, kDay, 7},
        {"Monday, 07-Nov-44 24:00:00 GMT", now2044, 7, kDay, 7},
        {"Mon, 07 Nov 2044 24:00:00 +0000", now2044, 7, kDay, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.header << "\" at " << c.now.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(retryAfterDelay(QByteArray(c.header), c.now, c.minMs, c.maxMs), c.expected);
    }
}

class RequestTimeoutTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no request goes to a port
    // nobody listens on.
    void SetUp() override { ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString(); }

    LoopbackHttpServer server_;
    QNetworkAccessManager manager_;
};

TEST_F(RequestTimeoutTest, AStalledRequestIsAbortedAndAFinishedOneLeftAlone)
{
    server_.setReply(QStringLiteral("/silent"), LoopbackHttpReply::silence());
    std::unique_ptr<QNetworkReply> stalled(manager_.get(QNetworkRequest(server_.plainUrl(QStringLiteral("/silent")))));
    armRequestTimeout(stalled.get(), 100);
    // Attached after arming without loss: the timer needs the event loop, which first runs inside
    // wait().
    QSignalSpy stalledFinished(stalled.get(), &QNetworkReply::finished);
    ASSERT_TRUE(stalledFinished.wait(30000));
    EXPECT_EQ(stalled->error(), QNetworkReply::OperationCanceledError);

    server_.setReply(QStringLiteral("/quick"), LoopbackHttpReply::ok("done"));
    // Connections belong to their manager, so the second request shares none with the aborted one.
    // Declared before its reply, the manager also outlives it.
    std::unique_ptr<QNetworkAccessManager> fresh = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> quick(fresh->get(QNetworkRequest(server_.plainUrl(QStringLiteral("/quick")))));
    QSignalSpy quickFinished(quick.get(), &QNetworkReply::finished);
    ASSERT_TRUE(quickFinished.wait(30000));
    // Its time-out comes due after it finished however slow the machine: armed only now.
    armRequestTimeout(quick.get(), 0);
    // Runs the event loop so that the 0 ms time-out really comes due on the finished reply; the
    // checks below then show that error, body and signal count are untouched.
    QTest::qWait(100);
    EXPECT_EQ(quick->error(), QNetworkReply::NoError);
    EXPECT_EQ(quick->readAll(), "done");
    EXPECT_EQ(quickFinished.count(), 1);

    // A reply deleted first takes its timer with it.
    QPointer<QNetworkReply> gone(fresh->get(QNetworkRequest(server_.plainUrl(QStringLiteral("/silent")))));
    armRequestTimeout(gone, 50);
    // Deleted before the 50 ms are up. The wait below lasts past that moment, so a timer still
    // holding the reply would act on freed memory there.
    delete gone;
    QTest::qWait(200);
}

} // namespace
