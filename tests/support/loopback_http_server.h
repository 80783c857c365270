#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for the tests of the program's HTTP clients: one TLS port
// (QSslServer, a certificate for 127.0.0.1 signed by a test CA) and one plain port, served on a
// thread of its own so that a client on the test's thread meets real sockets, real TLS and real
// timing. Every request is logged; each is answered with a scripted reply, which may lie in its
// headers, pause, stall, close early or stream a large body without holding it in memory.
//
// The TLS port offers h2 before http/1.1, as a hostile service may. A client that takes h2 has its
// request logged with version "HTTP/2" and is answered, whatever its path, with a header block
// that does not end: HEADERS without END_HEADERS, then CONTINUATION frames of 16 KiB, 256 MiB in
// all, which an HTTP/2 client must keep whole to keep its header compression state.
//
// The test CA and the server's certificate are made with the openssl program once per test
// binary. A client trusts them only when asked to: through trustingNetworkAccessManagerFactory()
// (the networkAccessManagerFactory seam of the program's clients) or trustingConfiguration(); a
// plain QNetworkAccessManager fails the handshake. Nothing ever ignores an SSL error.
//
//     testsupport::LoopbackHttpServer server;
//     ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
//     server.setReply("/policy", testsupport::LoopbackHttpReply::ok(body, "application/json"));
//     server.queueReply("/installer", testsupport::LoopbackHttpReply(200).body(half).close().body(rest));
//     client.get(server.url("/policy"));
//     ASSERT_TRUE(server.waitForRequests(1));
//     EXPECT_EQ(server.requests()[0].header("Accept"), "application/json");

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace testsupport {

struct LoopbackHttpRequest
{
    bool tls = false;
    int connection = 0; // numbered from 1 in the order the server accepted them (reuse shows)
    QByteArray method;
    QByteArray target; // as sent: the path and any query
    QByteArray version; // "HTTP/2" for a request over h2, whose method, target and headers stay empty
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, in order
    QByteArray body;

    QByteArray path() const; // the target without its query
    // The first header of that name (any case); empty when there is none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// A reply as a script: the status line, the headers as written, then the body's parts in order.
// Unless a Content-Length header is given (or withoutContentLength), one is added that counts
// every body part, also those after a stall() or close() that are never sent, so a reply can
// promise more than it delivers. A status without a body (1xx, 204, 304) gets none added.
class LoopbackHttpReply
{
public:
    explicit LoopbackHttpReply(int status = 200, QByteArray reason = {});
    static LoopbackHttpReply ok(QByteArray body, QByteArray contentType = "application/octet-stream");
    // The request is read and never answered; the connection stays open.
    static LoopbackHttpReply silence();
    // The request is read and the connection closed without a word.
    static LoopbackHttpReply closeWithoutAnswer();

    // Sent as written, in this order, even when it contradicts the body.
    LoopbackHttpReply& header(QByteArray name, QByteArray value);
    // No Content-Length is added: the body ends when the server closes the connection.
    LoopbackHttpReply& withoutContentLength();
    // Transfer-Encoding: chunked, each body part (or each 64 KiB of a streamed part) one chunk.
    LoopbackHttpReply& chunked();
    // Waits before the status line. Delays never end early, as a coarse timer's may by 5%.
    LoopbackHttpReply& delayHead(int ms);
    // The head is left open: no length is added and the body parts continue it, so that they can
    // write header lines of any size or number, and end the head themselves or never.
    LoopbackHttpReply& openHead();

    // Body parts, sent in the order given.
    LoopbackHttpReply& body(QByteArray bytes);
    LoopbackHttpReply& delay(int ms);
    // size bytes of streamedBytes(), written as the client takes them.
    LoopbackHttpReply& streamed(qint64 size);
    // size bytes of pattern repeated, written as the client takes them.
    LoopbackHttpReply& repeated(QByteArray pattern, qint64 size);
    // The bytes of a file (its size when the reply is built), written as the client takes them.
    LoopbackHttpReply& file(const QString& path);
    // Sends nothing more and keeps the connection open until the client or the server closes it.
    LoopbackHttpReply& stall();
    // Closes the connection here.
    LoopbackHttpReply& close();

    // The bytes of streamed() from offset on: a pattern that a shifted or dropped piece breaks.
    static QByteArray streamedBytes(qint64 offset, qint64 length);

    struct Part
    {
        enum Kind { Bytes, Delay, Streamed, File, Stall, Close, Repeated } kind = Bytes;
        QByteArray bytes; // also the pattern of Repeated
        qint64 size = 0;  // bytes of Streamed, File and Repeated, milliseconds of Delay
        QString path;
    };

    int status() const { return status_; }
    QByteArray reason() const { return reason_; }
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
    const QList<Part>& parts() const { return parts_; }
    bool isChunked() const { return chunked_; }
    bool addsContentLength() const { return addContentLength_ && !openHead_; }
    bool leavesHeadOpen() const { return openHead_; }
    int headDelayMs() const { return headDelayMs_; }
    bool answers() const { return answer_ == Answer::Reply; }
    bool closesWithoutAnswer() const { return answer_ == Answer::Close; }
    qint64 bodySize() const; // every body part counted

private:
    enum class Answer { Reply, Silence, Close };

    int status_ = 200;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    QList<Part> parts_;
    bool chunked_ = false;
    bool addContentLength_ = true;
    int headDelayMs_ = 0;
    bool openHead_ = false;
    Answer answer_ = Answer::Reply;
};

class LoopbackHttpServer
{
public:
    // Listens at once on two free ports of 127.0.0.1.
    LoopbackHttpServer();
    // Closes every connection, stalled ones included, and stops the thread.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool isListening() const;
    QString errorString() const;
    quint16 tlsPort() const;
    quint16 plainPort() const;
    QUrl url(const QString& path = QStringLiteral("/")) const;      // https://127.0.0.1:<tls port>
    QUrl plainUrl(const QString& path = QStringLiteral("/")) const; // http://127.0.0.1:<plain port>

    // A port of 127.0.0.1 that refuses every connection for the life of the test binary.
    static quint16 closedPort();
    static QUrl closedUrl(const QString& path = QStringLiteral("/")); // https on closedPort()

    // The answer to a request: the handler when set; else the next reply queued for its path;
    // else the standing reply of its path; else 404 with an empty body. Paths are matched
    // exactly, without the query. The handler runs on the server's thread.
    void setReply(const QString& path, LoopbackHttpReply reply);
    void queueReply(const QString& path, LoopbackHttpReply reply);
    void setHandler(std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> handler);

    // Complete requests (head and body), in the order they arrived.
    QList<LoopbackHttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Runs the caller's event loop until count requests have arrived, at most timeoutMs.
    bool waitForRequests(int count, int timeoutMs = 30000) const;
    // Connections accepted and not yet closed, by either side.
    int openConnectionCount() const;

    // The test CA, the configuration that trusts it besides the system's, and a factory of
    // access managers whose every request trusts it.
    static QList<QSslCertificate> caCertificates();
    static QSslConfiguration trustingConfiguration();
    static std::function<QNetworkAccessManager*(QObject* parent)> trustingNetworkAccessManagerFactory();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace testsupport
