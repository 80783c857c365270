// The loopback HTTP(S) server that the tests of the program's HTTP clients stand on: real TLS
// that only a client trusting the test CA accepts, and scripted replies as a real client sees
// them.

#include "support/loopback_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;

// Drives a scripted loopback server with real Qt network clients and compares both ends: what the
// client got as error, status and body, and what the server logged of the requests and its open
// connections. Most cases go through fetch, which starts a GET, runs the event loop until the
// reply finishes and hands back an Outcome. A reply has to be set under its path before the
// request for it goes out. The fixture gives each test a fresh server and a client that trusts its
// certificate, so log indexes and counts start at zero in each test. The patience below is an
// upper bound on waiting, not a delay: a wait ends as soon as its condition holds.
constexpr int kPatienceMs = 30000;

struct Outcome
{
    // The defaults stand for a reply without a status line. A fetch that ran out of patience
    // reports status -1 instead, so the two can be told apart.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Over HTTP/1.1, which the program's clients speak.
QNetworkRequest http1Request(const QUrl& url)
{
    QNetworkRequest request(url);
    // The TLS port prefers h2, and a client that took it would wait for headers that never end.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// The body as it arrived, also when the reply then fails.
Outcome fetch(QNetworkAccessManager& manager, const QUrl& url, int transferTimeoutMs = 0)
{
    QNetworkRequest request = http1Request(url);
    // With 0 no transfer timeout is set on the request, and only kPatienceMs bounds the wait.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    Outcome outcome;
    // Bytes are taken as they come because a reply aborted by its transfer timeout is closed, and
    // what it still buffered can no longer be read. This is how the stalled case still yields
    // "ab".
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { outcome.body += reply->readAll(); });
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // use up the whole patience.
    if (!reply->isFinished() && !finished.wait(kPatienceMs))
        return {QNetworkReply::UnknownNetworkError, -1, {}};
    outcome.error = reply->error();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Picks up what came after the last readyRead. A closed reply is skipped, since reading from
    // it gives nothing but a warning.
    if (reply->isOpen())
        outcome.body += reply->readAll();
    return outcome;
}

class LoopbackHttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString(); }

    LoopbackHttpServer server_;
    // Declared after the server, so it is destroyed first and its connections go before the server
    // does.
    std::unique_ptr<QNetworkAccessManager> trusting_{LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr)};
};

TEST_F(LoopbackHttpServerTest, OnlyAClientTrustingTheTestCaCompletesTheHandshake)
{
    server_.setReply(QStringLiteral("/hello"), LoopbackHttpReply::ok("hello", "text/plain"));

    const Outcome trusted = fetch(*trusting_, server_.url(QStringLiteral("/hello")));
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(trusted.body, "hello");

    QNetworkAccessManager untrusting;
    EXPECT_EQ(fetch(untrusting, server_.url(QStringLiteral("/hello"))).error, QNetworkReply::SslHandshakeFailedError);
    // The failed handshake left no entry in the log: a request counts only once it has been
    // received.
    EXPECT_EQ(server_.requestCount(), 1);

    // The client refused over TLS is served over plain HTTP, so it was the certificate that
    // stopped it.
    const Outcome plain = fetch(untrusting, server_.plainUrl(QStringLiteral("/hello")));
    EXPECT_EQ(plain.body, "hello");
    EXPECT_EQ(fetch(*trusting_, LoopbackHttpServer::closedUrl()).error, QNetworkReply::ConnectionRefusedError);

    const QList<testsupport::LoopbackHttpRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_FALSE(requests[1].tls);
}

TEST_F(LoopbackHttpServerTest, ScriptedRepliesReachTheClientAsWritten)
{
    // 3145735 bytes, an odd number, so the body does not end on an even block boundary and a lost
    // tail shows.
    const qint64 streamedSize = 3 * 1024 * 1024 + 7;
    constexpr int kQuietMs = 1500; // the client gives up on a stalled or silent server after this
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
        QNetworkReply::NetworkError error;
        // What must have arrived even if the reply fails: parts scripted after a close or a stall
        // are missing, so "abc", close, "def" gives "abc". For a repeated pattern the number is
        // the total in bytes, not the repetitions: "abc" with 7 gives "abcabca".
        QByteArray body;
        int transferTimeoutMs = 0;
    } cases[] = {
        {"delayed chunks", LoopbackHttpReply(200).chunked().body("one").delay(50).body("two"), QNetworkReply::NoError,
         "onetwo"},
        {"a late head", LoopbackHttpReply::ok("late").delayHead(50), QNetworkReply::NoError, "late"},
        {"a length that lies, then a close", LoopbackHttpReply(200).body("abc").close().body("def"),
         QNetworkReply::RemoteHostClosedError, "abc"},
        {"a body that ends with the connection", LoopbackHttpReply(200).withoutContentLength().body("to the end"),
         QNetworkReply::NoError, "to the end"},
        {"a stall mid-body", LoopbackHttpReply(200).body("ab").stall().body("cd"),
         QNetworkReply::OperationCanceledError, "ab", kQuietMs},
        {"silence", LoopbackHttpReply::silence(), QNetworkReply::OperationCanceledError, "", kQuietMs},
        {"a close without an answer", LoopbackHttpReply::closeWithoutAnswer(), QNetworkReply::RemoteHostClosedError, ""},
        {"a large streamed body", LoopbackHttpReply(200).streamed(streamedSize), QNetworkReply::NoError,
         LoopbackHttpReply::streamedBytes(0, streamedSize)},
        {"a status of its own", LoopbackHttpReply(503).header("Retry-After", "120"),
         QNetworkReply::ServiceUnavailableError, ""},
        {"a repeated pattern", LoopbackHttpReply(200).repeated("abc", 7), QNetworkReply::NoError, "abcabca"},
        {"a head ended by the body parts",
         LoopbackHttpReply(200).openHead().body("X-Long: ").repeated("b", 5000).body("\r\nContent-Length: 2\r\n\r\nhi"),
         QNetworkReply::NoError, "hi"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path and a client of its own: a client may repeat a request whose connection closed
        // unanswered, and keeps a channel that failed so in a state that fails the next request.
        const QString path = QStringLiteral("/script/%1").arg(++number);
        server_.setReply(path, c.reply);
        const std::unique_ptr<QNetworkAccessManager> client(
            LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
        const Outcome outcome = fetch(*client, server_.url(path), c.transferTimeoutMs);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.body.size(), c.body.size());
        // Compared as a bool, so that a mismatch does not print two bodies of 3 MiB; the size
        // check above gives the useful number.
        EXPECT_TRUE(outcome.body == c.body);
    }

    // Queued replies come first, then the standing one; an unknown path gets 404.
    server_.setReply(QStringLiteral("/q"), LoopbackHttpReply::ok("standing"));
    server_.queueReply(QStringLiteral("/q"), LoopbackHttpReply::ok("first"));
    server_.queueReply(QStringLiteral("/q"), LoopbackHttpReply::ok("second"));
    // Each request uses up one queued reply, while the standing one stays for any number of them.
    // The query takes no part in finding the path.
    for (const char* expected : {"first", "second", "standing", "standing"})
        EXPECT_EQ(fetch(*trusting_, server_.url(QStringLiteral("/q?any=query"))).body, expected);
    EXPECT_EQ(fetch(*trusting_, server_.url(QStringLiteral("/unknown"))).status, 404);
}

TEST_F(LoopbackHttpServerTest, TheLogHoldsEachRequestAsSentAndShowsReusedConnections)
{
    server_.setReply(QStringLiteral("/events"), LoopbackHttpReply(204));
    QNetworkRequest request = http1Request(server_.url(QStringLiteral("/events?batch=1")));
    request.setRawHeader("Authorization", "Bearer t0ken");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The second post starts only after the first has finished, which leaves the connection idle
    // for it to reuse. Sent side by side, the two could take a connection each.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QNetworkReply> reply(trusting_->post(request, QByteArray("{\"n\":") + QByteArray::number(i) + "}"));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        ASSERT_TRUE(finished.wait(kPatienceMs));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
    }
    const QList<testsupport::LoopbackHttpRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/events?batch=1");
    EXPECT_EQ(requests[0].path(), "/events");
    // Set as "Authorization" and found in lower case: the lookup does not depend on the case of
    // the name.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t0ken");
    EXPECT_EQ(requests[0].body, "{\"n\":0}");
    EXPECT_EQ(requests[1].body, "{\"n\":1}");
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

// The TLS port offers h2 first. A client that takes it is logged as HTTP/2 and meets a header
// block without end; one that keeps to HTTP/1.1 is served as ever. The server counts the
// connections open, which ends once the client lets go of them.
TEST_F(LoopbackHttpServerTest, AClientTakingH2MeetsAHeaderBlockWithoutEnd)
{
    server_.setReply(QStringLiteral("/hello"), LoopbackHttpReply::ok("hello", "text/plain"));
    EXPECT_EQ(fetch(*trusting_, server_.url(QStringLiteral("/hello"))).body, "hello");
    EXPECT_EQ(server_.openConnectionCount(), 1) << "kept for the next request";

    std::unique_ptr<QNetworkAccessManager> h2Client(LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
    // A plain request, not http1Request, so that Qt may negotiate h2.
    std::unique_ptr<QNetworkReply> reply(h2Client->get(QNetworkRequest(server_.url(QStringLiteral("/hello")))));
    ASSERT_TRUE(server_.waitForRequests(2));
    EXPECT_EQ(server_.requests()[0].version, "HTTP/1.1");
    EXPECT_EQ(server_.requests()[1].version, "HTTP/2");
    // The idle HTTP/1.1 connection of the first client and the h2 one.
    EXPECT_EQ(server_.openConnectionCount(), 2);
    QTest::qWait(200);
    EXPECT_FALSE(reply->isFinished()) << "its headers do not end";
    // Qt sets the status once it has the headers, so an invalid attribute shows that none were
    // delivered.
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());

    // The reply goes before its client: the client is its parent and would delete it too, leaving
    // this pointer to delete it a second time. The fixture's client must go as well, since its
    // idle connection still counts.
    reply.reset();
    h2Client.reset();
    trusting_.reset();
    EXPECT_TRUE(QTest::qWaitFor([this] { return server_.openConnectionCount() == 0; }, kPatienceMs));
}

} // namespace
