// Installation reporting against a real TLS server on loopback and a real settings store in a
// temporary INI file, reopened to stand for a restart. Time moves only through the injected
// clocks, and checks run by direct calls, so no test waits for the wall clock.

#include "diagnostics/installation_reporting_controller.h"

#include "app/core/application_identity.h"
#include "app/core/canonical_api_url.h"
#include "app/net/bounded_reply_body.h"
#include "settings/store/settings_broker.h"
#include "support/encoded_reply.h"
#include "support/header_floods.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/peak_memory.h"
#include "support/test_credential_provider.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantorel::installations;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;
using testsupport::TestCredentialProvider;

constexpr int64_t kNsPerSecond = 1000000000;
const QString kReport = QString::fromLatin1(kInstallationReportPath);
const QString kFingerprint = QString::fromLatin1(TestCredentialProvider::kDeviceFingerprint);

// Tests change the members here and then call start() or reopen(). The clocks, scope and
// entitlement are handed to the controller as lambdas that read the member at the call, so a
// change reaches a running controller the next time it asks. headersTimeoutMs, steadyClock and
// prepareNetwork are used while the controller is being built and must be set before that.
class InstallationReportingTest : public ::testing::Test
{
protected:
    // Opens the store but builds no controller: start() checks at once, so a test has to set the
    // server's reply and its own members first.
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        ASSERT_TRUE(dir.isValid());
        scope = {server.url(), QStringLiteral("vantorel1"), kFingerprint, QStringLiteral("v1")};
        openStore();
        // Drops lines left from earlier work, so that warnings() in a test sees the lines of that
        // test.
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        // The controller holds a plain pointer to the broker, and the broker one to the store, so
        // the users go before what they use. It also ends the controller while `persisted`, which
        // its signal handler writes to, still exists.
        controller.reset();
        broker.reset();
        store.reset();
        testsupport::takeLogLines();
    }

    // A new store over the same file and a new broker.
    void openStore()
    {
        // The same order as in TearDown(): replacing the store first would leave the old broker,
        // and a controller still attached to it, with a dangling pointer.
        controller.reset();
        broker.reset();
        store = std::make_unique<QSettings>(dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat);
        broker = std::make_unique<SettingsBroker>(store.get(), QStringLiteral("FFB Settings"), nullptr);
    }

    // A controller attached to the store, as the window attaches it: it checks at once.
    void start()
    {
        InstallationReportingController::Options options;
        options.utcNow = [this] { return utc; };
        // Left unset for a test that sets steadyClock, so that the controller's deadlines then run
        // in real time and advance() no longer moves them.
        if (!steadyClock)
            options.steadyNow = [this] { return steadyNs; };
        options.entitlementClass = [this] { return entitlement; };
        // Starts from the manager that trusts the loopback server's certificate, and lets a test
        // alter it before the controller gets it.
        options.networkFactory = [this](QObject* parent) {
            QNetworkAccessManager* network = LoopbackHttpServer::trustingNetworkAccessManagerFactory()(parent);
            if (prepareNetwork)
                prepareNetwork(*network);
            return network;
        };
        options.clientVersion = QStringLiteral("0.2.5");
        options.replyHeadersTimeoutMs = headersTimeoutMs;
        controller = std::make_unique<InstallationReportingController>(options);
        // Connected before attach(), because the check made there may already emit a result; the
        // test of the empty fingerprint reads one straight after reopen().
        QObject::connect(controller.get(), &InstallationReportingController::persistenceResult,
                         [this](const QString& path, PersistenceResult result) {
                             persisted.push_back({path.toStdString(), result});
                         });
        controller->attach(broker.get(), [this] { return scope; });
    }

    // A restart.
    void reopen()
    {
        // openStore() also destroys the controller, so the new one knows of the past what the file
        // tells it. Clocks, `persisted` and the server's request count carry on, which is why
        // counts in the tests run across restarts.
        openStore();
        start();
    }

    void advance(int64_t seconds)
    {
        // Moves both clocks by the same step, so that waits and the UTC day stay in line. It
        // changes the values and nothing more: a test calls checkNow() afterwards for the
        // controller to act on them.
        steadyNs += seconds * kNsPerSecond;
        utc = utc.addSecs(seconds);
    }

    // Lets queued work and replies run; true when the server has seen count requests.
    bool reports(int count) { return server.waitForRequests(count, 20000); }
    // Runs the event loop a little and checks that no further request came.
    bool noMoreThan(int count)
    {
        // The forced check gives a report that is due its chance to go out, and the 150 ms of
        // event loop let it arrive. The comparison is exact, so the result is also false when
        // fewer than `count` requests have come.
        controller->checkNow();
        QTest::qWait(150);
        return server.requestCount() == count;
    }

    // Waits until a failed report has been handled.
    bool failureLogged()
    {
        // Each poll takes the lines out of the log. A success therefore stands for a failure
        // logged since the last take, and other lines of the same batch are gone for a later
        // warnings().
        return QTest::qWaitFor(
            [] {
                for (const auto& line : testsupport::takeLogLines())
                    if (line.level == kLogWarning
                        && line.message.rfind("Installation report was not acknowledged", 0) == 0)
                        return true;
                return false;
            },
            20000);
    }

    QJsonObject stored() const
    {
        // Reads through the broker under the key of the current controller, which must exist. A
        // missing or unreadable record gives an empty object, whose "pending" is undefined and
        // equals neither true nor false, so waiting for false cannot end early on it.
        return QJsonDocument::fromJson(
                   broker->value(QStringLiteral("InstallationReporting/") + controller->stateKey()).toByteArray())
            .object();
    }

    void storeRecord(const QByteArray& json)
    {
        // Works without a controller, so a record can be in place before the first check. The key
        // is built from the scope with its address in canonical form; with another key the
        // controller would not find the record, which the "sound" case of the broken records test
        // would show.
        ReportingScope canonical = scope;
        canonical.apiBase = canonicalApiUrl(canonical.apiBase);
        ASSERT_TRUE(broker->saveValues(QStringLiteral("InstallationReporting"),
                                       {{reportingStateKey(canonical), json}}, WidgetWriteIntent::PlainValues));
    }

    std::vector<std::string> warnings()
    {
        // Takes the lines of other levels away as well. A second call returns the warnings logged
        // since the first, which lets a test compare the whole list with a single expected line.
        std::vector<std::string> lines;
        for (const auto& line : testsupport::takeLogLines())
            if (line.level == kLogWarning)
                lines.push_back(line.message);
        return lines;
    }

    struct Persisted
    {
        std::string path;
        PersistenceResult result;
    };

    LoopbackHttpServer server;
    QTemporaryDir dir;
    ReportingScope scope;
    // Nine in the morning leaves room in the day: an hour's step ends at 10:00, and the longest
    // series of retry waits, 120 + 60 + 21600 s, at 15:03, so a request seen there is a retry and
    // not the report of a new day.
    QDateTime utc = QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);
    int64_t steadyNs = 1000 * kNsPerSecond;
    // Sent as "licensed" in the tests with this value, and as "community" with 0. A class other
    // than the acknowledged one makes a report due again on the same day.
    int32_t entitlement = TestCredentialProvider::kEntitlementClass;
    // Declared in the order of use, store, broker, controller, so that destruction in reverse
    // order would also end the users first.
    std::unique_ptr<QSettings> store;
    std::unique_ptr<SettingsBroker> broker;
    std::unique_ptr<InstallationReportingController> controller;
    std::function<void(QNetworkAccessManager&)> prepareNetwork;
    int32_t headersTimeoutMs = vantorel::net::kReplyHeadersTimeoutMs;
    bool steadyClock = false; // the controller's own clock instead of steadyNs
    std::vector<Persisted> persisted;
};

// The reply that confirms a report: status 204 with an empty body. The length field is not needed
// for that, as the test of the bare 204 shows.
LoopbackHttpReply confirmed()
{
    return LoopbackHttpReply(204).header("Content-Length", "0");
}

TEST_F(InstallationReportingTest, AConfirmedReportIsStoredAndNotRepeatedThatDayEvenAfterARestart)
{
    server.setReply(kReport, confirmed());
    start();
    ASSERT_TRUE(reports(1));
    // The request reaches the server while the record still says pending; it turns to false once
    // the reply has been handled. Waiting for this keeps the checks below from running ahead of
    // the controller.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    EXPECT_EQ(stored(), QJsonDocument::fromJson(R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"licensed"},
                                                    "pending":false,"schema":1})")
                            .object());
    // The comparison above is of parsed objects and overlooks spacing and key order. This one pins
    // the stored bytes: compact, with sorted keys.
    EXPECT_EQ(broker->value(QStringLiteral("InstallationReporting/") + controller->stateKey()).toByteArray(),
              QByteArray(R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"licensed"},"pending":false,"schema":1})"));

    const testsupport::LoopbackHttpRequest request = server.requests().front();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.version, "HTTP/1.1") << "though the server offers h2";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Also pins the exact bytes. The version comes from the options, the class from the
    // entitlement, the rest from the scope; the scope's address chooses the server and is not part
    // of the body.
    EXPECT_EQ(request.body, QByteArray(R"({"clientVersion":"0.2.5","deviceFingerprint":")") + kFingerprint.toLatin1()
                                + R"(","deviceFingerprintVersion":"v1","entitlementClass":"licensed","productSku":"vantorel1"})");
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_FALSE(request.hasHeader("Authorization"));

    // 10:00 on the same day, far beyond the first retry waits, so a report wrongly taken as
    // unconfirmed would be sent again here.
    advance(3600);
    EXPECT_TRUE(noMoreThan(1));
    reopen();
    EXPECT_TRUE(noMoreThan(1)) << "a restart on the same day sends nothing";
    // Nothing has taken log lines since SetUp(), so this covers the whole test, the restart
    // included.
    EXPECT_TRUE(warnings().empty());
}

// A service's whole answer may be "HTTP/1.1 204 No Content" without a single field: it confirms,
// and nothing is sent again that day.
TEST_F(InstallationReportingTest, ABare204ConfirmsTheReport)
{
    server.setReply(kReport, LoopbackHttpReply(204));
    start();
    ASSERT_TRUE(reports(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    EXPECT_EQ(stored().value("acknowledgment"),
              QJsonDocument::fromJson(R"({"day":"2026-12-15","entitlementClass":"licensed"})").object());
    advance(3600); // past every retry wait
    EXPECT_TRUE(noMoreThan(1));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(InstallationReportingTest, NoCookieOfTheSessionReachesTheService)
{
    // The request itself is examined, so no answer is needed.
    server.setReply(kReport, LoopbackHttpReply::silence());
    prepareNetwork = [this](QNetworkAccessManager& network) {
        // The cookie is put into the controller's own jar, and the jar is asked whether it would
        // give it out for the report's address. Without that check a cookie that does not match
        // the address would let the test pass for the wrong reason.
        QNetworkCookie cookie("session", "secret");
        cookie.setPath(QStringLiteral("/"));
        ASSERT_TRUE(network.cookieJar()->setCookiesFromUrl({cookie}, server.url(kReport)));
        ASSERT_EQ(network.cookieJar()->cookiesForUrl(server.url(kReport)).size(), 1);
    };
    start();
    ASSERT_TRUE(reports(1));
    EXPECT_FALSE(server.requests().front().hasHeader("Cookie"));
    EXPECT_FALSE(server.requests().front().hasHeader("Authorization"));
}

TEST_F(InstallationReportingTest, RepliesThatAreNotAConfirmationAreRetriedOrStopReporting)
{
    // Each row gives a reply and the status and verdict that must be logged for it. A 204 confirms
    // only when it has neither a body nor an encoding. A refused connection brings no HTTP status
    // and is logged as 0.
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
        bool refused; // the scope points at a closed port
        int status;   // logged
        bool retryable;
    } cases[] = {
        {"204 with one byte", LoopbackHttpReply(204).header("Content-Length", "1").body("x"), false, 204, true},
        {"204 said to be encoded", LoopbackHttpReply(204).header("Content-Encoding", "gzip"), false, 204, true},
        {"200", LoopbackHttpReply(200).header("Content-Length", "0"), false, 200, true},
        {"408", LoopbackHttpReply(408), false, 408, true},
        {"429", LoopbackHttpReply(429), false, 429, true},
        {"503", LoopbackHttpReply(503), false, 503, true},
        {"refused", LoopbackHttpReply(), true, 0, true},
        {"400", LoopbackHttpReply(400), false, 400, false},
        {"404", LoopbackHttpReply(404), false, 404, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the count back to zero, so each case expects its own first request as number 1.
        server.clearRequests();
        server.setReply(kReport, c.reply);
        scope.apiBase = c.refused ? LoopbackHttpServer::closedUrl() : server.url();
        // A new product name means a new state key, so neither the record nor the back-off of the
        // previous case carries over.
        scope.productSku = QStringLiteral("vantorel-case%1").arg(index++); // a fresh record each
        reopen();
        const std::string line = "Installation report was not acknowledged (HTTP " + std::to_string(c.status)
                                 + ", retryable " + (c.retryable ? "true" : "false") + ").";
        // Waits for a batch of log lines with exactly one such line. Polling takes lines away, so
        // after a success the next call needs a newly logged failure; for a 503 the text ends in
        // "(HTTP 503, retryable true).".
        const auto logged = [&] {
            return QTest::qWaitFor(
                [&] { return testsupport::countLines(testsupport::takeLogLines(), kLogWarning, line) == 1; }, 20000);
        };
        ASSERT_TRUE(logged());
        EXPECT_EQ(server.requestCount(), c.refused ? 0 : 1);
        EXPECT_EQ(stored().value("pending"), QJsonValue(true)) << "nothing confirmed";
        if (c.retryable) {
            // 30 s, then 60 s, then 120 s.
            for (const int wait : {30, 60, 120}) {
                const int sent = server.requestCount();
                advance(wait - 1);
                EXPECT_TRUE(noMoreThan(sent)) << "before " << wait << " s";
                advance(1);
                controller->checkNow();
                ASSERT_TRUE(logged()) << "a retry after " << wait << " s";
            }
        } else {
            // A full day on, with a new UTC date, and still no request: a refusal that is not
            // retryable holds for this scope beyond the day it came.
            advance(86400);
            EXPECT_TRUE(noMoreThan(1)) << "stopped";
            // `index` has already moved on: the 400 case ran as vantorel-case7 and now becomes
            // vantorel-other8. The reply is still a refusal, so what counts is that the second
            // request arrives without a restart.
            scope.productSku = QStringLiteral("vantorel-other%1").arg(index);
            controller->setReportingScope(scope);
            EXPECT_TRUE(reports(2)) << "a new scope reports again";
        }
    }
}

// However large a reply, the controller holds no more of it than of a small one: it reads one
// byte of a body, and none of one that comes encoded.
TEST_F(InstallationReportingTest, AHugeReplyCostsNoMoreMemoryThanASmallOne)
{
    constexpr qint64 kHuge = 256LL * 1024 * 1024;
    const std::string line = "Installation report was not acknowledged (HTTP 200, retryable true).";
    int index = 0;
    for (const char* encoding : {"gzip", "deflate"}) {
        // Indexed by isHuge: [0] is the small reply, measured first, and [1] the huge one.
        long peakKiB[2] = {};
        for (const bool isHuge : {false, true}) {
            SCOPED_TRACE(testing::Message() << encoding << (isHuge ? " huge" : " of 1 KiB"));
            server.clearRequests();
            server.setReply(kReport, isHuge ? testsupport::encodedReply(200, encoding, kHuge)
                                            : LoopbackHttpReply(200).streamed(1024));
            scope.productSku = QStringLiteral("vantorel-memory%1").arg(index++); // a fresh record each
            // Opened before the measurement begins, so that setting up the store and broker is not
            // counted; start() comes after it for the same reason turned round.
            openStore();
            const testsupport::PeakResidentGrowth growth;
            ASSERT_TRUE(growth.valid());
            start();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return testsupport::countLines(testsupport::takeLogLines(), kLogWarning, line) == 1; }, 20000));
            peakKiB[isHuge] = growth.growthKiB();
            // The request asks for an unencoded reply, and the server sends an encoded one
            // regardless, so the bound has to hold against a service that ignores the header.
            EXPECT_EQ(server.requests().front().header("Accept-Encoding"), "identity");
        }
        std::cout << "peak resident memory growth with a reply of HTTP 200 in " << encoding << ": " << peakKiB[0]
                  << " KiB for 1 KiB (as stored), " << peakKiB[1] << " KiB for 256 MiB\n";
        // The difference is judged, not the total: what a request over TLS costs in either run,
        // such as the network manager and the connection, mostly cancels out.
        EXPECT_LT(peakKiB[1] - peakKiB[0], testsupport::kPeakAllowanceKiB) << encoding;
    }
}

// Headers that have not ended five seconds after the request went out are a time-out, long
// before the request's own.
TEST_F(InstallationReportingTest, HeadersThatDoNotEndInTimeAreATimeOut)
{
    // One head keeps growing without an end of line, the other does not begin. Both must end the
    // same way, so data that keeps arriving does not extend the deadline.
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
    } cases[] = {
        {"a header line of 32 MiB",
         LoopbackHttpReply(200).openHead().body("X-Padding: ").repeated("a", 32LL * 1024 * 1024).stall()},
        {"silence", LoopbackHttpReply::silence()},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(kReport, c.reply);
        scope.productSku = QStringLiteral("vantorel-head%1").arg(index++);
        reopen();
        // The network manager is the parent of its replies. start() has already sent the report
        // off when it returns, so the reply can be found here.
        QNetworkReply* reply = controller->networkAccessManager()->findChild<QNetworkReply*>();
        ASSERT_NE(reply, nullptr);
        // The deadline counts from the moment the request has gone out, so the injected clock may
        // not move before that. Then 4 s must log nothing, and 4 + 1 = 5 s must log the time-out.
        QSignalSpy sent(reply, &QNetworkReply::requestSent);
        ASSERT_TRUE(sent.wait(20000));
        advance(4);
        controller->checkNow();
        EXPECT_TRUE(warnings().empty());
        advance(1);
        controller->checkNow();
        // Status 0 also for the first case, although its status line says 200: a head that has not
        // ended counts as no answer.
        EXPECT_EQ(warnings(), std::vector<std::string>{"Installation report was not acknowledged (HTTP 0, retryable true)."});
    }
}

// A head far larger than any service sends is taken as a time-out as soon as it has come, or when
// the deadline (here on the steady clock) ends it first, and its connection is closed: the
// controller then holds what it holds after a reply of 1 KiB.
TEST_F(InstallationReportingTest, HeaderFloodsAreATimeOutAndLeaveNothingHeld)
{
    steadyClock = true;
    // The run with 0 bytes is the yardstick and must stay first: `small` is filled when it comes
    // up, and the floods after it are compared with it.
    std::vector<testsupport::HeaderFlood> runs = {{"a reply of 1 KiB", 0, LoopbackHttpReply(200).streamed(1024)}};
    for (testsupport::HeaderFlood& flood : testsupport::headerFloods())
        runs.push_back(std::move(flood));
    testsupport::RunCost small;
    int index = 0;
    for (const testsupport::HeaderFlood& run : runs) {
        const std::string what = std::string("installation reporting, ") + run.name;
        SCOPED_TRACE(what);
        server.clearRequests();
        server.setReply(kReport, run.reply);
        scope.productSku = QStringLiteral("vantorel-flood%1").arg(index++); // a fresh record each
        openStore();
        // The small reply has a complete head, so its own status 200 is logged; a flooded head is
        // logged as a time-out with status 0.
        const std::string verdict = std::string("Installation report was not acknowledged (HTTP ")
                                    + (run.bytes > 0 ? "0" : "200") + ", retryable true).";
        const testsupport::PeakResidentGrowth growth;
        ASSERT_TRUE(growth.valid());
        QElapsedTimer started;
        started.start();
        start();
        // The batch must be this one line and nothing else. A poll that finds other warnings has
        // taken them away, and the wait then runs out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return warnings() == std::vector<std::string>{verdict}; }, 20000));
        const qint64 verdictMs = started.elapsed();
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests()[0].version, "HTTP/1.1");
        if (run.bytes == 0) {
            small = testsupport::RunCost::of(verdictMs, growth);
            testsupport::printCost(what, small);
            continue;
        }
        // The count covers the whole server, not just this run. Waiting here also means that the
        // memory growth read below includes the time until the connection was closed.
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.openConnectionCount() == 0; }, 20000))
            << "its connection closed";
        testsupport::expectFloodCost(what, testsupport::RunCost::of(verdictMs, growth), small, run.bytes);
    }
}

// The request's own limit is 30 s: nothing is logged at 29 s, the time-out at 30 s, and after the
// first back-off of another 30 s the second request follows.
TEST_F(InstallationReportingTest, ARequestWithoutAnAnswerTimesOutAndIsRetried)
{
    // The request's own time-out, with headers allowed longer.
    headersTimeoutMs = 60000;
    // With headers allowed 60 s, the limit for the whole request is reached first; with the
    // default, the headers' five seconds would end it.
    server.setReply(kReport, LoopbackHttpReply::silence());
    start();
    ASSERT_TRUE(reports(1));
    advance(29);
    controller->checkNow();
    EXPECT_TRUE(warnings().empty());
    advance(1);
    controller->checkNow();
    EXPECT_EQ(warnings(), std::vector<std::string>{"Installation report was not acknowledged (HTTP 0, retryable true)."});
    advance(30);
    controller->checkNow();
    EXPECT_TRUE(reports(2));
}

TEST_F(InstallationReportingTest, RetryAfterLengthensTheWaitWithinTheMaximum)
{
    // Queued replies are used up in order, then the set one answers. The first failure would wait
    // 30 s, but the header asks for 120. The second has no header and waits the plain 60 s, so the
    // longer first wait did not upset the doubling. The third asks for far more than allowed and
    // is cut to 21600 s, six hours.
    server.queueReply(kReport, LoopbackHttpReply(503).header("Retry-After", "120"));
    server.queueReply(kReport, LoopbackHttpReply(503));
    server.queueReply(kReport, LoopbackHttpReply(429).header("Retry-After", "99999999"));
    server.setReply(kReport, confirmed());
    start();
    ASSERT_TRUE(reports(1));
    const auto retriesAfter = [&](int64_t seconds, int count) {
        // The wait starts when the failure is handled, so the clock may not move before it has
        // been logged.
        ASSERT_TRUE(failureLogged());
        advance(seconds - 1);
        EXPECT_TRUE(noMoreThan(count - 1)) << seconds << " s";
        advance(1);
        controller->checkNow();
        EXPECT_TRUE(reports(count)) << seconds << " s";
    };
    retriesAfter(120, 2);
    retriesAfter(60, 3);
    retriesAfter(21600, 4);
}

TEST_F(InstallationReportingTest, PendingIsStoredBeforeThePostAndARestartSendsAgain)
{
    server.setReply(kReport, confirmed());
    start();
    ASSERT_TRUE(reports(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));

    // A new class sends again the same day; the server keeps silent, so it stays pending.
    server.setReply(kReport, LoopbackHttpReply::silence());
    // The day is already acknowledged, but for "licensed"; the acknowledgment does not cover the
    // new class, so a second report is due.
    entitlement = 0;
    controller->checkNow();
    ASSERT_TRUE(reports(2));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[1].body).object().value("entitlementClass").toString(),
              QStringLiteral("community"));
    // The server has the request and has not answered, so the record must have been written as
    // pending before the request left.
    EXPECT_EQ(stored().value("pending"), QJsonValue(true)) << "stored before the POST";

    reopen();
    ASSERT_TRUE(reports(3)) << "pending on disk: the restart reports again";

    // A store that refuses the write: nothing is posted.
    server.setReply(kReport, confirmed());
    // The record is still pending from the silent replies, so this restart sends request 4, which
    // is confirmed. That leaves a clean acknowledgment, and the next report is due to the change
    // of class alone.
    reopen();
    ASSERT_TRUE(reports(4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    entitlement = 7; // another class, reported under the second name
    persisted.clear();
    // Returning true makes the broker's sync fail. The pending mark then cannot be stored, and the
    // report must be held back: if it were sent, a restart would not know of it.
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    controller->checkNow();
    EXPECT_TRUE(noMoreThan(4));
    ASSERT_FALSE(persisted.empty());
    EXPECT_EQ(persisted.back().result, PersistenceResult::Failed);
    EXPECT_EQ(persisted.back().path, ("InstallationReporting/" + controller->stateKey()).toStdString());
    broker->setSyncFailureInjectorForTesting({});
    // A failed write is followed by the same first back-off of 30 s as a failed request.
    advance(30);
    controller->checkNow();
    EXPECT_TRUE(reports(5)) << "after the back-off, with the store writing again";
}

TEST_F(InstallationReportingTest, AReportStillPendingIsSentAgainWithoutRewritingTheStore)
{
    server.setReply(kReport, LoopbackHttpReply::silence());
    start();
    ASSERT_TRUE(reports(1));
    ASSERT_EQ(stored().value("pending"), QJsonValue(true));

    // Restarts while it is pending: each reports again and leaves the file as it was, also
    // when the unanswered request is retried.
    std::vector<QString> synced;
    // Used as an observer here: it notes the group being synced and returns false, so the write
    // goes ahead.
    const auto recordSyncs = [&synced](const QString& group) {
        synced.push_back(group);
        return false;
    };
    // Not reopen(), because the observer belongs to the new broker and must be in place before
    // start() makes its first check.
    openStore();
    broker->setSyncFailureInjectorForTesting(recordSyncs);
    start();
    ASSERT_TRUE(reports(2));
    // The unanswered request times out after 30 s and is retried after a back-off that doubles.
    const auto timeOutAndRetryAfter = [&](int64_t seconds) {
        advance(30);
        controller->checkNow();
        advance(seconds);
        controller->checkNow();
    };
    timeOutAndRetryAfter(30);
    ASSERT_TRUE(reports(3));
    // Neither the restart nor the retry wrote: the file already said pending, and writing it again
    // would change nothing.
    EXPECT_TRUE(synced.empty());
    ASSERT_FALSE(persisted.empty());
    EXPECT_EQ(persisted.back().result, PersistenceResult::Saved);

    // A record the store no longer holds is written again before the post.
    ASSERT_TRUE(broker->saveValues(QStringLiteral("InstallationReporting"), {{controller->stateKey(), QByteArray()}},
                                   WidgetWriteIntent::PlainValues));
    // Drops what the test's own write above may have recorded, so the single sync expected below
    // is the controller's.
    synced.clear();
    timeOutAndRetryAfter(60);
    ASSERT_TRUE(reports(4));
    EXPECT_EQ(synced.size(), 1u);
    EXPECT_EQ(stored().value("pending"), QJsonValue(true));
}

TEST_F(InstallationReportingTest, ANewUtcDayBringsANewReport)
{
    // One second before midnight UTC. The check at 23:59:59 sends nothing more; the step of one
    // second gives 00:00:00 on the 16th, and the acknowledgment of the 15th no longer covers it.
    utc = QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59), Qt::UTC);
    server.setReply(kReport, confirmed());
    reopen();
    ASSERT_TRUE(reports(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    EXPECT_TRUE(noMoreThan(1));
    advance(1);
    controller->checkNow();
    EXPECT_TRUE(reports(2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return stored().value("acknowledgment").toObject().value("day") == QJsonValue("2026-12-16"); }, 20000));
}

TEST_F(InstallationReportingTest, BrokenStoredRecordsAreIgnoredAsAWhole)
{
    server.setReply(kReport, LoopbackHttpReply::silence());
    // The first row is the counterpart: a sound record for today and this class keeps the
    // controller quiet. The others, down to the missing acknowledgment, each spoil one thing, and
    // the record must then count for nothing, even where its day and class would fit.
    const struct
    {
        const char* name;
        QByteArray record;
        bool reported;
    } cases[] = {
        {"sound", R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"licensed"},"pending":false,"schema":1})",
         false},
        {"schema 2", R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"licensed"},"pending":false,"schema":2})",
         true},
        {"pending as a string",
         R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"licensed"},"pending":"false","schema":1})", true},
        {"a short day", R"({"acknowledgment":{"day":"2026-12-5","entitlementClass":"licensed"},"pending":false,"schema":1})",
         true},
        {"a class in other letters",
         R"({"acknowledgment":{"day":"2026-12-15","entitlementClass":"Licensed"},"pending":false,"schema":1})", true},
        {"no acknowledgment", R"({"pending":false,"schema":1})", true},
        {"not JSON", "pending", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openStore();
        server.clearRequests();
        // Between openStore() and start(): it needs the new broker, and the record has to be there
        // before the first check reads it. It also replaces the pending record left by the
        // previous case.
        storeRecord(c.record);
        start();
        if (c.reported) {
            EXPECT_TRUE(reports(1));
        } else {
            EXPECT_TRUE(noMoreThan(0));
        }
    }
}

TEST_F(InstallationReportingTest, InvalidScopesSendNothingAndAnotherProductKeepsItsOwnRecord)
{
    server.setReply(kReport, confirmed());
    const QString upper = kFingerprint.toUpper();
    // Each row breaks one rule and keeps the rest valid. Product names of 2 and 65 characters lie
    // just outside the permitted length; the loop after the table accepts 3 ("v-1") and 64 (2 +
    // 62).
    const struct
    {
        const char* name;
        ReportingScope scope;
    } invalid[] = {
        {"63 hex digits", {server.url(), QStringLiteral("vantorel1"), kFingerprint.left(63), QStringLiteral("v1")}},
        {"upper-case hex", {server.url(), QStringLiteral("vantorel1"), upper, QStringLiteral("v1")}},
        {"a product of two characters", {server.url(), QStringLiteral("vt"), kFingerprint, QStringLiteral("v1")}},
        {"a product of 65 characters", {server.url(), QString(65, QLatin1Char('v')), kFingerprint, QStringLiteral("v1")}},
        {"a product led by a hyphen", {server.url(), QStringLiteral("-vantorel"), kFingerprint, QStringLiteral("v1")}},
        {"an upper-case product", {server.url(), QStringLiteral("Vantorel"), kFingerprint, QStringLiteral("v1")}},
        {"a fingerprint with a non-hex letter", {server.url(), QStringLiteral("vantorel1"), kFingerprint.left(63) + 'g', QStringLiteral("v1")}},
        {"version v2", {server.url(), QStringLiteral("vantorel1"), kFingerprint, QStringLiteral("v2")}},
        {"http", {server.plainUrl(), QStringLiteral("vantorel1"), kFingerprint, QStringLiteral("v1")}},
    };
    // The shortest and the longest product names, with a hyphen inside.
    for (const QString& sku : {QStringLiteral("v-1"), QStringLiteral("v-") + QString(62, QLatin1Char('9'))})
        EXPECT_TRUE(isValidReportingScope({server.url(), sku, kFingerprint, QStringLiteral("v1")})) << sku.toStdString();
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(isValidReportingScope(c.scope));
        scope = c.scope;
        reopen();
        // An invalid scope is not taken over at all, so there is nothing to report for, and the
        // hour that passes next does not change that. The request count is not reset between rows
        // and must stay at 0 throughout.
        EXPECT_FALSE(controller->reportingScope());
        advance(3600);
        EXPECT_TRUE(noMoreThan(0));
    }

    scope = {server.url(), QStringLiteral("vantorel1"), kFingerprint, QStringLiteral("v1")};
    // Given to the controller that was started with the last invalid scope: a valid one is enough
    // to make it report, without a restart.
    controller->setReportingScope(scope);
    ASSERT_TRUE(reports(1));
    const QString firstKey = controller->stateKey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    scope.productSku = QStringLiteral("vantorel-pro");
    controller->setReportingScope(scope);
    EXPECT_NE(controller->stateKey(), firstKey);
    ASSERT_TRUE(reports(2)) << "a fresh record reports again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().value("pending") == QJsonValue(false); }, 20000));
    // Counted in the settings store itself. Two keys also mean that the invalid scopes left no
    // record. The group must be closed again, because the broker uses the same object and its keys
    // would otherwise be looked up inside the group.
    store->beginGroup(QStringLiteral("InstallationReporting"));
    EXPECT_EQ(store->childKeys().size(), 2) << "one record per scope";
    store->endGroup();
}

TEST_F(InstallationReportingTest, AnEmptyFingerprintMarksTheIdentifierUnsavedUntilOneExists)
{
    server.setReply(kReport, confirmed());
    scope.deviceFingerprint.clear();
    persisted.clear();
    reopen();
    // Read without running the event loop: the failed result is emitted during the check that
    // attach() makes.
    ASSERT_FALSE(persisted.empty());
    EXPECT_EQ(persisted.front().path, kInstallationIdSettingsPath);
    EXPECT_EQ(persisted.front().result, PersistenceResult::Failed);
    EXPECT_TRUE(noMoreThan(0));

    // The controller gets the new value through the scope lambda at the check 30 s later; it is
    // not told of the change directly.
    scope.deviceFingerprint = kFingerprint;
    persisted.clear();
    advance(30);
    controller->checkNow();
    ASSERT_TRUE(reports(1));
    ASSERT_FALSE(persisted.empty());
    EXPECT_EQ(persisted.front().path, kInstallationIdSettingsPath);
    EXPECT_EQ(persisted.front().result, PersistenceResult::Saved);
    // `persisted` also receives the results for the report's own record, so entries are picked by
    // path. The identifier must be announced as saved once, not again with each later check.
    int saves = 0;
    for (const auto& p : persisted)
        saves += p.path == kInstallationIdSettingsPath ? 1 : 0;
    EXPECT_EQ(saves, 1);
}

} // namespace
