// What a service may make a client hold, against the loopback server: requests in HTTP/1.1, bodies
// asked for as stored, encoded ones known before a byte is read, and headers that must end in
// time and within bounds.

#include "app/net/bounded_reply_body.h"

#include "support/encoded_reply.h"
#include "support/loopback_http_server.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;
using vantorel::net::BoundedReplyBody;

constexpr int kReplyPatienceMs = 30000;

class BoundedReplyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString(); }

    // A request of its own client, which owns the reply, so that no case inherits a connection
    // another one left.
    QNetworkReply* get(const QString& path, bool stored)
    {
        clients_.emplace_back(LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
        QNetworkRequest request(server_.url(path));
        if (stored)
            vantorel::net::prepareServiceRequest(request);
        else
            request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false); // only the encoding left to Qt
        return clients_.back()->get(request);
    }

    QNetworkReply* post(const QString& path, const QByteArray& body)
    {
        clients_.emplace_back(LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
        QNetworkRequest request(server_.url(path));
        vantorel::net::prepareServiceRequest(request);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return clients_.back()->post(request, body);
    }

    static bool finish(QNetworkReply& reply)
    {
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        return reply.isFinished() || finished.wait(kReplyPatienceMs);
    }

    LoopbackHttpServer server_;
    std::vector<std::unique_ptr<QNetworkAccessManager>> clients_;
};

TEST_F(BoundedReplyTest, EncodedBodiesAreWellFormedAndTheStoredRequestIsHandedThemUnread)
{
    for (const char* encoding : {"gzip", "deflate"}) {
        SCOPED_TRACE(encoding);
        server_.setReply(QStringLiteral("/packed"), testsupport::encodedReply(200, encoding, 100000));

        // Left to itself Qt offers the encodings and unpacks the body: it is well formed.
        QNetworkReply* const unpacked = get(QStringLiteral("/packed"), false);
        ASSERT_TRUE(finish(*unpacked));
        EXPECT_EQ(unpacked->error(), QNetworkReply::NoError);
        EXPECT_EQ(unpacked->readAll(), testsupport::kEncodedContent);

        QNetworkReply* const stored = get(QStringLiteral("/packed"), true);
        BoundedReplyBody body(16);
        body.attach(*stored);
        QObject::connect(stored, &QNetworkReply::readyRead, [&] {
            if (!body.take(*stored))
                stored->abort();
        });
        ASSERT_TRUE(finish(*stored));
        EXPECT_FALSE(vantorel::net::isStoredBody(*stored));
        EXPECT_TRUE(body.encoded());
        EXPECT_TRUE(body.bytes().isEmpty()) << "nothing of it read";
        EXPECT_FALSE(body.take(*stored)) << "and nothing later either";
        EXPECT_EQ(server_.requests().back().header("Accept-Encoding"), "identity");
        EXPECT_EQ(server_.requests().back().version, "HTTP/1.1") << "though the server offers h2";
    }

    const struct
    {
        QByteArray encoding; // empty: no such header
        bool stored;
    } headers[] = {{"", true}, {"identity", true}, {" IDENTITY ", true}, {"br", false}, {"gzip, identity", false}};
    for (const auto& h : headers) {
        SCOPED_TRACE(h.encoding.toStdString());
        LoopbackHttpReply reply = LoopbackHttpReply::ok("plain");
        if (!h.encoding.isEmpty())
            reply.header("Content-Encoding", h.encoding);
        server_.setReply(QStringLiteral("/labelled"), reply);
        QNetworkReply* const fetched = get(QStringLiteral("/labelled"), true);
        ASSERT_TRUE(finish(*fetched));
        EXPECT_EQ(vantorel::net::isStoredBody(*fetched), h.stored);
        BoundedReplyBody body(16);
        EXPECT_EQ(body.take(*fetched), h.stored);
        EXPECT_EQ(body.bytes(), h.stored ? QByteArray("plain") : QByteArray());
    }
}

TEST_F(BoundedReplyTest, HeadersThatDoNotEndInTimeFailTheRequest)
{
    // Late headers meet a short deadline; headers that must count as in time get a deadline a
    // loaded machine cannot miss, and a pause in the body longer than it.
    constexpr int kShortMs = 200;
    constexpr int kInTimeMs = 1000;
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
        bool late;
    } cases[] = {
        {"a header line of 32 MiB",
         LoopbackHttpReply(200).openHead().body("X-Padding: ").repeated("a", 32LL * 1024 * 1024).stall(), true},
        {"a million header lines", LoopbackHttpReply(200).openHead().repeated("X-Line: a\r\n", 11LL * 1000 * 1000).stall(),
         true},
        {"silence", LoopbackHttpReply::silence(), true},
        {"headers in time, then a pause in the body", LoopbackHttpReply(200).body("a").delay(1300).body("b"), false},
        {"no answer at all", LoopbackHttpReply::closeWithoutAnswer(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setReply(QStringLiteral("/head"), c.reply);
        QNetworkReply* const reply = get(QStringLiteral("/head"), true);
        QObject context;
        int late = 0;
        vantorel::net::armReplyHeadersCheck(*reply, c.late ? kShortMs : kInTimeMs, &context, [&] {
            ++late;
            reply->abort(); // as a client's time-out would
        });
        ASSERT_TRUE(finish(*reply));
        EXPECT_EQ(late, c.late ? 1 : 0);
        if (c.late) {
            EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
        } else {
            QTest::qWait(kInTimeMs); // past the deadline: a finished reply is left alone
            EXPECT_EQ(late, 0);
        }
    }
}

// The deadline the clients use, as they arm it: a head that comes at 98% of it is taken, one at
// 106% refused, and never before the deadline; for a GET, and for a POST, whose wait starts once
// Qt has taken its body. The cases run side by side, so the table costs one deadline.
TEST_F(BoundedReplyTest, AHeadIsTakenUpToTheDeadlineAndRefusedPastIt)
{
    using vantorel::net::kReplyHeadersTimeoutMs;
    constexpr int kInTimeMs = kReplyHeadersTimeoutMs * 98 / 100;
    constexpr int kLateMs = kReplyHeadersTimeoutMs * 106 / 100;
    const struct
    {
        const char* name;
        bool post;
        int headMs;
    } cases[] = {
        {"GET, head in time", false, kInTimeMs},
        {"GET, head late", false, kLateMs},
        {"POST, head in time", true, kInTimeMs},
        {"POST, head late", true, kLateMs},
    };
    struct Run
    {
        QNetworkReply* reply = nullptr;
        QElapsedTimer posted;
        QElapsedTimer sent;
        qint64 headAfterMs = -1; // after the post, before which the server cannot start its wait
        qint64 refusedAfterMs = -1;
        QObject context;
    } runs[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        Run& run = runs[i];
        const QString path = QStringLiteral("/head%1").arg(cases[i].headMs);
        server_.setReply(path, LoopbackHttpReply(200).delayHead(cases[i].headMs).body("x"));
        run.posted.start();
        run.reply = cases[i].post ? post(path, QByteArray(256, 'b')) : get(path, true);
        QObject::connect(run.reply, &QNetworkReply::requestSent, [&run] { run.sent.start(); });
        QObject::connect(run.reply, &QNetworkReply::metaDataChanged,
                         [&run] { run.headAfterMs = run.posted.elapsed(); });
        vantorel::net::armReplyHeadersCheck(*run.reply, kReplyHeadersTimeoutMs, &run.context, [&run] {
            run.refusedAfterMs = run.sent.elapsed();
            run.reply->abort(); // as a client's time-out would
        });
    }
    const auto allFinished = [&] {
        return std::all_of(std::begin(runs), std::end(runs), [](const Run& run) { return run.reply->isFinished(); });
    };
    ASSERT_TRUE(QTest::qWaitFor(allFinished, kReplyPatienceMs));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Run& run = runs[i];
        ASSERT_TRUE(run.sent.isValid());
        if (cases[i].headMs == kLateMs) {
            EXPECT_GE(run.refusedAfterMs, kReplyHeadersTimeoutMs) << "refused, never before the deadline";
            EXPECT_EQ(run.reply->error(), QNetworkReply::OperationCanceledError);
        } else {
            EXPECT_EQ(run.refusedAfterMs, -1);
            EXPECT_GE(run.headAfterMs, kInTimeMs) << "the head came that late";
            EXPECT_EQ(run.reply->error(), QNetworkReply::NoError);
            EXPECT_EQ(run.reply->readAll(), "x");
        }
    }
}

// Headers beyond what a service sends are refused as soon as they have come, long before the
// deadline; the connection closes with the refusal, also where Qt had read the whole reply before
// the client saw its headers.
TEST_F(BoundedReplyTest, HeadersBeyondTheBoundsAreRefusedAndTheirConnectionClosed)
{
    using vantorel::net::kMaxReplyHeaderBytes;
    // With its Content-Length of one byte, 19 bytes of headers.
    const auto padded = [](qsizetype headerBytes) {
        return LoopbackHttpReply(200).header("X-Padding", QByteArray(headerBytes - 19 - 13, 'p')).body("x");
    };
    const auto lines = [](int count) {
        LoopbackHttpReply reply(200);
        for (int i = 1; i < count; ++i)
            reply.header("X-Line", QByteArray::number(i));
        return reply.body("x");
    };
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
        bool refused;
    } cases[] = {
        {"a service's head", LoopbackHttpReply::ok("x", "text/plain"), false},
        {"headers of the most bytes", padded(kMaxReplyHeaderBytes), false},
        {"a byte more", padded(kMaxReplyHeaderBytes + 1), true},
        {"100 header lines", lines(100), false},
        {"101 header lines, none of which Qt keeps", lines(101), true},
        {"no header at all", LoopbackHttpReply(200).withoutContentLength().body("x").close(), true},
        // A status that takes no body needs no field.
        {"a bare 204", LoopbackHttpReply(204), false},
        {"a bare 304", LoopbackHttpReply(304), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.setReply(QStringLiteral("/head"), c.reply);
        QNetworkReply* const reply = get(QStringLiteral("/head"), true);
        QObject context;
        int refused = 0;
        vantorel::net::armReplyHeadersCheck(*reply, kReplyPatienceMs, &context, [&] {
            ++refused;
            reply->abort(); // as a client's time-out would
        });
        ASSERT_TRUE(finish(*reply));
        EXPECT_EQ(refused, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
        } else {
            EXPECT_EQ(reply->error(), QNetworkReply::NoError);
            EXPECT_EQ(reply->readAll(), c.reply.bodySize() > 0 ? QByteArray("x") : QByteArray());
        }
        EXPECT_TRUE(QTest::qWaitFor([this] { return server_.openConnectionCount() == 0; }, kReplyPatienceMs))
            << "no connection kept";
    }
}

} // namespace
