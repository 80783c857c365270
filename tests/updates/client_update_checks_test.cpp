// The update controller against a real HTTPS server on the loopback: the schedule under a test
// clock, the replies it accepts and refuses, release notes and their cache file.

#include "updates/client_update_controller.h"

#include "app/net/bounded_reply_body.h"
#include "recording_updater.h"
#include "support/encoded_reply.h"
#include "support/header_floods.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/peak_memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using namespace vantorel::updates;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;
using updatetest::RecordingUpdater;
using Check = ClientUpdateController::PolicyCheckState;
using Notes = ClientUpdateController::ReleaseNotesState;

// Serves both as the default request time-out and as the limit of the waits. It is a ceiling, not
// a delay: a wait returns as soon as its condition holds.
constexpr int kPatienceMs = 30000;
const QString kPolicyPath = QStringLiteral("/api/v1/products/vantorel1/client-version-policy");

// Builds the policy reply the service would send. The notes address is a JSON value rather than a
// string so that a test can pass null for a version without published notes.
QByteArray policyBody(const QString& latest, const QJsonValue& notesUrl)
{
    QJsonObject policy{{"productSku", "vantorel1"},
                       {"minClientVersion", ""},
                       {"latestVersion", latest},
                       {"updateUrl", QJsonValue::Null},
                       {"releaseNotesUrl", notesUrl},
                       {"updatedAt", "2026-12-01T10:00:00Z"},
                       {"installer", QJsonValue::Null}};
    return QJsonDocument(policy).toJson(QJsonDocument::Compact);
}

LoopbackHttpReply html(const QByteArray& body, const QByteArray& contentType = "text/html; charset=utf-8")
{
    return LoopbackHttpReply::ok(body, contentType);
}

class ClientUpdateChecks : public ::testing::Test
{
protected:
    // Log lines left by earlier tests are taken and dropped here, so a test that counts warnings
    // sees its own alone.
    void SetUp() override
    {
        ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString();
        ASSERT_TRUE(cache_.isValid());
        testsupport::takeLogLines();
    }

    // Built on demand because the address depends on where this test's server listens.
    QString notesUrl() const { return server_.url(QStringLiteral("/notes.html")).toString(); }

    // Controllers made from this share the fixture's server, cache folder and clock, so a second
    // one finds the notes file that the first one wrote. The lambdas capture the fixture, which
    // therefore has to outlive the controllers.
    ClientUpdateController::Config config(int timeoutMs = kPatienceMs,
                                          int headersTimeoutMs = vantorel::net::kReplyHeadersTimeoutMs)
    {
        ClientUpdateController::Config config;
        config.serviceBase = server_.url(QStringLiteral("/"));
        config.productSku = QStringLiteral("vantorel1");
        config.installedVersion = QStringLiteral("1.0.0");
        config.cacheFolder = cache_.filePath(QStringLiteral("cache"));
        // Read anew at each call: a test moves the controller's time by assigning now_, without
        // waiting.
        config.clock = [this] { return now_; };
        config.networkAccessManagerFactory = LoopbackHttpServer::trustingNetworkAccessManagerFactory();
        // The controller receives ownership of the updater, while the fixture keeps a plain
        // observer for publishing phases and reading calls. With several controllers it refers to
        // the updater made last.
        config.installerUpdaterFactory = [this](QObject* parent) {
            auto updater = std::make_unique<RecordingUpdater>(parent);
            updater_ = updater.get();
            return updater;
        };
        config.requestTimeoutMs = timeoutMs;
        config.replyHeadersTimeoutMs = headersTimeoutMs;
        return config;
    }

    // Runs the event loop until neither a check nor a notes download is in progress; false means
    // that the patience ran out. It is also true at once if nothing has started, so callers still
    // have to assert the outcome, and a test whose request starts by itself waits for that request
    // first.
    static bool settled(const ClientUpdateController& controller)
    {
        return QTest::qWaitFor(
            [&] {
                const auto& state = controller.state();
                return state.policyState != Check::Checking && state.notesState != Notes::Loading;
            },
            kPatienceMs);
    }

    // Counts requests for the policy path alone, leaving out release notes, so a test can tell a
    // repeated check from other traffic.
    int policyRequests() const
    {
        int count = 0;
        for (const auto& request : server_.requests())
            count += request.path() == kPolicyPath.toUtf8() ? 1 : 0;
        return count;
    }

    LoopbackHttpServer server_;
    QTemporaryDir cache_;
    // A fixed moment, so that the schedule does not depend on the real date or on how fast the
    // test runs.
    QDateTime now_ = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
    // Turns null by itself when the controller destroys its updater, so a test can assert it
    // before use.
    QPointer<RecordingUpdater> updater_;
};

TEST_F(ClientUpdateChecks, ScheduleChecksFiveSecondsAfterStartThenEveryThreeDays)
{
    // With 1.1.0 offered and 1.0.0 installed, a successful check has to report an available
    // update.
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", QJsonValue::Null), "application/json"));
    ClientUpdateController controller(config());
    const QDateTime start = now_;
    controller.setAutomaticChecks(true);

    // 100 ms short of the five seconds after automatic checks were switched on: polling must not
    // start anything yet.
    now_ = start.addMSecs(4900);
    controller.pollSchedule();
    EXPECT_EQ(controller.state().policyState, Check::NotChecked);

    now_ = start.addMSecs(5000);
    controller.pollSchedule();
    EXPECT_EQ(controller.state().policyState, Check::Checking);
    // The count of one policy request further down proves that this call was absorbed by the check
    // in progress.
    controller.checkNow(true); // one is pending: nothing more is sent
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded);
    EXPECT_EQ(controller.state().evaluation.status, UpdateAvailability::UpdateAvailable);
    EXPECT_EQ(controller.state().lastSuccessfulCheck, now_);

    // 259200000 ms are 3 * 24 * 60 * 60 * 1000, three days, counted here from the successful
    // check. One millisecond less must stay quiet; the event loop is run so that a request sent
    // too early has a chance to show.
    now_ = now_.addMSecs(259200000 - 1);
    controller.pollSchedule();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded);
    EXPECT_EQ(policyRequests(), 1);

    // The last millisecond completes the interval, so the limit itself already counts as due.
    now_ = now_.addMSecs(1);
    controller.pollSchedule();
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(policyRequests(), 2);
}

TEST_F(ClientUpdateChecks, ScheduledCheckDuringADownloadRunsOnceTheInstallerIsReady)
{
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", QJsonValue::Null), "application/json"));
    ClientUpdateController controller(config());
    ASSERT_TRUE(updater_);
    // The download is under way before automatic checks are switched on, so the check falls due
    // while it runs and has to be held back.
    updater_->publish(InstallerPhase::Downloading);
    controller.setAutomaticChecks(true);
    now_ = now_.addSecs(6);
    controller.pollSchedule();
    EXPECT_EQ(controller.state().policyState, Check::NotChecked);

    // No further poll follows: the change of phase alone must release the check that was held
    // back.
    updater_->publish(InstallerPhase::ReadyToInstall);
    // Waiting for the request comes first, since settled() would return at once if the check had
    // not begun yet.
    ASSERT_TRUE(server_.waitForRequests(1));
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded);
}

// One way of answering the policy request and the error text it must lead to. The function sets up
// the replies on the server it is given, which belongs to that case.
struct ReplyCase
{
    const char* name;
    std::function<void(LoopbackHttpServer&, const QByteArray& goodPolicy)> serve;
    QString error; // empty: accepted
};

// Each case is tried by a manual check against a server of its own. The limits are approached from
// both sides: the largest body and the longest redirect chain that pass stand next to the first
// that fail.
TEST_F(ClientUpdateChecks, PolicyRepliesAcceptedAndRefused)
{
    // The cases below capture these helpers by reference, which holds because they are called
    // within this test.
    const auto hop = [&](int n) { return QStringLiteral("/hop%1").arg(n); };
    const auto redirect = [](const QByteArray& to) { return LoopbackHttpReply(302).header("Location", to); };
    const QString tooLarge = QStringLiteral("The update response exceeds the allowed size.");
    const QString redirectText = QStringLiteral("The update redirect was unsafe or exceeded the redirect limit.");
    const std::vector<ReplyCase> cases = {
        {"body of 65536 bytes",
         [](LoopbackHttpServer& server, const QByteArray& good) {
             // Spaces after a JSON document are allowed, so the padding changes the size and not
             // the meaning. 65536 bytes are 64 KiB, and a body of exactly that size is still
             // accepted.
             server.setReply(kPolicyPath, LoopbackHttpReply::ok(good.leftJustified(65536, ' '), "application/json"));
         },
         {}},
        {"body of 65537 bytes",
         [](LoopbackHttpServer& server, const QByteArray& good) {
             // The same policy with one more space: size is the sole reason to refuse it.
             server.setReply(kPolicyPath, LoopbackHttpReply::ok(good.leftJustified(65537, ' '), "application/json"));
         },
         tooLarge},
        {"three redirects",
         [&](LoopbackHttpServer& server, const QByteArray& good) {
             // The second hop gives a full address and the others a path alone, so both forms of
             // Location have to be resolved.
             server.setReply(kPolicyPath, redirect(hop(1).toUtf8()));
             server.setReply(hop(1), redirect(server.url(hop(2)).toEncoded()));
             server.setReply(hop(2), redirect(hop(3).toUtf8()));
             server.setReply(hop(3), LoopbackHttpReply::ok(good, "application/json"));
         },
         {}},
        {"a fourth redirect",
         [&](LoopbackHttpServer& server, const QByteArray&) {
             // The policy path and hops 1 to 3 make four redirects. The check has to stop at the
             // fourth, so no reply is set for hop 4.
             server.setReply(kPolicyPath, redirect(hop(1).toUtf8()));
             server.setReply(hop(1), redirect(hop(2).toUtf8()));
             server.setReply(hop(2), redirect(hop(3).toUtf8()));
             server.setReply(hop(3), redirect(hop(4).toUtf8()));
         },
         redirectText},
        {"a redirect to http",
         [&](LoopbackHttpServer& server, const QByteArray&) {
             // A single hop, well within the limit, so the refusal comes from leaving HTTPS.
             server.setReply(kPolicyPath, redirect(server.plainUrl(kPolicyPath).toEncoded()));
         },
         redirectText},
        {"503",
         [](LoopbackHttpServer& server, const QByteArray&) { server.setReply(kPolicyPath, LoopbackHttpReply(503)); },
         QStringLiteral("Could not check for updates. Try again later.")},
    };
    // The same version as the installed one, which is why accepted cases end as up to date.
    const QByteArray good = policyBody("1.0.0", QJsonValue::Null);
    for (const ReplyCase& replyCase : cases) {
        SCOPED_TRACE(replyCase.name);
        // A fresh server per case keeps hop replies of an earlier case from answering a later one.
        LoopbackHttpServer server;
        ASSERT_TRUE(server.isListening());
        replyCase.serve(server, good);
        ClientUpdateController::Config cfg = config();
        cfg.serviceBase = server.url(QStringLiteral("/"));
        ClientUpdateController controller(cfg);
        controller.checkNow(true);
        ASSERT_TRUE(settled(controller));
        if (replyCase.error.isEmpty()) {
            EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded)
                << controller.state().policyError.toStdString();
            EXPECT_EQ(controller.state().evaluation.status, UpdateAvailability::UpToDate);
        } else {
            EXPECT_EQ(controller.state().policyState, Check::CheckFailed);
            EXPECT_EQ(controller.state().policyError, replyCase.error);
        }
    }
    // Taken once after the loop, so the count spans all the cases: the 503 leaves exactly one
    // warning, which names the address and the status.
    const auto lines = testsupport::takeLogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const testsupport::LogLine& line) {
                                return line.level == kLogWarning
                                       && line.message.find("Update policy request to https://127.0.0.1:")
                                              != std::string::npos
                                       && line.message.find("failed (HTTP 503") != std::string::npos;
                            }),
              1);
}

TEST_F(ClientUpdateChecks, NoAnswerInTimeFailsWithTheTimeOutText)
{
    server_.setReply(kPolicyPath, LoopbackHttpReply::silence());
    // The time-out of 300 ms lies far below the patience of the wait, so the verdict is the
    // controller's own.
    ClientUpdateController controller(config(300));
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().policyError,
              QStringLiteral("The update request timed out. Check again when you are online."));
}

TEST_F(ClientUpdateChecks, RequestsCarryTheHeadersAndNoCookie)
{
    // The cookie comes with the first reply, so the second check is the one that would send it
    // back if the controller kept cookies.
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.0.0", QJsonValue::Null), "application/json")
                                      .header("Set-Cookie", "session=1; Path=/"));
    ClientUpdateController controller(config());
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.version, "HTTP/1.1") << "though the server offers h2";
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        // Asks for the body as stored, without compression, which keeps the bytes received equal
        // to the bytes of the document.
        EXPECT_EQ(request.header("Accept-Encoding"), "identity");
        EXPECT_FALSE(request.hasHeader("Cookie"));
    }
}

// However large a policy or its release notes, the controller holds no more of them than of a
// small reply: bodies are asked for as stored, and one that comes encoded anyway is not read.
TEST_F(ClientUpdateChecks, AHugeEncodedReplyCostsNoMoreMemoryThanASmallOne)
{
    constexpr qint64 kHuge = 256LL * 1024 * 1024;
    const QString notesPath = QStringLiteral("/notes.html");
    const struct
    {
        const char* name;
        bool notes;
        QByteArray encoding;
        QString error;
    } cases[] = {
        {"policy in gzip", false, "gzip", QStringLiteral("Could not check for updates. Try again later.")},
        {"release notes in deflate", true, "deflate", QStringLiteral("Could not load release notes. Try again later.")},
    };
    // Each kind of document is fetched twice, small and then huge, and the two peaks are compared.
    // The difference removes what a controller and its connection cost in either case.
    for (const auto& c : cases) {
        const QByteArray type = c.notes ? "text/html" : "application/json";
        // Indexed by the bool of the inner loop: 0 holds the small run, 1 the huge one.
        long peakKiB[2] = {};
        for (const bool isHuge : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (isHuge ? " huge" : " of 1 KiB, as stored"));
            const LoopbackHttpReply reply = (isHuge ? testsupport::encodedReply(200, c.encoding, kHuge)
                                                    : LoopbackHttpReply(200).streamed(1024))
                                                .header("Content-Type", type);
            server_.clearRequests();
            // For the notes, an ordinary policy leads the controller to them; otherwise the reply
            // under test is the policy itself.
            server_.setReply(kPolicyPath, c.notes ? LoopbackHttpReply::ok(policyBody("1.1.0", notesUrl()), "application/json")
                                                  : reply);
            server_.setReply(notesPath, reply);
            // Starts after the replies are prepared and before the controller exists, so the
            // growth covers the controller's whole work and not the preparation.
            const testsupport::PeakResidentGrowth growth;
            ASSERT_TRUE(growth.valid());
            ClientUpdateController controller(config());
            controller.setDialogVisible(true); // the first show checks, then fetches the notes
            ASSERT_TRUE(settled(controller));
            peakKiB[isHuge] = growth.growthKiB();
            // One request for the policy and one more for the notes: a refused reply is not asked
            // for again.
            EXPECT_EQ(server_.requestCount(), c.notes ? 2 : 1);
            // The small run serves as the measure of memory; its outcome is not checked beyond
            // having settled.
            if (isHuge) {
                EXPECT_EQ(c.notes ? controller.state().notesError : controller.state().policyError, c.error);
            }
        }
        std::cout << "peak resident memory growth with a " << c.name << ": " << peakKiB[0] << " KiB for 1 KiB, "
                  << peakKiB[1] << " KiB for 256 MiB\n";
        EXPECT_LT(peakKiB[1] - peakKiB[0], testsupport::kPeakAllowanceKiB) << c.name;
    }
    // Of the four runs, the huge release notes alone lead to this message, and they log it once.
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogWarning,
                                      "Update release notes reply from " + server_.url(notesPath).toString().toStdString()
                                          + " came encoded, though asked for as stored; it is refused."),
              1);
}

// Headers that do not end soon after a request went out fail it as the time-out does, long
// before the request's own time-out.
TEST_F(ClientUpdateChecks, HeadersThatDoNotEndInTimeFailWithTheTimeOutText)
{
    // Short, yet long enough for the policy that comes in time on a loaded machine.
    constexpr int kHeadersMs = 1000;
    // One header line grows by 32 MiB and then the server stalls without ending the head, so
    // neither a complete reply nor a closed connection can end the request.
    const LoopbackHttpReply endless =
        LoopbackHttpReply(200).openHead().body("X-Padding: ").repeated("a", 32LL * 1024 * 1024).stall();
    const QString timedOut = QStringLiteral("The update request timed out. Check again when you are online.");
    // Ten minutes, far beyond the 30 seconds that settled() waits. If the limit on the headers did
    // not work, the wait would fail instead of passing through the ordinary time-out.
    constexpr int kLongMs = 10 * 60 * 1000;

    server_.setReply(kPolicyPath, endless);
    {
        ClientUpdateController controller(config(kLongMs, kHeadersMs));
        controller.checkNow(true);
        ASSERT_TRUE(settled(controller));
        EXPECT_EQ(controller.state().policyError, timedOut);
    }

    // Now the policy arrives normally and the notes stall. The check must remain successful while
    // the notes alone fail.
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", notesUrl()), "application/json"));
    server_.setReply(QStringLiteral("/notes.html"), endless);
    ClientUpdateController controller(config(kLongMs, kHeadersMs));
    controller.setDialogVisible(true);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded);
    EXPECT_EQ(controller.state().notesState, Notes::LoadFailed);
    EXPECT_EQ(controller.state().notesError, timedOut);
}

// A head far larger than any service sends fails the policy or its release notes as the time-out
// does as soon as it has come, or when the deadline ends it first, and its connection is closed:
// the controller then holds what it holds after a reply of 1 KiB, which still succeeds.
TEST_F(ClientUpdateChecks, HeaderFloodsFailAsATimeOutAndLeaveNothingHeld)
{
    const QString timedOut = QStringLiteral("The update request timed out. Check again when you are online.");
    const QByteArray policy = policyBody("1.1.0", notesUrl());
    for (const bool notes : {false, true}) {
        // The run with 0 bytes is the baseline and has to come first, because the floods are
        // compared with its cost. Both variants are exactly 1024 bytes: the notes are 3 + 1017 +
        // 4, and the policy is filled up with spaces.
        std::vector<testsupport::HeaderFlood> runs = {
            {"a reply of 1 KiB", 0,
             notes ? html("<p>" + QByteArray(1017, 'n') + "</p>")
                   : LoopbackHttpReply::ok(policy + QByteArray(1024 - policy.size(), ' '), "application/json")},
        };
        // Fetched anew for the policy and for the notes, because the entries are moved out of the
        // list.
        for (testsupport::HeaderFlood& flood : testsupport::headerFloods())
            runs.push_back(std::move(flood));
        testsupport::RunCost small;
        for (const testsupport::HeaderFlood& run : runs) {
            const std::string what = std::string(notes ? "update release notes, " : "update check, ") + run.name;
            SCOPED_TRACE(what);
            server_.clearRequests();
            // In the notes round the policy stays good, so the flood meets the second request and
            // not the first.
            server_.setReply(kPolicyPath, notes ? LoopbackHttpReply::ok(policy, "application/json") : run.reply);
            server_.setReply(QStringLiteral("/notes.html"), run.reply);
            const testsupport::PeakResidentGrowth growth;
            ASSERT_TRUE(growth.valid());
            ClientUpdateController controller(config());
            QElapsedTimer sent;
            // The clock starts when the request under test begins. In the notes round this leaves
            // out the policy check before it, and the validity test keeps later state changes from
            // restarting the clock.
            QObject::connect(&controller, &ClientUpdateController::stateChanged, [&] {
                const bool loading = notes ? controller.state().notesState == Notes::Loading
                                           : controller.state().policyState == Check::Checking;
                if (loading && !sent.isValid())
                    sent.start();
            });
            if (notes)
                controller.setDialogVisible(true);
            else
                controller.checkNow(true);
            ASSERT_TRUE(settled(controller));
            // Read before the wait for the connection to close, so it measures the time to the
            // verdict alone.
            const qint64 verdictMs = sent.elapsed();
            for (const auto& request : server_.requests())
                EXPECT_EQ(request.version, "HTTP/1.1");
            // The baseline has to succeed; its cost is stored for the floods, and the checks for a
            // failure below are skipped.
            if (run.bytes == 0) {
                EXPECT_EQ(controller.state().policyState, Check::CheckSucceeded);
                if (notes) {
                    EXPECT_EQ(controller.state().notesState, Notes::Loaded);
                }
                small = testsupport::RunCost::of(verdictMs, growth);
                testsupport::printCost(what, small);
                continue;
            }
            EXPECT_EQ(notes ? controller.state().notesError : controller.state().policyError, timedOut);
            // The connection may close a little after the verdict, so this waits for it instead of
            // reading the count once.
            EXPECT_TRUE(QTest::qWaitFor([this] { return server_.openConnectionCount() == 0; }, kPatienceMs))
                << "its connection closed";
            // The growth is read after the connection has closed, so memory taken by data that
            // came after the verdict is included.
            testsupport::expectFloodCost(what, testsupport::RunCost::of(verdictMs, growth), small, run.bytes);
        }
    }
}

TEST_F(ClientUpdateChecks, FailedCheckKeepsTheEarlierPolicyStale)
{
    // Queued replies are handed out in order: the first check gets the policy and the second the
    // 503.
    server_.queueReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", QJsonValue::Null), "application/json"));
    server_.queueReply(kPolicyPath, LoopbackHttpReply(503));
    ClientUpdateController controller(config());
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    const QDateTime firstCheck = controller.state().lastSuccessfulCheck;
    // Moves the clock so that a failed check that wrongly renewed the time of the last success
    // would show a different one.
    now_ = now_.addSecs(60);
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    const auto& state = controller.state();
    EXPECT_EQ(state.policyState, Check::CheckFailed);
    // The policy from the first check survives the failure and is marked as stale, next to the
    // error text.
    ASSERT_TRUE(state.policy);
    EXPECT_EQ(state.policy->latestVersion, QStringLiteral("1.1.0"));
    EXPECT_TRUE(state.policyStale);
    EXPECT_EQ(state.policyError, QStringLiteral("Could not check for updates. Try again later."));
    EXPECT_EQ(state.lastSuccessfulCheck, firstCheck);
}

TEST_F(ClientUpdateChecks, NotesAreFetchedOnlyWhileTheDialogIsVisible)
{
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", notesUrl()), "application/json"));
    server_.setReply(QStringLiteral("/notes.html"), html("<h1>1.1.0</h1>"));
    ClientUpdateController controller(config());
    // A manual check with the dialog hidden learns the address of the notes but must not fetch
    // them.
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().notesState, Notes::NotLoaded);
    EXPECT_EQ(server_.requestCount(), 1);

    // The policy is already known, so showing the dialog fetches the notes without a new check:
    // two requests in total, the second for the notes.
    controller.setDialogVisible(true);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().notesState, Notes::Loaded);
    ASSERT_TRUE(controller.state().notes);
    EXPECT_EQ(controller.state().notes->html, QStringLiteral("<h1>1.1.0</h1>"));
    EXPECT_EQ(controller.state().notes->version, QStringLiteral("1.1.0"));
    EXPECT_FALSE(controller.state().notesStale);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].path(), "/notes.html");
    EXPECT_EQ(requests[1].header("Accept"), "text/html");

    // Hidden again, a new check adds one request to the two before.
    controller.setDialogVisible(false);
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(server_.requestCount(), 3) << "the check alone, no notes while hidden";
}

TEST_F(ClientUpdateChecks, PolicyWithoutNotesWhileTheDialogIsOpenGivesNotPublished)
{
    // Null as the notes address is a valid answer: the state becomes NotPublished, with a text of
    // its own, rather than a failed download.
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", QJsonValue::Null), "application/json"));
    ClientUpdateController controller(config());
    controller.setDialogVisible(true); // the first show checks
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.state().notesState, Notes::NotPublished);
    EXPECT_EQ(controller.state().notesError, QStringLiteral("Release notes have not been published for this version."));
}

TEST_F(ClientUpdateChecks, NotesContentTypes)
{
    struct Case
    {
        QByteArray contentType;
        QByteArray body;
        bool accepted;
    };
    // The media type and the charset are compared without regard to case, and the charset may
    // stand in quotes. Without a charset the bytes decide: C3 A9 is valid UTF-8, while FF cannot
    // occur in it and is refused even when UTF-8 is declared. Another charset is refused although
    // this body is plain ASCII.
    const std::vector<Case> cases = {
        {"text/html; charset=ISO-8859-1", "<p>x</p>", false},
        {"text/html; charset=utf-8", "<p>\xff</p>", false},
        {"application/json", "<p>x</p>", false},
        {"TEXT/HTML; Charset=\"UTF-8\"", "<p>x</p>", true},
        {"text/html", "<p>\xc3\xa9</p>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType.toStdString());
        LoopbackHttpServer server;
        ASSERT_TRUE(server.isListening());
        server.setReply(kPolicyPath,
                        LoopbackHttpReply::ok(policyBody("1.1.0", server.url(QStringLiteral("/n.html")).toString()),
                                              "application/json"));
        server.setReply(QStringLiteral("/n.html"), html(c.body, c.contentType));
        ClientUpdateController::Config cfg = config();
        cfg.serviceBase = server.url(QStringLiteral("/"));
        // The shared cache folder is taken out of the config, so that no case starts with notes
        // another one stored there.
        cfg.cacheFolder.clear();
        ClientUpdateController controller(cfg);
        controller.setDialogVisible(true);
        ASSERT_TRUE(settled(controller));
        if (c.accepted) {
            EXPECT_EQ(controller.state().notesState, Notes::Loaded);
            ASSERT_TRUE(controller.state().notes);
            // Comparing bytes shows that decoding and encoding again lose nothing, which matters
            // for the case with an accented letter.
            EXPECT_EQ(controller.state().notes->html.toUtf8(), c.body);
        } else {
            EXPECT_EQ(controller.state().notesState, Notes::LoadFailed);
            EXPECT_EQ(controller.state().notesError, QStringLiteral("Release notes must be a UTF-8 HTML document."));
        }
    }
}

TEST_F(ClientUpdateChecks, CachedNotesShowStaleBeforeAnyRequestAndGoWithTheService)
{
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", notesUrl()), "application/json"));
    server_.setReply(QStringLiteral("/notes.html"), html("<h1>Cached</h1>"));
    {
        // The first controller fetches the notes and leaves the file behind; its scope ends before
        // the second one starts.
        ClientUpdateController controller(config());
        controller.setDialogVisible(true);
        ASSERT_TRUE(settled(controller));
        ASSERT_EQ(controller.state().notesState, Notes::Loaded);
        ASSERT_TRUE(QFile::exists(controller.notesCachePath()));
    }
    // Forgets the first controller's traffic, so the count of zero below speaks for the second
    // alone.
    server_.clearRequests();

    // The event loop does not run before the checks, so the notes must come from the file during
    // construction. They are present and stale while the state is still NotLoaded: having notes
    // and having fetched them are kept apart.
    ClientUpdateController controller(config());
    ASSERT_TRUE(controller.state().notes);
    EXPECT_EQ(controller.state().notes->html, QStringLiteral("<h1>Cached</h1>"));
    EXPECT_EQ(controller.state().notes->version, QStringLiteral("1.1.0"));
    EXPECT_TRUE(controller.state().notesStale);
    EXPECT_EQ(controller.state().notesState, Notes::NotLoaded);
    EXPECT_EQ(server_.requestCount(), 0);

    // The notes belong to the service they came from, so they are dropped as soon as another one
    // is set.
    controller.setService(QUrl(QStringLiteral("https://127.0.0.1:1/other")), QStringLiteral("vantorel1"));
    EXPECT_FALSE(controller.state().notes);
}

TEST_F(ClientUpdateChecks, CorruptOrForeignCacheFilesAreIgnored)
{
    // Supplies the path of the cache file and the service address as a controller holds it. The
    // controllers in the loop use the same config and so look for the same file.
    ClientUpdateController probe(config());
    const QString path = probe.notesCachePath();
    // The folder is created here because this test writes the file itself, without a controller
    // having saved notes.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const auto cacheWith = [&](const QJsonObject& notes, const QString& api) {
        const QJsonObject root{{"schema", 3}, {"api", api}, {"product", "vantorel1"}, {"notes", notes}};
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    };
    // Taken from the controller and not from the config, since a controller may hold the address
    // in another spelling and the good file has to match.
    const QString api = probe.config().serviceBase.toString(QUrl::FullyEncoded);
    // The complete entry; the broken ones are copies with one field changed, so a refusal points
    // to that field. The document is stored in base64.
    const QJsonObject good{{"version", "1.1.0"}, {"url", notesUrl()}, {"html", QString::fromLatin1(QByteArray("<p>x</p>").toBase64())}};
    QJsonObject badUtf8 = good;
    // The base64 is valid here and the decoded bytes are not UTF-8, so this fails one stage later
    // than the entry below.
    badUtf8["html"] = QString::fromLatin1(QByteArray("<p>\xff</p>").toBase64());
    QJsonObject badBase64 = good;
    badBase64["html"] = QStringLiteral("!!!");
    QJsonObject httpUrl = good;
    httpUrl["url"] = QStringLiteral("http://127.0.0.1/notes.html");
    // The good file proves that the format written here is readable; without it the others could
    // be ignored for an unrelated reason. The file that is too large has the good content with
    // spaces after it, so its size alone rules it out.
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"good", cacheWith(good, api)},
        {"other service", cacheWith(good, QStringLiteral("https://elsewhere.example"))},
        {"invalid UTF-8", cacheWith(badUtf8, api)},
        {"bad base64", cacheWith(badBase64, api)},
        {"http address", cacheWith(httpUrl, api)},
        {"too large", cacheWith(good, api).leftJustified(1179649, ' ')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closed before the controller is built, so that the bytes are in the file when it is
        // read.
        file.close();
        const ClientUpdateController controller(config());
        EXPECT_EQ(controller.state().notes.has_value(), std::string(name) == "good");
    }
}

TEST_F(ClientUpdateChecks, SameServiceWrittenDifferentlyChangesNothing)
{
    ClientUpdateController::Config cfg = config();
    cfg.serviceBase = QUrl(QStringLiteral("https://updates.example/base"));
    ClientUpdateController controller(cfg);
    QSignalSpy changed(&controller, &ClientUpdateController::stateChanged);
    // A slash at the end of the path makes no difference, and neither does port 443, the default
    // of HTTPS. Neither spelling may reset the state or announce a change.
    controller.setService(QUrl(QStringLiteral("https://updates.example/base/")), QStringLiteral("vantorel1"));
    controller.setService(QUrl(QStringLiteral("https://updates.example:443/base")), QStringLiteral("vantorel1"));
    EXPECT_EQ(changed.count(), 0);
    // A different path is a different service and has to be announced.
    controller.setService(QUrl(QStringLiteral("https://updates.example/other")), QStringLiteral("vantorel1"));
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ClientUpdateChecks, ReplyOvertakenByAServiceChangeChangesNothing)
{
    server_.setReply(kPolicyPath, LoopbackHttpReply::ok(policyBody("1.1.0", QJsonValue::Null), "application/json")
                                      .delayHead(300));
    ClientUpdateController controller(config());
    controller.checkNow(true);
    // Makes sure that the request has reached the server; otherwise the change of service would
    // merely come before it.
    ASSERT_TRUE(server_.waitForRequests(1));
    controller.setService(LoopbackHttpServer::closedUrl(), QStringLiteral("vantorel1"));
    // Twice the delay of the reply, which gives a late answer time to arrive and do harm if it
    // were still listened to.
    QTest::qWait(600);
    // The check that was overtaken counts neither as a success nor as a failure of the new
    // service.
    EXPECT_EQ(controller.state().policyState, Check::NotChecked);
    EXPECT_FALSE(controller.state().policy);
}

TEST_F(ClientUpdateChecks, InstallerIsOfferedAndActionsFollowTheKeyState)
{
    QJsonObject policy = QJsonDocument::fromJson(policyBody("1.1.0", QJsonValue::Null)).object();
    // Adds an installer to the usual policy. The size is written as a string, and the signature is
    // 64 bytes in base64.
    policy["installer"] = QJsonObject{{"url", server_.url(QStringLiteral("/setup.exe")).toString()},
                                      {"sizeBytes", "1024"},
                                      {"edSignature", QString::fromLatin1(QByteArray(64, 'x').toBase64())}};
    server_.setReply(kPolicyPath,
                     LoopbackHttpReply::ok(QJsonDocument(policy).toJson(QJsonDocument::Compact), "application/json"));
    ClientUpdateController controller(config());
    ASSERT_TRUE(updater_);
    controller.setInstallerShutdownHooks({});
    controller.checkNow(true);
    ASSERT_TRUE(settled(controller));
    // A successful check passes the installer on to the updater, together with the version from
    // the policy.
    ASSERT_TRUE(updater_->offered);
    EXPECT_EQ(updater_->offered->version, QStringLiteral("1.1.0"));

    // The recording updater reports what the test puts into its state, so the offered installer is
    // copied there by hand before the phase is published.
    updater_->updateState.installer = updater_->offered;
    updater_->updateState.keyState = 1;
    updater_->publish(InstallerPhase::Available);
    controller.downloadInstaller();
    EXPECT_EQ(updater_->downloadCalls, 0) << "installer updates are disabled at key state 1";

    // The same phase and the same installer as before: the key state alone makes the difference
    // between a refused and an accepted download.
    updater_->updateState.keyState = 2;
    updater_->publish(InstallerPhase::Available);
    controller.downloadInstaller();
    // The phase is still Available and not ReadyToInstall, so the request to install must not
    // reach the updater.
    controller.installUpdate(); // not ready yet
    EXPECT_EQ(updater_->downloadCalls, 1);
    EXPECT_EQ(updater_->installCalls, 0);
}

} // namespace
