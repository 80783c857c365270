// The diagnostics upload worker on its own thread against a real TLS server on loopback: batching,
// solo events, the queue bound, retries and Retry-After, consent withdrawn mid-flight, credential
// changes and the time window of crash reports. Every test checks that each submitted event ends
// in exactly one eventAccepted or eventDropped.

#include "diagnostics/telemetry_reporter.h"

#include "app/net/bounded_reply_body.h"
#include "app/net/worker_thread_stop.h"
#include "support/encoded_reply.h"
#include "support/header_floods.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/peak_memory.h"
#include "support/test_credential_provider.h"
#include "telemetry_events.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantorel::telemetry;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpRequest;
using testsupport::LoopbackHttpServer;
using testsupport::TestCredentialProvider;

using namespace telemetrytest; // the consent kinds and how a batch's events read

// Serves both as the server's route and as the context that the reporter's warnings and errors
// must carry.
const QString kEvents = QString::fromLatin1(kTelemetryEventsPath);

// Builds the acknowledgement from the events really found in the body, with the counts as JSON
// strings. A body of 100 events with one rejected gives accepted "99", rejected "1" and requestId
// "req-100". A body that does not parse counts as 0 events.
QByteArray acknowledgementFor(const QByteArray& body, int rejected = 0)
{
    const auto count = static_cast<int>(eventsOf(body).size());
    return QStringLiteral(R"({"accepted":"%1","rejected":"%2","requestId":"req-%3"})")
        .arg(count - rejected)
        .arg(rejected)
        .arg(count)
        .toUtf8();
}

LoopbackHttpReply acknowledge(const LoopbackHttpRequest& request, int rejected = 0)
{
    return LoopbackHttpReply(200).header("Content-Type", "application/json").body(acknowledgementFor(request.body, rejected));
}

QJsonObject crashPayload()
{
    return QJsonObject{{QStringLiteral("reportId"), QStringLiteral("0f8c1c9e-3c1a-4d3e-9f00-1b2c3d4e5f60")},
                       {QStringLiteral("appVersion"), QStringLiteral("0.2.5")},
                       {QStringLiteral("timestamp"), QStringLiteral("2026-12-15T08:00:00.000Z")},
                       {QStringLiteral("type"), QStringLiteral("SIGSEGV")},
                       {QStringLiteral("stackTrace"), QJsonArray()}};
}

// What became of each event, by the "id" attribute it was submitted with.
struct Outcome
{
    // While this is true the reason below means nothing; Refused is just a filler there.
    bool accepted = false;
    DropReason reason = DropReason::Refused;
};

// Runs one reporter at a time against a TLS loopback server and books the end of each event under
// its id. Request handlers block on a semaphore that the test releases, so they must run on
// another thread than the test; whatever a handler shares with the test needs a lock, an atomic or
// a copy.
class TelemetryReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        previousTls = QSslConfiguration::defaultConfiguration();
        // The process-wide default must trust the server's certificate before a reporter makes its
        // first TLS connection; TearDown puts the old default back for other tests.
        QSslConfiguration::setDefaultConfiguration(LoopbackHttpServer::trustingConfiguration());
        // Empties the log collected so far, so a test that reads it sees only its own lines.
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        // The reporter goes first, while the server and the test's TLS default are still in place,
        // and before the containers its signal handlers write to are destroyed.
        reporter.reset();
        QSslConfiguration::setDefaultConfiguration(previousTls);
        testsupport::takeLogLines();
    }

    // A reporter for the server (its plain port when plain) with usable credentials and these
    // consent flags.
    void start(int32_t flags, int32_t retryBaseMs = 20, int32_t retryMaxMs = 200, UploadTimeouts timeouts = {},
               bool plain = false)
    {
        // On a second call the new reporter is built before the assignment destroys the old one.
        // Tests that count requests or reuse ids therefore reset the reporter themselves first.
        reporter = std::make_unique<TelemetryReporter>(plain ? server.plainUrl() : server.url(), timeouts, nullptr,
                                                       nullptr);
        // The credentials are made for the reporter's own base URL because a record for another
        // service is not usable, so the reporter has to exist first.
        provider.emplace(reporter->baseUrl());
        reporter->setRetryIntervals(retryBaseMs, retryMaxMs);
        reporter->setConsentFlags(flags);
        reporter->setOnlineCredentials(provider->handle(), TestCredentialProvider::Refresh);
        // Connected without a context object, the lambda runs in whichever thread emits the
        // signal. The outcomes have no lock, so these signals have to be emitted on the test's
        // thread.
        QObject::connect(reporter.get(), &TelemetryReporter::eventAccepted,
                         [this](const QString&, const QJsonValue&, const QJsonObject& attributes) {
                             record(attributes, {true, DropReason::Refused});
                         });
        QObject::connect(reporter.get(), &TelemetryReporter::eventDropped,
                         [this](const QString&, const QJsonValue&, const QJsonObject& attributes, DropReason reason) {
                             record(attributes, {false, reason});
                         });
        QObject::connect(reporter.get(), &TelemetryReporter::warning,
                         [this](const QString& context, const QString& message) {
                             // Checked on each warning, so every test using start() also verifies
                             // the context.
                             EXPECT_EQ(context, kEvents);
                             warnings.push_back(message.toStdString());
                         });
    }

    void record(const QJsonObject& attributes, Outcome outcome)
    {
        // An event that lost its id on the way is booked as -1, and a second such event then shows
        // up as a double end.
        const int id = attributes.value(QLatin1String("id")).toInt(-1);
        // Not fatal: the test goes on and the later outcome replaces the earlier one.
        EXPECT_FALSE(outcomes.count(id)) << "event " << id << " ended twice";
        outcomes[id] = outcome;
    }

    void submit(int id, const QString& kind = QStringLiteral("HEARTBEAT"), const QJsonObject& payload = {},
                QJsonObject attributes = {})
    {
        // The attributes come back with the end signals, which is how record() finds the event
        // again. Ids must differ within a run, or outcomes and submitted no longer match.
        attributes.insert(QStringLiteral("id"), id);
        reporter->submitTelemetry(kind, payload, attributes);
        ++submitted;
    }

    bool waitForOutcomes(int count)
    {
        // Keeps the event loop running while it waits and gives up after kWaitMs. It accepts more
        // than count, so tests that need an exact number check the size afterwards.
        return QTest::qWaitFor([&] { return static_cast<int>(outcomes.size()) >= count; }, kWaitMs);
    }

    // Every event submitted so far has ended, each once.
    void expectAllEnded()
    {
        // A fatal failure leaves only this helper, not the calling test, which carries on with its
        // next line.
        ASSERT_TRUE(waitForOutcomes(submitted)) << outcomes.size() << " of " << submitted << " ended";
        EXPECT_EQ(static_cast<int>(outcomes.size()), submitted);
    }

    // Empty while the event has not ended, so a test may dereference the result only after waiting
    // for that event.
    std::optional<Outcome> outcome(int id) const
    {
        const auto it = outcomes.find(id);
        return it == outcomes.end() ? std::nullopt : std::optional<Outcome>(it->second);
    }

    // Sizes in the order the server lists its requests; a retried batch is counted again for each
    // post.
    std::vector<qsizetype> batchSizes() const
    {
        std::vector<qsizetype> sizes;
        for (const LoopbackHttpRequest& request : server.requests())
            sizes.push_back(eventsOf(request.body).size());
        return sizes;
    }

    // Compares whole messages, so a changed wording counts as 0.
    long warningCount(const std::string& text) const { return std::count(warnings.begin(), warnings.end(), text); }

    // Holds the server's answers until released, so that the test can line events up behind a
    // request on the wire.
    void holdAnswers(std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> answer)
    {
        server.setHandler([this, answer = std::move(answer)](const LoopbackHttpRequest& request) {
            // Each request uses up one permit and blocks its handler until there is one. The
            // request is already on the wire then, which lets a test queue more events or change
            // settings behind it.
            gate.acquire();
            return answer(request);
        });
    }
    // The default is far more than a test's requests need, so later batches pass without a further
    // call. Unused permits stay in the semaphore and must be drained before answers can be held
    // again.
    void releaseAnswers(int n = 1000) { gate.release(n); }

    // Members are destroyed in reverse order, so the server outlives the reporter that posts to
    // it.
    LoopbackHttpServer server;
    QSemaphore gate;
    QSslConfiguration previousTls;
    std::optional<TestCredentialProvider> provider;
    std::unique_ptr<TelemetryReporter> reporter;
    std::map<int, Outcome> outcomes;
    std::vector<std::string> warnings;
    int submitted = 0;
};

// The worker takes event 0 with nothing on the wire and posts it alone. The other 149 gather
// behind the held answer and leave as a full batch of 100 and a rest of 49.
TEST_F(TelemetryReporterTest, SmallEventsGoOneThenInBatchesOfAHundredWithTheirCredentials)
{
    holdAnswers([](const LoopbackHttpRequest& request) { return acknowledge(request); });
    start(kRoutine);
    for (int id = 0; id < 150; ++id)
        submit(id);
    releaseAnswers();
    expectAllEnded();
    for (const auto& [id, result] : outcomes)
        EXPECT_TRUE(result.accepted) << id;

    EXPECT_EQ(batchSizes(), (std::vector<qsizetype>{1, 100, 49}));
    for (const LoopbackHttpRequest& request : server.requests()) {
        std::cout << "[server] " << (request.tls ? "TLS " : "plain ") << request.method.toStdString() << ' '
                  << request.target.toStdString() << " Authorization: " << request.header("Authorization").toStdString()
                  << " X-Kavro-Device-Fingerprint: " << request.header("X-Kavro-Device-Fingerprint").toStdString()
                  << " events: " << eventsOf(request.body).size() << '\n';
        EXPECT_TRUE(request.tls);
        EXPECT_EQ(request.version, "HTTP/1.1") << "though the server offers h2";
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), kEvents.toUtf8());
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + TestCredentialProvider::kAccessToken);
        EXPECT_EQ(request.header("X-Kavro-Device-Fingerprint"), TestCredentialProvider::kDeviceFingerprint);
    }
    // The envelopes are numbered across batches.
    const QJsonArray last = eventsOf(server.requests().back().body);
    // Numbering starts at 0, so the 150th event carries 149 although it is the 49th of its own
    // batch.
    EXPECT_EQ(last.last().toObject()["payload"].toObject()["context"].toObject()["sequence"].toInteger(), 149);
}

// Event 0 leaves at once; then 1 and 2 stop short of crash report 3, which goes alone, 4 and 5
// stop short of the profile data in 6, and 7 is left over: 1, 2, 1, 2, 1, 1. Order is kept, so a
// solo event splits the small ones around it.
TEST_F(TelemetryReporterTest, CrashReportsAndProfileDataTravelAlone)
{
    holdAnswers([](const LoopbackHttpRequest& request) { return acknowledge(request); });
    start(kCrash | kRoutine | kProfile);
    submit(0);
    submit(1);
    submit(2);
    submit(3, QStringLiteral("CRASH_REPORT"), crashPayload());
    submit(4);
    submit(5);
    // An ordinary event kind with an empty object: the presence of profileData is enough to make
    // it travel alone.
    submit(6, QStringLiteral("HEARTBEAT"), QJsonObject{{QStringLiteral("profileData"), QJsonObject()}});
    submit(7);
    releaseAnswers();
    expectAllEnded();
    EXPECT_EQ(batchSizes(), (std::vector<qsizetype>{1, 2, 1, 2, 1, 1}));
    const QList<LoopbackHttpRequest> requests = server.requests();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(eventsOf(requests[2].body)[0].toObject()["eventType"].toString(), QStringLiteral("CRASH_REPORT"));
    EXPECT_TRUE(eventsOf(requests[4].body)[0].toObject()["payload"].toObject()["data"].toObject().contains("profileData"));
}

// Calls the batch rule directly, without worker or server: how many events from the front of a
// queue go into one post.
TEST(TelemetryBatchAssembly, StopsAtAHundredEventsASoloEventOrTheSizeLimit)
{
    // Builds an event whose size is set by its note, wrapped as the reporter's envelopes are, with
    // the kind in eventType and the data below payload.
    const auto event = [](const char* kind, qsizetype noteBytes = 10) {
        const QJsonObject envelope{{QStringLiteral("eventType"), QString::fromLatin1(kind)},
                                   {QStringLiteral("payload"),
                                    QJsonObject{{QStringLiteral("data"),
                                                 QJsonObject{{QStringLiteral("note"), QString(noteBytes, 'x')}}}}}};
        return QueuedEvent::make(envelope, envelope["payload"].toObject()["data"], {});
    };
    const QueuedEvent small = event("HEARTBEAT");
    // Larger than the 262144 bytes a batch may hold, yet at the front it still counts as 1; a
    // length of 0 there would leave the queue stuck behind it.
    const QueuedEvent huge = event("HEARTBEAT", 300000);
    const QueuedEvent crash = event("CRASH_REPORT");
    // Two take about 180000 bytes and fit; the third brings the notes alone to 270000.
    const QueuedEvent third = event("HEARTBEAT", 90000); // three of these pass 262144 bytes
    const struct
    {
        const char* name;
        QList<QueuedEvent> queue;
        qsizetype expected;
    } cases[] = {
        {"empty", {}, 0},
        {"a hundred and one", QList<QueuedEvent>(101, small), 100},
        {"one over the limit first", {huge, small}, 1},
        {"one over the limit next", {small, huge}, 1},
        {"a crash report next", {small, small, crash, small}, 2},
        {"a crash report first", {crash, small}, 1},
        {"the size limit", {third, third, third}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(batchLength(c.queue, QStringLiteral("0.2.5"), QStringLiteral("vantorel1")), c.expected) << c.name;
}

// Event 0 is on the wire and takes no queue place. Events 1 to 1001 are one more than the 1000 the
// queue holds, so event 1 has to go.
TEST_F(TelemetryReporterTest, TheThousandAndFirstQueuedEventPushesOutTheOldest)
{
    server.setReply(kEvents, LoopbackHttpReply::silence());
    start(kRoutine);
    submit(0);
    // Without this wait event 0 could still be queued and would be the oldest one, pushed out in
    // place of event 1.
    ASSERT_TRUE(server.waitForRequests(1));
    for (int id = 1; id <= 1001; ++id)
        submit(id);
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcome(1)->reason, DropReason::Discarded) << "the oldest queued one";
    EXPECT_EQ(warningCount("Telemetry queue full; dropping oldest event."), 1);

    // The server stays silent, so nothing would end the remaining 1001 events. A new session
    // discards the post on the wire and the whole queue, which lets the test check every end.
    reporter->setSessionId(QStringLiteral("another-session"));
    expectAllEnded();
    for (const auto& [id, result] : outcomes)
        EXPECT_EQ(result.reason, DropReason::Discarded) << id;
}

TEST_F(TelemetryReporterTest, ABatchIsRetriedFiveTimesWithGrowingBackOffThenDropped)
{
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // The handler writes arrivals on the server's side while the test reads them below.
    QMutex mutex;
    server.setHandler([&](const LoopbackHttpRequest&) {
        QMutexLocker lock(&mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        return LoopbackHttpReply(503);
    });
    // A small base and cap keep the test short yet reach the cap: 50, 100, 200, 400, and then 600
    // in place of 800.
    start(kRoutine, 50, 600);
    submit(0);
    expectAllEnded();
    EXPECT_EQ(outcome(0)->reason, DropReason::RetriesExhausted);
    EXPECT_EQ(warningCount("Dropping telemetry event after 5 retries"), 1);
    QMutexLocker lock(&mutex);
    // The first post and five retries.
    ASSERT_EQ(arrivals.size(), 6u);
    const int backoffs[] = {50, 100, 200, 400, 600};
    for (size_t i = 0; i < 5; ++i) {
        // The gap also contains the time of the request itself, so only a lower bound can be
        // checked. For the first retry it is 50 * 95 / 100, or 47 ms in whole numbers.
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i + 1] - arrivals[i]).count();
        // A coarse timer may fire up to 5 % early.
        EXPECT_GE(gap, backoffs[i] * 95 / 100) << "retry " << i + 1;
    }
}

TEST_F(TelemetryReporterTest, RetryAfterHoldsEveryPostBackUntilItIsDue)
{
    // Queued for one request only; a post that came too early would still raise the request count
    // checked below.
    server.queueReply(kEvents, LoopbackHttpReply(429).header("Retry-After", "120"));
    start(kRoutine);
    QDateTime due;
    int changes = 0;
    QObject::connect(reporter.get(), &TelemetryReporter::retryNotBeforeChanged, [&](const QDateTime& when) {
        due = when;
        ++changes;
    });
    // Taken before the event is submitted, so the time to the due date is at least the 120 s asked
    // for; the check leaves one second for rounding.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    submit(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, kWaitMs));
    submit(1);
    // Longer than the 200 ms cap of the ordinary back-off, so a retry or a post of event 1 that
    // ignored Retry-After would have reached the server by now.
    QTest::qWait(300);
    EXPECT_EQ(changes, 1);
    EXPECT_GE(before.msecsTo(due), 119000);
    EXPECT_EQ(server.requestCount(), 1) << "nothing is posted before the time the service asked for";
    EXPECT_TRUE(outcomes.empty());

    // Ends both held events without sitting out the two minutes.
    reporter->setSessionId(QStringLiteral("another-session"));
    expectAllEnded();
}

// Covers three places an event can be when consent goes: routine event 0 on the wire is aborted,
// routine event 2 in the queue is dropped, and crash report 1 between them survives and is posted
// next.
TEST_F(TelemetryReporterTest, WithdrawnRoutineConsentAbortsTheBatchOnTheWireAndKeepsCrashReports)
{
    server.setReply(kEvents, LoopbackHttpReply::silence());
    start(kCrash | kRoutine);
    submit(0);
    // Event 0 must be on the wire before the flags change, or its abort would not be tested.
    ASSERT_TRUE(server.waitForRequests(1));
    submit(1, QStringLiteral("CRASH_REPORT"), crashPayload());
    submit(2);
    reporter->setConsentFlags(kCrash);
    ASSERT_TRUE(server.waitForRequests(2)) << "the crash report goes once the routine batch is gone";
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcome(0)->reason, DropReason::Discarded);
    EXPECT_EQ(outcome(2)->reason, DropReason::Discarded);
    EXPECT_FALSE(outcome(1)) << "the crash report is on the wire";
    EXPECT_EQ(eventsOf(server.requests()[1].body)[0].toObject()["eventType"].toString(), QStringLiteral("CRASH_REPORT"));
    // An abort caused by withdrawn consent is no failed request, so it must leave no diagnostic in
    // the log.
    for (const auto& line : testsupport::takeLogMessages())
        EXPECT_EQ(line.find("Telemetry request diagnostic"), std::string::npos) << line;

    reporter->setSessionId(QStringLiteral("another-session"));
    expectAllEnded();
}

TEST_F(TelemetryReporterTest, WithdrawnDeviceDetailsDropOnlyEventsWithADeviceSnapshot)
{
    server.setReply(kEvents, LoopbackHttpReply::silence());
    start(kRoutine | kDevice);
    // The ffbSnapshot key is what ties an event to the device consent; events 0 and 2 lack it and
    // stay.
    const QJsonObject device{{QStringLiteral("ffbSnapshot"), QJsonObject{{QStringLiteral("gain"), 0.8}}}};
    submit(0);
    ASSERT_TRUE(server.waitForRequests(1));
    submit(1, QStringLiteral("HEARTBEAT"), device);
    submit(2);
    submit(3, QStringLiteral("HEARTBEAT"), device);
    reporter->setConsentFlags(kRoutine);
    ASSERT_TRUE(waitForOutcomes(2));
    // Gives a wrong third outcome or an aborted and repeated post time to appear before the exact
    // counts are checked.
    QTest::qWait(100);
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcome(1)->reason, DropReason::Discarded);
    EXPECT_EQ(outcome(3)->reason, DropReason::Discarded);
    EXPECT_EQ(server.requestCount(), 1) << "the batch on the wire holds no snapshot and stays";

    reporter->setSessionId(QStringLiteral("another-session"));
    expectAllEnded();
}

// One event per case, so the reply decides that event alone. A single rejected event ends as
// Refused just like a 400, but only the HTTP failure raises the error signal.
TEST_F(TelemetryReporterTest, RepliesDecideEachEventsEnd)
{
    const struct
    {
        const char* name;
        std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> answer;
        bool accepted;
        DropReason reason;
        int errors; // permanent failures are errors
    } cases[] = {
        {"acknowledged", [](const LoopbackHttpRequest& r) { return acknowledge(r); }, true, DropReason::Refused, 0},
        {"rejected alone", [](const LoopbackHttpRequest& r) { return acknowledge(r, 1); }, false, DropReason::Refused, 0},
        {"401", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(401); }, false, DropReason::Unauthorized, 1},
        {"403", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(403); }, false, DropReason::Unauthorized, 1},
        {"413", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(413); }, false, DropReason::TooLarge, 1},
        {"400", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(400); }, false, DropReason::Refused, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case submits id 0 again; without clearing, record() would report a double end and
        // the waits would return at once.
        outcomes.clear();
        submitted = 0;
        server.setHandler(c.answer);
        start(kRoutine);
        int errors = 0;
        // Connected after start(), which creates the reporter this signal belongs to.
        QObject::connect(reporter.get(), &TelemetryReporter::error, [&](const QString& context, const QString&) {
            EXPECT_EQ(context, kEvents);
            ++errors;
        });
        submit(0);
        expectAllEnded();
        EXPECT_EQ(outcome(0)->accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(outcome(0)->reason, c.reason);
        }
        EXPECT_EQ(errors, c.errors);
        // Destroyed inside the loop body, while the errors counter its handler refers to still
        // exists.
        reporter.reset();
    }
}

// However large a reply, the worker holds no more of it than of a small one: past 16384 bytes it
// stops reading, a body that comes encoded it does not read at all, and the batch goes the way of
// an invalid acknowledgement or of its failure.
TEST_F(TelemetryReporterTest, AHugeReplyCostsNoMoreMemoryThanASmallOneAndTheBatchIsRetried)
{
    // Far above the allowance checked at the end, so a worker that kept the body could not pass
    // unnoticed.
    constexpr qint64 kHuge = 256LL * 1024 * 1024;
    const struct
    {
        const char* name;
        int status;
        QByteArray encoding; // of the huge reply; empty: as stored
        std::string warning;
    } cases[] = {
        {"200", 200, {}, "Invalid diagnostic acknowledgment; delivery is unconfirmed."},
        {"503", 503, {}, "Diagnostic upload failed (HTTP 503)."},
        {"200 in gzip", 200, "gzip", "Invalid diagnostic acknowledgment; delivery is unconfirmed."},
        {"503 in deflate", 503, "deflate", "Diagnostic upload failed (HTTP 503)."},
    };
    for (const auto& c : cases) {
        const LoopbackHttpReply huge =
            (c.encoding.isEmpty() ? LoopbackHttpReply(c.status).streamed(kHuge)
                                  : testsupport::encodedReply(c.status, c.encoding, kHuge))
                .header("Content-Type", "application/json");
        // Indexed by isHuge: 0 holds the growth with the small reply, 1 with the huge one. The
        // small run comes first as the baseline.
        long peakKiB[2] = {};
        for (const bool isHuge : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (isHuge ? " huge" : " of 1 KiB"));
            outcomes.clear();
            warnings.clear();
            submitted = 0;
            server.clearRequests();
            // Shared with the handler, which stays installed in the server after this pass of the
            // loop ends; atomic because the handler counts on the server's side.
            auto answered = std::make_shared<std::atomic<int>>(0);
            const LoopbackHttpReply first =
                isHuge ? huge : LoopbackHttpReply(c.status).header("Content-Type", "application/json").streamed(1024);
            // fetch_add gives the count before adding: 0 for the first post, which gets the reply
            // under test, and 1 for the retry, which is acknowledged.
            server.setHandler([first, answered](const LoopbackHttpRequest& request) {
                return answered->fetch_add(1) > 0 ? acknowledge(request) : first;
            });
            start(kRoutine);
            // Measured from after start(), so building the reporter is not part of the growth.
            const testsupport::PeakResidentGrowth growth;
            ASSERT_TRUE(growth.valid());
            submit(0);
            expectAllEnded();
            peakKiB[isHuge] = growth.growthKiB();
            EXPECT_TRUE(outcome(0)->accepted) << "retried, then acknowledged";
            EXPECT_EQ(server.requestCount(), 2);
            EXPECT_EQ(warningCount(c.warning), 1);
            // The request asks for an unencoded body; the server's gzip and deflate replies ignore
            // that on purpose.
            EXPECT_EQ(server.requests().front().header("Accept-Encoding"), "identity");
            reporter.reset();
        }
        std::cout << "peak resident memory growth with a reply of HTTP " << c.name << ": " << peakKiB[0]
                  << " KiB for 1 KiB, " << peakKiB[1] << " KiB for 256 MiB\n";
        // Only the difference counts, since both runs pay the same for the request, its retry and
        // the acknowledgement.
        EXPECT_LT(peakKiB[1] - peakKiB[0], testsupport::kPeakAllowanceKiB) << c.name;
    }
}

// Headers that do not end soon after the request went out fail it as the time-out does, long
// before the request's own time-out.
TEST_F(TelemetryReporterTest, HeadersThatDoNotEndInTimeAreATimeOut)
{
    auto answered = std::make_shared<std::atomic<int>>(0);
    server.setHandler([answered](const LoopbackHttpRequest& request) {
        if (answered->fetch_add(1) > 0)
            return acknowledge(request);
        // Opens a header line, sends 32 MiB of its value and then stalls without ending the head,
        // so no reply is complete and only a time limit can end the first post.
        return LoopbackHttpReply(200).openHead().body("X-Padding: ").repeated("a", 32LL * 1024 * 1024).stall();
    });
    // Short headers, yet long enough for the retry's answer on a loaded machine.
    start(kRoutine, 20, 200, {10 * 60 * 1000, 1000});
    // The request's own limit is ten minutes and the header limit 1000 ms. The test waits 30 s at
    // most, so reaching the retry shows that the header limit ended the first post.
    submit(0);
    expectAllEnded();
    EXPECT_TRUE(outcome(0)->accepted) << "retried, then acknowledged";
    EXPECT_EQ(server.requestCount(), 2);
    // HTTP 0 because no status was received before the head was cut off.
    EXPECT_EQ(warningCount("Diagnostic upload failed (HTTP 0)."), 1);
}

// A head far larger than any service sends fails the batch as the time-out does as soon as it has
// come, or when the deadline ends it first, and its connection is closed: the worker then holds
// what it holds after a reply of 1 KiB, and the batch's retry is acknowledged. So is a chunked
// body of 256 MiB over plain HTTP, refused past the excerpt; what it costs is only shown: Qt reads
// a chunked body from a plain socket in one loop while the sender keeps up, and on two busy cores
// it read the whole body in 3 runs of 100 before the refusal could reach it.
TEST_F(TelemetryReporterTest, HeaderFloodsAndAChunkedBodyFailAsATimeOutOrTooLarge)
{
    struct Run
    {
        const char* name;
        qint64 kept; // of a flood, what Qt keeps until the verdict; -1: not checked
        std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> first;
        bool plain;
        std::string warning; // empty: no flood, acknowledged at once
    };
    // Spaces after a JSON value are allowed, so the acknowledgement stays valid while the body is
    // filled up to 1024 bytes.
    const auto padded = [](const LoopbackHttpRequest& request) {
        QByteArray body = acknowledgementFor(request.body);
        body += QByteArray(1024 - body.size(), ' ');
        return LoopbackHttpReply(200).header("Content-Type", "application/json").body(body);
    };
    // Order matters: an entry without a warning sets the baseline for the floods after it. The
    // small TLS reply precedes the floods, and the plain one precedes the chunked body.
    std::vector<Run> runs = {{"a reply of 1 KiB", 0, padded, false, {}}};
    // Each handler gets its own copy of the reply, because the list of floods is gone once this
    // loop ends.
    for (testsupport::HeaderFlood& flood : testsupport::headerFloods())
        runs.push_back({flood.name, flood.bytes, [reply = flood.reply](const LoopbackHttpRequest&) { return reply; },
                        false, "Diagnostic upload failed (HTTP 0)."});
    runs.push_back({"a reply of 1 KiB over plain HTTP", 0, padded, true, {}});
    runs.push_back({"a chunked body of 256 MiB over plain HTTP", -1,
                    [](const LoopbackHttpRequest&) { return LoopbackHttpReply(200).chunked().streamed(256LL << 20); },
                    true, "Invalid diagnostic acknowledgment; delivery is unconfirmed."});

    // What only the first worker of the process pays, loading the TLS back-end, counts for no run.
    server.setHandler(padded);
    start(kRoutine);
    // The id -1 keeps this event apart from the runs' event 0; the loop below clears its outcome
    // anyway.
    submit(-1);
    expectAllEnded();
    reporter.reset();

    testsupport::RunCost small;
    for (const Run& run : runs) {
        const std::string what = std::string("upload worker, ") + run.name;
        SCOPED_TRACE(what);
        outcomes.clear();
        warnings.clear();
        submitted = 0;
        server.clearRequests();
        auto answered = std::make_shared<std::atomic<int>>(0);
        server.setHandler([first = run.first, answered](const LoopbackHttpRequest& request) {
            return answered->fetch_add(1) > 0 ? acknowledge(request) : first(request);
        });
        start(kRoutine, 20, 200, {}, run.plain);
        const testsupport::PeakResidentGrowth growth;
        ASSERT_TRUE(growth.valid());
        QElapsedTimer clock;
        qint64 verdictMs = -1;
        // A second handler beside the one from start(), for the time of the first warning only;
        // later warnings leave the verdict as it is.
        QObject::connect(reporter.get(), &TelemetryReporter::warning, [&] {
            if (verdictMs < 0)
                verdictMs = clock.elapsed();
        });
        // Started right before the submit, so connecting and measuring set-up are not timed.
        clock.start();
        submit(0);
        expectAllEnded();
        if (verdictMs < 0)
            verdictMs = clock.elapsed(); // acknowledged at once
        EXPECT_TRUE(outcome(0)->accepted);
        const QList<LoopbackHttpRequest> requests = server.requests();
        // A baseline is acknowledged on its first post; each of the others needs one retry.
        ASSERT_EQ(requests.size(), run.warning.empty() ? 1 : 2);
        for (const LoopbackHttpRequest& request : requests)
            EXPECT_EQ(request.version, "HTTP/1.1");
        // Checked while the reporter still lives, so the connections were closed for the verdict
        // and not by its destruction.
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.openConnectionCount() == 0; }, kWaitMs))
            << "no connection kept";
        // Taken before the reset, so that tearing down the worker adds nothing to the cost.
        const testsupport::RunCost cost = testsupport::RunCost::of(verdictMs, growth);
        reporter.reset();
        if (run.warning.empty()) {
            small = cost;
            testsupport::printCost(what, small);
            continue;
        }
        EXPECT_EQ(warningCount(run.warning), 1);
        // The chunked body has no limit set for it, so its cost is only printed; a flood is
        // compared with the last baseline and with what may be kept of it.
        if (run.kept < 0)
            testsupport::printCost(what, cost);
        else
            testsupport::expectFloodCost(what, cost, small, run.kept);
    }
}

// Five ways to be turned away before any post: missing consent, a malformed kind, an unknown kind,
// too much data and a time window already over. None of them may reach the server.
TEST_F(TelemetryReporterTest, EventsThatMayNotGoEndAtOnce)
{
    start(kRoutine);
    QDateTime now = QDateTime::currentDateTimeUtc();
    submit(0, QStringLiteral("CRASH_REPORT"), crashPayload()); // no crash consent
    submit(1, QStringLiteral(" 9bad"));
    submit(2, QStringLiteral("UNKNOWN_KIND"));
    submit(3, QStringLiteral("HEARTBEAT"), QJsonObject{{QStringLiteral("note"), QString(3000, 'x')}});
    expectAllEnded(); // the gate changes at once, so consent waits for these
    reporter->setConsentFlags(kCrash | kRoutine);
    // Consent is present by now, so only the notAfter one second in the past can stop this report.
    submit(4, QStringLiteral("CRASH_REPORT"), crashPayload(),
           QJsonObject{{QStringLiteral("notAfter"), now.addSecs(-1).toString(Qt::ISODateWithMs)}});
    expectAllEnded();
    EXPECT_EQ(outcome(0)->reason, DropReason::Discarded);
    EXPECT_EQ(outcome(1)->reason, DropReason::Refused);
    EXPECT_EQ(outcome(2)->reason, DropReason::Refused);
    EXPECT_EQ(outcome(3)->reason, DropReason::TooLarge);
    EXPECT_EQ(outcome(4)->reason, DropReason::Expired) << "past its time window when its batch was due";
    // Once, although two events end as Refused: just one of the two kinds is reported as an
    // invalid type.
    EXPECT_EQ(warningCount("Dropped diagnostic event with an invalid type."), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TelemetryReporterTest, CredentialsThatCannotBeUsedDiscardEveryEvent)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct
    {
        const char* name;
        // Changes one thing in an otherwise usable record, so each case has a single cause.
        std::function<void(UploadCredentials&)> spoil;
    } cases[] = {
        // Not 301 s: the worker reads the clock later, and a loaded machine can take seconds.
        {"issued 330 s ahead", [&](UploadCredentials& c) { c.issuedAt = now.addSecs(330); }},
        {"expired", [&](UploadCredentials& c) { c.expiresAt = now.addSecs(-1); }},
        {"not marked valid", [](UploadCredentials& c) { c.valid = false; }},
        {"for another service", [](UploadCredentials& c) { c.serviceUrl = QUrl(QStringLiteral("https://elsewhere.example/")); }},
        {"no token", [](UploadCredentials& c) { c.accessToken.clear(); }},
    };
    start(kRoutine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spoilt = provider->record(now);
        c.spoil(*spoilt);
        reporter->setOnlineCredentials(spoilt, TestCredentialProvider::Replaced);
        // The running total doubles as the id: the argument is read before submit() raises the
        // counter, so the event is found again at submitted - 1. Ids go on rising over the cases
        // and the outcomes need no clearing.
        submit(submitted);
        expectAllEnded();
        EXPECT_EQ(outcome(submitted - 1)->reason, DropReason::Discarded);
    }
    // 300 s ahead is still within the clock allowance, 301 s is not.
    auto early = provider->record(now);
    early->issuedAt = now.addSecs(299);
    // The time is passed in, so one second on either side of the limit can be checked here without
    // depending on how fast the machine is.
    EXPECT_TRUE(credentialsUsable(early.get(), reporter->baseUrl(), now));
    early->issuedAt = now.addSecs(301);
    EXPECT_FALSE(credentialsUsable(early.get(), reporter->baseUrl(), now));
    EXPECT_EQ(server.requestCount(), 0);
}

// Event 0 is on the wire and 1 and 2 are queued when the credentials change. The queued ones are
// discarded in each case. Event 0 keeps its acknowledgement if the update is Refresh, is not
// retried after a 503, and is discarded despite a 200 if the update is Replaced.
TEST_F(TelemetryReporterTest, ACredentialChangeWhileARequestIsOnTheWire)
{
    const struct
    {
        const char* name;
        bool withdraw; // else a new record for the same service
        int update;
        int status;    // the server's answer
        std::optional<DropReason> first; // none: accepted
    } cases[] = {
        {"withdrawn, update 0, acknowledged", true, TestCredentialProvider::Refresh, 200, std::nullopt},
        {"withdrawn, update 0, 503", true, TestCredentialProvider::Refresh, 503, DropReason::Discarded},
        {"replaced, update 0, 503: no retry", false, TestCredentialProvider::Refresh, 503, DropReason::Discarded},
        {"replaced, another update", false, TestCredentialProvider::Replaced, 200, DropReason::Discarded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        submitted = 0;
        server.clearRequests();
        // Takes back the permits left from the case before, 999 after one answer out of 1000;
        // otherwise this case's answer would not be held. With none left it returns at once.
        gate.acquire(gate.available());
        const int status = c.status;
        holdAnswers([status](const LoopbackHttpRequest& r) {
            return status == 200 ? acknowledge(r) : LoopbackHttpReply(status);
        });
        start(kRoutine);
        submit(0);
        ASSERT_TRUE(server.waitForRequests(1));
        submit(1);
        submit(2);
        // Has to come before the answers are released, so that the reply meets credentials that
        // have already changed.
        reporter->setOnlineCredentials(c.withdraw ? nullptr : provider->handle(), c.update);
        releaseAnswers();
        expectAllEnded();
        EXPECT_EQ(outcome(1)->reason, DropReason::Discarded);
        EXPECT_EQ(outcome(2)->reason, DropReason::Discarded);
        if (c.first) {
            EXPECT_EQ(outcome(0)->reason, *c.first);
        } else {
            EXPECT_TRUE(outcome(0)->accepted);
        }
        // Counts retries as well as new batches, so neither a repeat of event 0 nor a post of 1
        // and 2 took place.
        EXPECT_EQ(server.requestCount(), 1);
        reporter.reset();
    }
}

TEST_F(TelemetryReporterTest, AnotherSessionOrServiceDropsEverythingPendingAndRestartsTheSequence)
{
    server.setReply(kEvents, LoopbackHttpReply::silence());
    start(kRoutine);
    reporter->setSessionId(QStringLiteral("first"));
    submit(0);
    ASSERT_TRUE(server.waitForRequests(1));
    submit(1);
    // The number changes when pending work is cut off, so an equal value shows that the next two
    // calls had no effect. The spaces around the session name are ignored.
    const int64_t generation = reporter->generation();
    reporter->setSessionId(QStringLiteral(" first "));
    reporter->setBaseUrl(server.url());
    EXPECT_EQ(reporter->generation(), generation) << "the same session and service change nothing";

    reporter->setSessionId(QStringLiteral("second"));
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcome(0)->reason, DropReason::Discarded);
    EXPECT_EQ(outcome(1)->reason, DropReason::Discarded);
    submit(2);
    ASSERT_TRUE(server.waitForRequests(2));
    const QJsonObject envelope = eventsOf(server.requests()[1].body)[0].toObject();
    EXPECT_EQ(envelope["sessionId"].toString(), QStringLiteral("second"));
    // Events 0 and 1 came before, so a sequence that ran on would give 2.
    EXPECT_EQ(envelope["payload"].toObject()["context"].toObject()["sequence"].toInteger(), 0);

    // A different service address, which discards the post still waiting on the silent server.
    reporter->setBaseUrl(QUrl(QStringLiteral("https://127.0.0.2:9/")));
    expectAllEnded();
    EXPECT_EQ(outcome(2)->reason, DropReason::Discarded);
}

// The owner's construction (the main window at start) does not wait for the TLS back-ends: the
// worker's thread starts from the event loop, and what was handed over before is still sent.
TEST_F(TelemetryReporterTest, TheWorkerStartsFromTheEventLoopAndKeepsWhatCameBefore)
{
    server.setHandler([](const LoopbackHttpRequest& request) { return acknowledge(request); });
    start(kRoutine);
    submit(0);
    QPointer<QThread> thread = reporter->workerThread();
    ASSERT_TRUE(thread);
    // No event loop has run since start(), so the thread is only prepared. Event 0 was submitted
    // before it ran and must still arrive.
    EXPECT_FALSE(thread->isRunning());
    // The wait has to run the event loop, since that is what starts the worker's thread.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(thread->isRunning());
    expectAllEnded();
    EXPECT_TRUE(outcome(0)->accepted);

    // Gone before the event loop ran: the thread still starts and stops, and goes with its owner.
    start(kRoutine);
    thread = reporter->workerThread();
    reporter.reset();
    // The QPointer turns null when the thread object is deleted, so the destructor has finished
    // with the thread before it returns.
    EXPECT_TRUE(thread.isNull());
}

TEST_F(TelemetryReporterTest, DestroyedWithAStalledPostTheThreadEndsInTime)
{
    server.setReply(kEvents, LoopbackHttpReply::silence());
    start(kRoutine);
    submit(0);
    // Makes sure that the post is really stalled on the wire; without it the reporter might be
    // destroyed while idle.
    ASSERT_TRUE(server.waitForRequests(1));
    QPointer<QThread> thread = reporter->workerThread();
    ASSERT_TRUE(thread && thread->isRunning());
    reporter.reset();
    EXPECT_TRUE(thread.isNull()) << "finished in time and deleted with its owner, never detached";
}

// The wait is base * 2^(attempts - 1), cut at the cap. With a base of 5000 the fifth attempt would
// be 80000 and becomes 60000, and so does the ninth.
TEST(TelemetryRetryBackoff, DoublesFromTheBaseUpToTheCap)
{
    for (const auto& [attempts, expected] : std::vector<std::pair<int, int64_t>>{
             {1, 5000}, {2, 10000}, {3, 20000}, {4, 40000}, {5, 60000}, {9, 60000}})
        EXPECT_EQ(retryBackoffMs(attempts, kRetryBaseMs, kRetryMaxMs), expected) << attempts;
    EXPECT_EQ(retryBackoffMs(3, 50, 600), 200);
    // 50 * 16 is 800 and is cut to 600, the last step of the retry test above.
    EXPECT_EQ(retryBackoffMs(5, 50, 600), 600);
}

} // namespace
