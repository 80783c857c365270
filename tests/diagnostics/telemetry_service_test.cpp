// The telemetry service against a real crash folder and a real TLS server on loopback: each crash
// report's road through submission, acceptance, refusal and retries; consent, credentials and
// sampling of diagnostic events; the upload payload; storage failures and shutdown.

#include "diagnostics/telemetry_service.h"

#include "crash_report_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_credential_provider.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QJsonDocument>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using namespace crashreporttest;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpRequest;
using testsupport::LoopbackHttpServer;
using testsupport::TestCredentialProvider;
using State = TelemetryService::CrashReportState;

// Consent flags are separate bits, so a test can combine them: kDevice | kProfile is 4 | 8 = 12.
// They go both to setConsentFlags() and straight to buildCrashReportPayload().
constexpr int32_t kCrash = 1;
constexpr int32_t kRoutine = 2;
constexpr int32_t kDevice = 4;
constexpr int32_t kProfile = 8;
// An upper limit, not a delay: the waits that use it return as soon as their condition holds, so
// only a failing test spends the full 30 seconds.
constexpr int kWaitMs = 30000;

// A body that is not JSON, or that has no "events" array, gives an empty array instead of an
// error, so callers compare the size before they rely on an element.
QJsonArray eventsOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("events")).toArray();
}

// Counts the events in the post and reports that number as accepted, written as a string, so a
// post with one event is answered with "accepted":"1". The count has to come from the request for
// the answer to fit what was sent.
LoopbackHttpReply acknowledge(const LoopbackHttpRequest& request)
{
    const auto count = static_cast<int>(eventsOf(request.body).size());
    return LoopbackHttpReply(200)
        .header("Content-Type", "application/json")
        .body(QStringLiteral(R"({"accepted":"%1","rejected":"0","requestId":"r"})").arg(count).toUtf8());
}

// A record captured an hour ago, so nothing about it has expired.
QJsonObject freshRecord(const QString& id)
{
    QJsonObject record = makeRecord(id, 0);
    record.insert(QStringLiteral("capturedAt"), timeText(QDateTime::currentDateTimeUtc().addSecs(-3600)));
    record.insert(QStringLiteral("appVersion"), QStringLiteral("0.2.5"));
    return record;
}

// Joins a crash folder, a loopback server and a service, and records what the service announces. A
// test writes its records, calls start() and then triggers a pass. The recorded lists outlive a
// single service, so a test that starts several clears them between rounds.
class TelemetryServiceTest : public CrashFolderTest
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // server to talk to.
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        previousTls = QSslConfiguration::defaultConfiguration();
        // The default TLS configuration belongs to the whole process. It is saved first and
        // changed before a service exists, so that the uploader's connections accept the loopback
        // server's certificate.
        QSslConfiguration::setDefaultConfiguration(LoopbackHttpServer::trustingConfiguration());
        server.setHandler([](const LoopbackHttpRequest& request) { return acknowledge(request); });
    }

    void TearDown() override
    {
        // The service goes first because its destructor can still announce states, which the
        // connected lambdas append to this fixture. Left to member destruction, states and
        // warnings would be gone before it, since they are declared after it and members are
        // destroyed in reverse order.
        service.reset();
        QSslConfiguration::setDefaultConfiguration(previousTls);
    }

    // Builds a service on the crash folder with the given consent; an empty url means the loopback
    // server. It does not call processCrashReports(), so a test can still install file guards or
    // change the folder or credentials before the first pass.
    void start(int32_t flags, const QUrl& url = {})
    {
        TelemetryClientInfo info;
        info.endpoint = url.isEmpty() ? server.url() : url;
        info.appVersion = QStringLiteral("0.2.5");
        service = std::make_unique<TelemetryService>(info, TelemetryService::SnapshotProviders{}, nullptr, nullptr);
        // Short intervals let the retry test use up every retry well within kWaitMs.
        service->reporter()->setRetryIntervals(10, 20);
        service->setCrashFolderForTesting(folder(), newId());
        provider.emplace(info.endpoint);
        // Kept so that a test can hand in this very handle again, which the service treats
        // differently from a new one: after a refusal only the new one sets the report moving.
        credentials = provider->handle();
        service->setConsentFlags(flags);
        service->setUploadCredentials(credentials, TestCredentialProvider::Refresh);
        // Connected after the setup calls, so the lists hold only what is announced from here on.
        // The lambdas have no receiver context and therefore run directly in the emitting thread;
        // the lists carry no lock, so these signals have to come from the test's thread.
        QObject::connect(service.get(), &TelemetryService::crashReportStateChanged,
                         [this](const State& state) { states.append(state); });
        QObject::connect(service.get(), &TelemetryService::warning,
                         [this](const QString&, const QString& message) { warnings.append(message); });
        // Only the latest announcement is kept, so tests see the current retry state and not how
        // it came about.
        QObject::connect(service.get(), &TelemetryService::retryWorkChanged, [this](bool pending, const QDateTime& due) {
            retryPending = pending;
            retryDue = due;
        });
    }

    // Searches from the newest entry back and returns null when the report was never announced.
    // The pointer refers into states, so it must not be kept across anything that runs the event
    // loop or clears the list.
    const State* lastState(const QString& id) const
    {
        for (qsizetype i = states.size() - 1; i >= 0; --i) {
            if (states[i].reportId == id)
                return &states[i];
        }
        return nullptr;
    }

    // The first pass reads the crash folder off this thread and finishes from the event loop.
    bool firstPass()
    {
        // The store pointer stays null while the folder is being read, so a non-null one marks the
        // end of the opening. That says nothing about uploads, which may still be under way when
        // this returns.
        service->processCrashReports();
        return QTest::qWaitFor([this] { return service->crashReportStore() != nullptr; }, kWaitMs);
    }

    // Looks only at the report's latest state between rounds of event processing. A status that is
    // quickly replaced can be missed, so wait for one that lasts, such as Uploaded or Rejected,
    // and check the ones passed through with statusesOf().
    bool waitForStatus(const QString& id, int32_t status)
    {
        return QTest::qWaitFor(
            [&] {
                const State* state = lastState(id);
                return state && state->status == status;
            },
            kWaitMs);
    }

    // Keeps the order and any repeats, so comparing the whole list also catches a state announced
    // twice or one that should not have appeared.
    QList<int32_t> statusesOf(const QString& id) const
    {
        QList<int32_t> statuses;
        for (const State& state : states) {
            if (state.reportId == id)
                statuses.append(state.status);
        }
        return statuses;
    }

    // Content that does not parse gives an empty object, in which contains() and toBool() are both
    // false.
    QJsonObject recordOnDisk(const QString& id) const
    {
        return QJsonDocument::fromJson(readFile(recordPath(id))).object();
    }

    // The states and warnings so far, for a failure's message.
    std::string history() const
    {
        std::string text;
        for (const State& state : states)
            text += QStringLiteral("%1 status %2 wait %3 operation %4 drop %5\n")
                        .arg(state.reportId.left(8))
                        .arg(state.status)
                        .arg(state.waitReason)
                        .arg(state.storageOperation)
                        .arg(state.lastDropReason)
                        .toStdString();
        for (const QString& warning : warnings)
            text += warning.toStdString() + "\n";
        return text;
    }

    LoopbackHttpServer server;
    QSslConfiguration previousTls;
    // Optional because the provider needs the endpoint, which is known only in start(); each
    // start() replaces it.
    std::optional<TestCredentialProvider> provider;
    vantorel::telemetry::CredentialsHandle credentials;
    std::unique_ptr<TelemetryService> service;
    QList<State> states;
    QStringList warnings;
    bool retryPending = false;
    QDateTime retryDue;
};

// Reading the stored reports on the first pass keeps the GUI thread free: the call returns while
// the reading is held up, and the pass ends from the event loop once it is done.
TEST_F(TelemetryServiceTest, TheFirstPassReadsTheFolderOffThisThreadAndItsResultArrives)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    start(kCrash);
    QThread* const gui = QThread::currentThread();
    // Atomic because the guard reads it on the reading thread while the test sets it from this
    // one.
    std::atomic<bool> release{false};
    std::atomic<int> readsElsewhere{0};
    // The guard holds up any file operation made off the GUI thread until release is set, and lets
    // those on the GUI thread through at once, since blocking there would stop the test itself.
    // Returning true allows the operation to proceed.
    service->setCrashStoreFileGuardForTesting([&](CrashReportStore::FileOperation, const QString&) {
        if (QThread::currentThread() != gui) {
            ++readsElsewhere;
            while (!release.load())
                QThread::msleep(1);
        }
        return true;
    });
    service->processCrashReports();
    // Both checks are certain rather than a matter of timing, because the reader cannot get past
    // the guard yet.
    EXPECT_TRUE(service->isOpeningCrashReportStore());
    EXPECT_EQ(service->crashReportStore(), nullptr);
    service->processCrashReports(); // the pass under way is this one
    // Runs the event loop, so a state published before the reading was done would show up in the
    // list.
    QTest::qWait(20);
    EXPECT_TRUE(states.isEmpty());
    release = true;
    ASSERT_TRUE(waitForStatus(id, TelemetryService::Uploaded)) << history();
    EXPECT_GT(readsElsewhere.load(), 0);
    EXPECT_FALSE(service->isOpeningCrashReportStore());
    service.reset();

    // Destroyed while it reads, the service waits for the reading and publishes nothing.
    states.clear();
    const QString other = newId();
    writeRecord(freshRecord(other));
    start(kCrash);
    // Slows each read instead of blocking it: the destructor waits for the reading, so a guard
    // that waited for a release after reset() would never let it end.
    service->setCrashStoreFileGuardForTesting([gui](CrashReportStore::FileOperation, const QString&) {
        if (QThread::currentThread() != gui)
            QThread::msleep(20);
        return true;
    });
    service->processCrashReports();
    service.reset();
    // Gives deliveries still queued at destruction a chance to run before the list is checked.
    QTest::qWait(20);
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(TelemetryServiceTest, AnAcceptedReportIsMarkedBeforeItsPostThenRemoved)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    // Set in the server's handler at the moment the post arrives, so it shows what was on disk by
    // then and not what was written later.
    std::atomic<bool> markedBeforePost{false};
    server.setHandler([&](const LoopbackHttpRequest& request) {
        markedBeforePost = QJsonDocument::fromJson(readFile(recordPath(id))).object().contains("submittedAt");
        return acknowledge(request);
    });
    start(kCrash);
    service->processCrashReports();

    ASSERT_TRUE(waitForStatus(id, TelemetryService::Uploaded)) << history();
    // The exact sequence: one announcement per step, with no repeat and no detour through Waiting.
    EXPECT_EQ(statusesOf(id), (QList<int32_t>{TelemetryService::ReadyToSubmit, TelemetryService::Submitted,
                                              TelemetryService::Uploaded}));
    EXPECT_TRUE(markedBeforePost);
    EXPECT_FALSE(QFile::exists(recordPath(id)));
    ASSERT_EQ(server.requests().size(), 1);
    const LoopbackHttpRequest request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + TestCredentialProvider::kAccessToken);
    const QJsonArray events = eventsOf(request.body);
    ASSERT_EQ(events.size(), 1);
    // Compact output has no spaces, and searching the whole text finds a key or value at whatever
    // depth the event nests it.
    const QByteArray text = QJsonDocument(events[0].toObject()).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains("\"CRASH_REPORT\"")) << text.toStdString();
    EXPECT_TRUE(text.contains(id.toLatin1()));
    EXPECT_TRUE(text.contains("\"timestamp\""));
    // The capture time travels under the name "timestamp"; the record's own key must not go out
    // with it.
    EXPECT_FALSE(text.contains("capturedAt"));
}

// A record crash capture filled to the limit has no room for the marks: trimmed as capture trims
// when it is marked submitted, it can still take the refusal its size earns.
TEST_F(TelemetryServiceTest, AFullSizeRecordIsTrimmedToTakeItsMarks)
{
    const QString id = newId();
    QJsonObject record = freshRecord(id);
    QJsonArray frames;
    for (int i = 0; i < 32; ++i)
        frames.append(QStringLiteral("vantorel+0x%1").arg(0x1000 + i, 0, 16));
    record.insert("stackTrace", frames);
    record.insert("ffbSnapshot", QJsonObject{{"gain", 0.5}, {"profile", QJsonObject{{"name", "GT3"}}}});
    // The filler brings the record to exactly the limit. If the record measures 1500 bytes with
    // its old details, the new text has limit - 1500 + 14 characters, and 1500 - 14 plus that is
    // the limit. This works because 'd' takes one byte and needs no JSON escape.
    const qsizetype size = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
    // In place of the 14 characters of "std::terminate".
    record.insert("details", QString(CrashReportStore::kMaxRecordBytes - size + 14, QLatin1Char('d')));
    writeRecord(record);
    // Checks that the file was written in the same compact form that was measured; otherwise the
    // record would not be at the limit and the test would prove nothing.
    ASSERT_EQ(readFile(recordPath(id)).size(), CrashReportStore::kMaxRecordBytes);
    start(kCrash);
    service->processCrashReports();

    ASSERT_TRUE(waitForStatus(id, TelemetryService::Rejected)) << history();
    // The refusal comes from the event's size, and its mark has to fit as well, which it can only
    // because marking the report submitted already made room.
    EXPECT_EQ(lastState(id)->lastDropReason, uint8_t(vantorel::telemetry::DropReason::TooLarge));
    const QJsonObject marked = recordOnDisk(id);
    EXPECT_TRUE(marked.contains("submittedAt"));
    EXPECT_TRUE(marked.value("uploadRejected").toBool());
    // Both parts of the snapshot are given up, the profile listed before the device data.
    EXPECT_EQ(marked.value("omitted").toArray(), (QJsonArray{"profile", "device"}));
    EXPECT_TRUE(marked.value("stackTraceTruncated").toBool());
    // The stack is shortened, not dropped: between 2 and 31 of the 32 frames remain, and the
    // details text is left whole.
    const qsizetype kept = marked.value("stackTrace").toArray().size();
    EXPECT_GT(kept, 1);
    EXPECT_LT(kept, 32);
    EXPECT_EQ(marked.value("details"), record.value("details"));
}

TEST_F(TelemetryServiceTest, RefusalsMarkTheFileAndAreNeverOfferedAgain)
{
    // These client errors are final for a report. Other 4xx answers are not: 401 waits for new
    // credentials, while 408 and 429 are retried.
    for (const int status : {400, 404, 413, 418}) {
        SCOPED_TRACE(status);
        states.clear();
        warnings.clear();
        server.clearRequests();
        server.setHandler([status](const LoopbackHttpRequest&) { return LoopbackHttpReply(status); });
        const QString id = newId();
        writeRecord(freshRecord(id));
        start(kCrash);
        service->processCrashReports();
        ASSERT_TRUE(waitForStatus(id, TelemetryService::Rejected));
        const QJsonObject record = recordOnDisk(id);
        EXPECT_TRUE(record.value("uploadRejected").toBool());
        EXPECT_TRUE(record.contains("uploadRejectionReason"));
        // The refused file is still in the folder, so this pass meets it again. The wait leaves
        // time for a wrong second post, and both counts must stay at one.
        service->processCrashReports();
        QTest::qWait(50);
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_EQ(statusesOf(id).count(TelemetryService::Rejected), 1);
        // The service is destroyed before its file is deleted, and the file is deleted before the
        // next round, so each service finds only its own record.
        service.reset();
        QFile::remove(recordPath(id));
    }
}

TEST_F(TelemetryServiceTest, RefusedCredentialsWaitUntilAnotherHandleArrives)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    server.setHandler([](const LoopbackHttpRequest&) { return LoopbackHttpReply(401); });
    start(kCrash);
    service->processCrashReports();
    ASSERT_TRUE(waitForStatus(id, TelemetryService::Waiting)) << history();
    EXPECT_EQ(lastState(id)->waitReason, TelemetryService::OnlineCredentialsRejected);

    // The same handle offered as a refresh does not lift the refusal: the wait reason stays and no
    // second request goes out.
    service->setUploadCredentials(credentials, TestCredentialProvider::Refresh);
    QTest::qWait(50);
    EXPECT_EQ(lastState(id)->waitReason, TelemetryService::OnlineCredentialsRejected);
    EXPECT_EQ(server.requests().size(), 1);

    // The handler is changed before the new credentials are handed over, because that call alone
    // starts the next attempt; the old handler would refuse it again.
    server.setHandler([](const LoopbackHttpRequest& request) { return acknowledge(request); });
    service->setUploadCredentials(provider->handle(), TestCredentialProvider::Replaced);
    ASSERT_TRUE(waitForStatus(id, TelemetryService::Uploaded)) << history();
    EXPECT_FALSE(QFile::exists(recordPath(id)));
}

// Answers worth another try keep the report submitted while the uploader retries (never before a
// Retry-After); once its retries are spent the report is ready again, half a minute on.
TEST_F(TelemetryServiceTest, RetriedAnswersKeepTheReportSubmittedUntilTheRetriesAreSpent)
{
    using Handler = std::function<LoopbackHttpReply(const LoopbackHttpRequest&)>;
    const struct
    {
        const char* label;
        Handler handler; // empty: the refused port
        int retryAfterSeconds;
    } cases[] = {
        {"invalid acknowledgement",
         [](const LoopbackHttpRequest&) {
             // Acknowledges two events for a post that held one, so despite the 200 the report
             // cannot count as delivered and is retried like a failed one.
             return LoopbackHttpReply(200).header("Content-Type", "application/json").body(R"({"accepted":"2"})");
         },
         0},
        {"408", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(408); }, 0},
        {"429 with Retry-After",
         [](const LoopbackHttpRequest&) { return LoopbackHttpReply(429).header("Retry-After", "1"); }, 1},
        {"503", [](const LoopbackHttpRequest&) { return LoopbackHttpReply(503); }, 0},
        {"refused port", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        states.clear();
        server.clearRequests();
        QList<qint64> arrivals;
        QMutex arrivalsLock;
        QElapsedTimer clock;
        clock.start();
        // The handler runs on another thread, hence the lock around arrivals. It refers to this
        // round's locals, so the service is reset before they go out of scope.
        if (c.handler)
            server.setHandler([&, handler = c.handler](const LoopbackHttpRequest& request) {
                const QMutexLocker locker(&arrivalsLock);
                arrivals.append(clock.elapsed());
                return handler(request);
            });
        const QString id = newId();
        writeRecord(freshRecord(id));
        start(kCrash, c.handler ? server.url() : LoopbackHttpServer::closedUrl());
        service->processCrashReports();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const State* state = lastState(id);
                return state && state->lastDropReason == uint8_t(vantorel::telemetry::DropReason::RetriesExhausted);
            },
            kWaitMs))
            << history();
        // All retries happen within one Submitted state; the repeated posts are not announced one
        // by one.
        EXPECT_EQ(statusesOf(id), (QList<int32_t>{TelemetryService::ReadyToSubmit, TelemetryService::Submitted,
                                                  TelemetryService::ReadyToSubmit}));
        EXPECT_TRUE(recordOnDisk(id).contains("submittedAt"));
        const QDateTime next = service->crashReports().value(id).nextAttemptAt;
        // The bound is looser than the half minute the service waits, to allow for the time
        // between setting the date and reading it here.
        EXPECT_GT(next, QDateTime::currentDateTimeUtc().addSecs(20));
        EXPECT_TRUE(retryPending);
        // The announced due time is the report's own next attempt, as it is the only report with
        // work left.
        EXPECT_EQ(retryDue, next);
        if (c.handler) {
            const QMutexLocker locker(&arrivalsLock);
            // The first post plus each permitted retry; the refused port has no arrivals to count.
            EXPECT_EQ(arrivals.size(), 1 + vantorel::telemetry::kMaxEventRetries);
            // With a Retry-After of 1 second, each gap must be at least 1 * 1000 - 50 = 950 ms;
            // the 50 ms absorb timing jitter. For the other answers the bound is -50, so their
            // gaps are not tested.
            for (qsizetype i = 1; i < arrivals.size(); ++i)
                EXPECT_GE(arrivals[i] - arrivals[i - 1], c.retryAfterSeconds * 1000 - 50) << i;
        }
        service.reset();
        QFile::remove(recordPath(id));
    }
}

TEST_F(TelemetryServiceTest, WithoutCrashConsentReportsWaitAndNothingIsSent)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    start(kRoutine);
    ASSERT_TRUE(firstPass());
    // New credentials normally set waiting reports moving; without the crash bit they must neither
    // send the report nor announce Waiting a second time.
    service->setUploadCredentials(provider->handle(), TestCredentialProvider::Replaced);
    QTest::qWait(50);
    EXPECT_EQ(statusesOf(id), QList<int32_t>{TelemetryService::Waiting});
    EXPECT_EQ(lastState(id)->waitReason, TelemetryService::CrashUploadsDisabled);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The uploader upgrades plain http to a remote host and would discard the event at once; the
// service must not offer it again and again.
TEST_F(TelemetryServiceTest, CredentialsForAnUrlTheUploaderRewritesAreUnusable)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    // The .invalid domain is reserved and never resolves, so no real host can be reached.
    const QUrl remote(QStringLiteral("http://diagnostics.invalid/"));
    start(kCrash, remote);
    provider.emplace(remote);
    service->setUploadCredentials(provider->handle(), TestCredentialProvider::Replaced);
    ASSERT_TRUE(firstPass());
    QTest::qWait(50);
    // Exactly one entry shows that the report was not offered and taken back in a loop.
    EXPECT_EQ(statusesOf(id), QList<int32_t>{TelemetryService::Waiting});
    EXPECT_EQ(lastState(id)->waitReason, TelemetryService::OnlineCredentialsUnavailable);
}

TEST_F(TelemetryServiceTest, TwoReadyReportsGoOneAfterTheOther)
{
    const QString first = newId();
    const QString second = newId();
    QJsonObject older = freshRecord(first);
    // Gives the reports different capture times, two hours and one hour ago.
    older.insert("capturedAt", timeText(QDateTime::currentDateTimeUtc().addSecs(-7200)));
    writeRecord(older);
    writeRecord(freshRecord(second));
    // Starts empty, so the handler holds the first answer back and that report stays on the wire
    // while both states are examined.
    QSemaphore answers;
    server.setHandler([&](const LoopbackHttpRequest& request) {
        answers.acquire();
        return acknowledge(request);
    });
    start(kCrash);
    service->processCrashReports();
    ASSERT_TRUE(server.waitForRequests(1));
    QTest::qWait(50);
    int submitted = 0;
    for (const QString& id : {first, second}) {
        // Either report may be the one that went first; what matters is that exactly one is
        // submitted and the other is still ready.
        if (lastState(id)->status == TelemetryService::Submitted)
            ++submitted;
        else
            EXPECT_EQ(lastState(id)->status, TelemetryService::ReadyToSubmit);
    }
    EXPECT_EQ(submitted, 1);
    // Two permits at once: the first frees the waiting handler, the second is there when the other
    // report's post arrives.
    answers.release(2);
    ASSERT_TRUE(waitForStatus(first, TelemetryService::Uploaded));
    ASSERT_TRUE(waitForStatus(second, TelemetryService::Uploaded));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(TelemetryServiceTest, AFailedSubmittedMarkHoldsTheReportBackAndIsAnnouncedOnce)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    // Without consent the first pass opens the store but submits nothing, so the guard can be
    // installed before the first submitted mark is written.
    start(0);
    ASSERT_TRUE(firstPass()); // opens the store, which gives the report its retention start
    // Only writes fail; other file operations still succeed, so the failure is limited to the
    // mark.
    service->crashReportStore()->setFileGuard([](CrashReportStore::FileOperation operation, const QString&) {
        return operation != CrashReportStore::FileOperation::Write;
    });
    // The consent change itself starts the submission; no further pass is requested before the
    // wait.
    service->setConsentFlags(kCrash);
    ASSERT_TRUE(waitForStatus(id, TelemetryService::WaitingForStorage));
    EXPECT_EQ(lastState(id)->storageOperation, TelemetryService::MarkSubmitted);
    const QString notice =
        QStringLiteral("Could not complete crash report storage for %1. Vantorel will retry automatically.").arg(id);
    // Another pass while the storage still fails must not repeat the warning.
    service->processCrashReports();
    QTest::qWait(50);
    EXPECT_EQ(warnings.count(notice), 1);
    // The mark comes before the post, so a mark that cannot be written means nothing is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(recordOnDisk(id).contains("submittedAt"));
    EXPECT_TRUE(retryPending);
    EXPECT_LE(retryDue, QDateTime::currentDateTimeUtc().addSecs(30));
}

TEST_F(TelemetryServiceTest, AnIncompleteStoreWarnsOnceAndKeepsRetryWorkDue)
{
    start(kCrash);
    // Replaces the folder chosen in start() with an empty path before the first pass, leaving the
    // store nowhere to keep reports.
    service->setCrashFolderForTesting(QString(), newId());
    ASSERT_TRUE(firstPass());
    // A second pass meets the same trouble, yet the warning count below must stay at one.
    service->processCrashReports();
    EXPECT_EQ(warnings.count(
                  "Crash report storage is unavailable or cleanup is incomplete. Saved reports remain local."),
              1);
    EXPECT_TRUE(retryPending);
    ASSERT_TRUE(retryDue.isValid());
    EXPECT_GT(retryDue, QDateTime::currentDateTimeUtc().addSecs(25));
    EXPECT_LE(retryDue, QDateTime::currentDateTimeUtc().addSecs(30));
}

TEST_F(TelemetryServiceTest, DestroyedWithAReportOnTheWireItBecomesReadyAgain)
{
    const QString id = newId();
    writeRecord(freshRecord(id));
    // The request arrives but is not answered, so the report is certain to be in flight when the
    // service is destroyed.
    server.setHandler([](const LoopbackHttpRequest&) { return LoopbackHttpReply::silence(); });
    start(kCrash);
    service->processCrashReports();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(lastState(id)->status, TelemetryService::Submitted);
    // Taken before the reset, since the reporter goes with the service. The pointer turns null if
    // the thread object is deleted, so either null or finished shows that the worker has ended.
    QPointer<QThread> thread = service->reporter()->workerThread();
    service.reset();
    // This state is announced during destruction and still reaches the fixture, whose lists
    // outlive the service.
    EXPECT_EQ(lastState(id)->status, TelemetryService::ReadyToSubmit);
    EXPECT_TRUE(thread.isNull() || thread->isFinished());
    EXPECT_TRUE(QFile::exists(recordPath(id)));
}

TEST_F(TelemetryServiceTest, SamplingAndKindsDecideWhichEventsAreSent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rates that are not finite count as full sampling, while zero and negative ones send nothing.
    // CRASH_REPORT is refused even at rate 1.0, as crash reports go through the stored records and
    // not through submitEvent().
    const struct
    {
        const char* kind;
        double rate;
        bool sent;
        double sampleRate;
    } cases[] = {
        {"SESSION_SUMMARY", nan, true, 1.0},   {"SESSION_SUMMARY", inf, true, 1.0},
        {"SESSION_SUMMARY", 0.0, false, 0.0},  {"HEARTBEAT", 0.0, false, 0.0},
        {"HEARTBEAT", -1.0, false, 0.0},       {"HEARTBEAT", 0.5, true, 1.0},
        {"CRASH_REPORT", 1.0, false, 0.0},
    };
    start(kRoutine);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.rate));
        // The sampling rate comes with the credentials, so each case hands in a record of its own
        // as a replacement.
        auto record = provider->record();
        record->sampleRate = c.rate;
        service->setUploadCredentials(record, TestCredentialProvider::Replaced);
        // Created anew for each case and after the credentials are set, so it counts only the
        // event submitted next.
        QSignalSpy queued(service.get(), &TelemetryService::telemetryEventQueued);
        EXPECT_EQ(service->submitEvent(QString::fromLatin1(c.kind), QJsonObject{{"n", 1}}, QJsonObject()), c.sent);
        EXPECT_EQ(queued.size(), c.sent ? 1 : 0);
    }
    // What is sent carries its token and the rate it was sampled at.
    server.clearRequests();
    service->setUploadCredentials(provider->handle(), TestCredentialProvider::Replaced);
    ASSERT_TRUE(service->submitEvent("HEARTBEAT", {}, {}));
    ASSERT_TRUE(server.waitForRequests(1));
    const QJsonObject sent = eventsOf(server.requests().last().body).at(0).toObject();
    EXPECT_EQ(sent.value("sampleRate").toDouble(), 1.0);
}

TEST(TelemetryServicePayload, FollowsConsentAndDropsBookkeeping)
{
    const QJsonObject record{
        {"reportId", "0f8c1c9e-3c1a-4d3e-9f00-1b2c3d4e5f60"},
        {"capturedAt", "2026-12-15T09:00:00.000+01:00"},
        {"submittedAt", "2026-12-15T09:00:00.000Z"},
        {"uploadRejected", false},
        {"uploadRejectionReason", 1},
        {"pendingFold", QJsonArray()},
        {"retentionStartedAt", "2026-12-15T09:00:00.000Z"},
        {"type", "SIGSEGV"},
        {"stackTrace", QJsonArray{"vantorel+0x10", QJsonObject{{"module", "vantorel"}, {"offset", 16}}, 7}},
        {"ffbSnapshot", QJsonObject{{"gain", 0.5}, {"profile", QJsonObject{{"name", "GT3"}}}, {"profileStored", true}}},
        {"details", "bad\u0000byte"},
    };
    // The four combinations of the two bits, 0, 4, 8 and 12, show that neither consent brings the
    // other's data along.
    const struct
    {
        int32_t flags;
        bool ffb;
        bool profile;
    } cases[] = {{0, false, false}, {kDevice, true, false}, {kProfile, false, true}, {kDevice | kProfile, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const QJsonObject payload = TelemetryService::buildCrashReportPayload(record, c.flags);
        // The capture time is converted to UTC: 09:00 at +01:00 becomes 08:00Z.
        EXPECT_EQ(payload.value("timestamp").toString(), "2026-12-15T08:00:00.000Z");
        for (const char* gone : {"capturedAt", "submittedAt", "uploadRejected", "uploadRejectionReason",
                                 "pendingFold", "retentionStartedAt"})
            EXPECT_FALSE(payload.contains(QLatin1String(gone))) << gone;
        EXPECT_EQ(payload.contains("ffbSnapshot"), c.ffb);
        if (c.ffb) {
            // The comparison is exact, so with device consent alone neither the nested profile nor
            // profileStored may remain in the snapshot.
            EXPECT_EQ(payload.value("ffbSnapshot").toObject(), (QJsonObject{{"gain", 0.5}}));
        }
        // The profile is moved out of the device snapshot to the top level together with
        // profileStored, so it can be sent when the device data is not.
        EXPECT_EQ(payload.contains("profileSnapshot"), c.profile);
        EXPECT_EQ(payload.contains("profileStored"), c.profile);
        if (c.profile) {
            EXPECT_EQ(payload.value("profileSnapshot").toObject(), (QJsonObject{{"name", "GT3"}}));
        }
        // Every frame leaves as a string: text stays as it is, an object becomes its compact JSON,
        // and anything else, like the 7, becomes "{}".
        EXPECT_EQ(payload.value("stackTrace").toArray(),
                  (QJsonArray{"vantorel+0x10", R"({"module":"vantorel","offset":16})", "{}"}));
        EXPECT_FALSE(payload.value("details").toString().contains(QChar(0)));
    }
}

TEST(TelemetryServicePayload, HomeFolderBecomesATilde)
{
    // HOME belongs to the whole process, so it is restored at the end. The checks between are
    // EXPECTs, which do not leave the test early, so a failing one does not skip that.
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", "/home/pilot");
    EXPECT_EQ(TelemetryService::redactHomePath("open /home/pilot/.config/x failed"), "open ~/.config/x failed");
    // Matching ignores case, and a path that is the home folder itself shrinks to the tilde alone.
    EXPECT_EQ(TelemetryService::redactHomePath("/HOME/Pilot"), "~");
    // The home path must end at a folder boundary: here an "s" follows "/home/pilot", so this is
    // another folder and stays unchanged.
    EXPECT_EQ(TelemetryService::redactHomePath("/home/pilots/x"), "/home/pilots/x");
    // The payload builder applies the same replacement to the message and the exception message,
    // with no consent bits set, and the boundary rule holds for the details too.
    const QJsonObject payload = TelemetryService::buildCrashReportPayload(
        QJsonObject{{"message", "in /home/pilot/a"}, {"exceptionMessage", "/home/pilot"}, {"details", "/home/pilots"}},
        0);
    EXPECT_EQ(payload.value("message").toString(), "in ~/a");
    EXPECT_EQ(payload.value("exceptionMessage").toString(), "~");
    EXPECT_EQ(payload.value("details").toString(), "/home/pilots");
    qputenv("HOME", previous);
}

} // namespace
