#include "support/loopback_http_server.h"
#include "support/refused_port.h"

#include "support/run_on_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Limits the bytes gathered while looking for the end of a request head, and also the unread input
// of an HTTP/2 connection.
constexpr qsizetype kMaximumHeadBytes = 64 * 1024;
constexpr qint64 kMaximumRequestBodyBytes = 64 * 1024 * 1024;
constexpr qint64 kStreamPieceBytes = 64 * 1024;
// Sized parts and the HTTP/2 flood stop writing once this much waits in the socket, so a large
// reply to a slow client never sits in memory whole.
constexpr qint64 kOutputHighWaterBytes = 256 * 1024;
constexpr int kOpensslPatienceMs = 60000;
constexpr qint64 kHttp2FloodBytes = 256LL * 1024 * 1024;

// The test CA and the server's certificate and key, made once per test binary.
struct TestPki
{
    QString error; // empty when made
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
};

// Returns an empty string on success, otherwise a message with the arguments and what the program
// printed. The channels are merged because openssl reports its errors on standard error. A program
// that cannot be started takes the same path, as waitForFinished then returns false.
QString runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(kOpensslPatienceMs) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2 %3")
            .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
    return {};
}

// A file that cannot be opened gives empty bytes. The certificate or key built from them is then
// null, which the last check in makeTestPki reports.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a CA, then a server key with a signing request, then signs that request with the CA. On
// failure the result carries an error and whatever was loaded so far. The temporary folder goes
// away on return, so the files have to be read into memory before that.
TestPki makeTestPki()
{
    TestPki pki;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        pki.error = QStringLiteral("no temporary folder for the test certificates");
        return pki;
    }
    const QString ecKey = QStringLiteral("ec_paramgen_curve:prime256v1");
    {
        QFile extensions(folder.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)
            || extensions.write("basicConstraints=critical,CA:FALSE\n"
                                "keyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=serverAuth\n"
                                "subjectAltName=IP:127.0.0.1\n")
                < 0) {
            pki.error = QStringLiteral("cannot write the certificate extensions");
            return pki;
        }
    }
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
         "30", "-subj", "/CN=Vantorel Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2", "-days", "30",
         "-extfile", "server.ext", "-out", "server.pem"},
    };
    // Each step reads files that earlier ones wrote, so the first failure ends the run.
    for (const QStringList& step : steps) {
        if (pki.error = runOpenssl(folder.path(), step); !pki.error.isEmpty())
            return pki;
    }
    pki.ca = QSslCertificate(readAll(folder.filePath(QStringLiteral("ca.pem"))), QSsl::Pem);
    pki.server = QSslCertificate(readAll(folder.filePath(QStringLiteral("server.pem"))), QSsl::Pem);
    pki.serverKey = QSslKey(readAll(folder.filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (pki.ca.isNull() || pki.server.isNull() || pki.serverKey.isNull())
        pki.error = QStringLiteral("the certificates that openssl made could not be loaded");
    return pki;
}

// The function's static makes the first caller do the work while callers on other threads wait for
// it. A failure is kept as well: later servers in the same process report the same error without
// running openssl again.
const TestPki& testPki()
{
    static const TestPki pki = makeTestPki();
    return pki;
}

QByteArray standardReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Informational replies, 204 and 304 carry no body in HTTP, so writeHead neither adds a
// Content-Length to them nor closes the connection to mark their end.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

bool hasHeaderIn(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Compares the whole trimmed value with the token, without regard to case, so a value of " Close"
// matches "close".
bool headerSays(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name, QByteArrayView token)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0 && value.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// ---- requests and replies ----

QByteArray LoopbackHttpRequest::path() const
{
    // Replies are looked up by path alone, so "/a?x=1" finds the reply set for "/a".
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Gives the first value when a header is repeated. A missing header and one with an empty value
// look the same here; hasHeader tells them apart.
QByteArray LoopbackHttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool LoopbackHttpRequest::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

// An empty reason takes the standard phrase, so a reply made with 404 alone says "Not Found".
LoopbackHttpReply::LoopbackHttpReply(int status, QByteArray reason)
    : status_(status)
    , reason_(reason.isEmpty() ? standardReason(status) : std::move(reason))
{
}

LoopbackHttpReply LoopbackHttpReply::ok(QByteArray body, QByteArray contentType)
{
    LoopbackHttpReply reply(200);
    reply.header("Content-Type", std::move(contentType));
    reply.body(std::move(body));
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::silence()
{
    LoopbackHttpReply reply;
    reply.answer_ = Answer::Silence;
    return reply;
}

LoopbackHttpReply LoopbackHttpReply::closeWithoutAnswer()
{
    LoopbackHttpReply reply;
    reply.answer_ = Answer::Close;
    return reply;
}

LoopbackHttpReply& LoopbackHttpReply::header(QByteArray name, QByteArray value)
{
    // Appends without replacing, so a name given twice goes out as two header lines.
    headers_.append({std::move(name), std::move(value)});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::withoutContentLength()
{
    addContentLength_ = false;
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::chunked()
{
    chunked_ = true;
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::delayHead(int ms)
{
    headDelayMs_ = ms;
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::openHead()
{
    openHead_ = true;
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::body(QByteArray bytes)
{
    parts_.append({Part::Bytes, std::move(bytes), 0, {}});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::delay(int ms)
{
    // The pause is kept in the part's size field, in milliseconds, which is why bodySize must
    // leave parts of this kind out.
    parts_.append({Part::Delay, {}, ms, {}});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::streamed(qint64 size)
{
    parts_.append({Part::Streamed, {}, size, {}});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::repeated(QByteArray pattern, qint64 size)
{
    // An empty pattern forces the size to 0. playParts then passes over the part and never reaches
    // its modulo by the pattern's length, which would divide by zero. The size is settled before
    // the pattern is moved away.
    const qint64 bytes = pattern.isEmpty() ? 0 : size;
    parts_.append({Part::Repeated, std::move(pattern), bytes, {}});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::file(const QString& path)
{
    // The size is fixed now, since it goes into Content-Length before the file is opened.
    // playParts later reads exactly this many bytes. A path that does not exist has size 0 and
    // adds nothing to the body.
    parts_.append({Part::File, {}, QFileInfo(path).size(), path});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::stall()
{
    parts_.append({Part::Stall, {}, 0, {}});
    return *this;
}

LoopbackHttpReply& LoopbackHttpReply::close()
{
    parts_.append({Part::Close, {}, 0, {}});
    return *this;
}

// Gives the bytes of a streamed body at any offset without keeping the body, so a test can check a
// range by itself. The term at / 251 shifts the pattern: a multiple of 131 alone would repeat
// every 256 bytes, whereas here offset 0 gives 0 and offset 256 gives 1. A misplaced block of 256
// bytes therefore shows up.
QByteArray LoopbackHttpReply::streamedBytes(qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        const qint64 at = offset + i;
        bytes[i] = static_cast<char>((at * 131 + at / 251) & 0xFF);
    }
    return bytes;
}

// Counts the bytes the parts will send, for Content-Length. Stall and Close add nothing, so a
// reply cut short by one of them still announces the parts that follow it.
qint64 LoopbackHttpReply::bodySize() const
{
    qint64 size = 0;
    for (const Part& part : parts_) {
        if (part.kind == Part::Bytes)
            size += part.bytes.size();
        else if (part.kind == Part::Streamed || part.kind == Part::File || part.kind == Part::Repeated)
            size += part.size;
    }
    return size;
}

// ---- the server ----

struct LoopbackHttpServer::State
{
    // Guards the replies, the handler, the request log and both connection counts, which the
    // server's thread shares with the threads that call the server's methods.
    mutable QMutex mutex;
    QHash<QByteArray, LoopbackHttpReply> standing;
    QHash<QByteArray, QList<LoopbackHttpReply>> queued;
    std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> handler;
    QList<LoopbackHttpRequest> requests;
    // Only grows, and its new value becomes the number of each connection, starting at 1.
    // openConnections falls again when a connection object is destroyed.
    int connections = 0;
    int openConnections = 0;

    QThread thread;
    QObject* core = nullptr; // lives on thread
    bool listening = false;
    QString error;
    quint16 tlsPort = 0;
    quint16 plainPort = 0;

    // Logs the request, then picks the reply: the handler if one is set, else the next queued
    // reply for the path, else the standing one, else 404. A queued reply is used up, while a
    // standing one is copied and stays.
    LoopbackHttpReply replyFor(const LoopbackHttpRequest& request)
    {
        QMutexLocker lock(&mutex);
        requests.append(request);
        if (handler) {
            // The copy lets the lock go before the handler runs. The mutex is not recursive, so a
            // handler that called requests() or setReply() under it would deadlock.
            const auto handle = handler; // a test may replace it meanwhile
            lock.unlock();
            return handle(request);
        }
        const QByteArray path = request.path();
        if (auto queue = queued.find(path); queue != queued.end() && !queue->isEmpty())
            return queue->takeFirst();
        if (auto reply = standing.constFind(path); reply != standing.cend())
            return *reply;
        return LoopbackHttpReply(404);
    }

    void log(const LoopbackHttpRequest& request)
    {
        QMutexLocker lock(&mutex);
        requests.append(request);
    }

    void connectionEnded()
    {
        QMutexLocker lock(&mutex);
        --openConnections;
    }
};

namespace {

// One accepted connection, on the server's thread: reads requests one after another and plays
// each one's reply script.
class Connection : public QObject
{
public:
    Connection(QTcpSocket* socket, bool tls, int number, LoopbackHttpServer::State& state, QObject* parent)
        : QObject(parent)
        , socket_(socket)
        , tls_(tls)
        , number_(number)
        , state_(state)
    {
        // The socket came as a child of its listener. Taking it over makes it die with this
        // object, which in turn goes when the socket disconnects or the core is deleted.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::pump);
        // On TLS, buffered() also counts encrypted bytes, so pump must wake when those drain too,
        // or a reply waiting at the high-water mark could stay there.
        if (auto* secure = qobject_cast<QSslSocket*>(socket_))
            connect(secure, &QSslSocket::encryptedBytesWritten, this, &Connection::pump);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // them.
        onReadyRead();
    }
    ~Connection() override { state_.connectionEnded(); }

private:
    void onReadyRead()
    {
        // Input that arrives during a reply is only gathered. pump takes the next request from it
        // once the reply is done, so pipelined requests are answered in order.
        input_ += socket_->readAll();
        if (!replying_)
            takeRequest();
    }

    // Parses one request from the front of input_ and plays its reply. Nothing is removed from
    // input_ until the whole body is there, so an incomplete request is parsed afresh when more
    // bytes come.
    void takeRequest()
    {
        const qsizetype headEnd = input_.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (input_.size() > kMaximumHeadBytes)
                socket_->abort();
            return;
        }
        LoopbackHttpRequest request;
        request.tls = tls_;
        request.connection = number_;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = input_.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            refuse(400);
            return;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.version = requestLine[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon and one whose name is empty.
            if (colon <= 0) {
                refuse(400);
                return;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (request.hasHeader("Transfer-Encoding")) {
            refuse(501); // the program's clients send sized bodies
            return;
        }
        qint64 bodyBytes = 0;
        if (request.hasHeader("Content-Length")) {
            bool valid = false;
            bodyBytes = request.header("Content-Length").toLongLong(&valid);
            // The size is checked before the wait for the body, so a huge or negative length is
            // refused at once.
            if (!valid || bodyBytes < 0 || bodyBytes > kMaximumRequestBodyBytes) {
                refuse(400);
                return;
            }
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a Content-Length
        // of 5, the request is complete at 109 bytes, and anything beyond belongs to the next one.
        if (input_.size() < headEnd + 4 + bodyBytes)
            return; // the rest of the body is on its way
        request.body = input_.mid(headEnd + 4, bodyBytes);
        input_.remove(0, headEnd + 4 + bodyBytes);

        // Both flags are set anew for each request and must be in place before play, since
        // writeHead may add its own reason to close and writeBody asks headOnly_.
        closeAfter_ = headerSays(request.headers, "Connection", "close") || request.version == "HTTP/1.0";
        headOnly_ = request.method == "HEAD";
        play(state_.replyFor(request));
    }

    void refuse(int status)
    {
        // Stays set on this path, so nothing that arrives while the connection closes is read as
        // another request. disconnectFromHost lets the pending answer go out first.
        replying_ = true;
        socket_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + standardReason(status)
                       + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket_->disconnectFromHost();
    }

    // Starts a reply script from its first part. A silent reply leaves replying_ set, so later
    // requests on that connection go unanswered too, until the client closes it.
    void play(LoopbackHttpReply reply)
    {
        replying_ = true;
        reply_ = std::move(reply);
        partIndex_ = 0;
        partSent_ = 0;
        if (reply_.closesWithoutAnswer()) {
            socket_->disconnectFromHost();
            return;
        }
        if (!reply_.answers())
            return; // silence: the connection stays open
        if (reply_.headDelayMs() > 0) {
            // Holds off pump, which a socket signal could otherwise call before the head is
            // written. With this object as its context, the timer dies with the connection.
            waiting_ = true;
            QTimer::singleShot(reply_.headDelayMs(), Qt::PreciseTimer, this, [this] {
                waiting_ = false;
                writeHead();
                pump();
            });
            return;
        }
        writeHead();
        pump();
    }

    // Adds the framing headers the script did not give itself. Chunked wins over a length;
    // otherwise a status that may have a body gets the sum of its parts. A HEAD request gets the
    // same headers as a GET, though no body follows.
    void writeHead()
    {
        QList<QPair<QByteArray, QByteArray>> headers = reply_.headers();
        const bool mayHaveBody = statusHasBody(reply_.status());
        if (reply_.isChunked() && !hasHeaderIn(headers, "Transfer-Encoding"))
            headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        else if (!reply_.isChunked() && mayHaveBody && reply_.addsContentLength() && !hasHeaderIn(headers, "Content-Length"))
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(reply_.bodySize())));
        // Without a length the body ends with the connection.
        if ((mayHaveBody && !reply_.isChunked() && !hasHeaderIn(headers, "Content-Length"))
            || headerSays(headers, "Connection", "close"))
            closeAfter_ = true;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply_.status()) + ' ' + reply_.reason() + "\r\n";
        for (const auto& [name, value] : headers)
            head += name + ": " + value + "\r\n";
        // An open head goes out without the blank line that ends it, so the client keeps waiting
        // for more headers.
        socket_->write(reply_.leavesHeadOpen() ? head : head + "\r\n");
    }

    // For TLS, adds the encrypted bytes not yet handed to the system to the plain ones not yet
    // encrypted.
    qint64 buffered() const
    {
        qint64 bytes = socket_->bytesToWrite();
        if (const auto* secure = qobject_cast<const QSslSocket*>(socket_))
            bytes += secure->encryptedBytesToWrite();
        return bytes;
    }

    void writeBody(const QByteArray& bytes)
    {
        // An empty piece must not go out chunked, because a chunk of size 0 ends the body. Chunk
        // sizes are in hex: 26 bytes are sent as "1a", a line break, the bytes and another line
        // break.
        if (headOnly_ || bytes.isEmpty())
            return;
        if (reply_.isChunked())
            socket_->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            socket_->write(bytes);
    }

    // Carries the reply on from where it stopped. Socket signals, timers and play all call it, so
    // it has to do nothing when there is no reply, a delay is running or the script has stopped.
    // pumping_ turns away a call made from within its own writes.
    void pump()
    {
        if (!replying_ || waiting_ || pumping_ || stopped_)
            return;
        pumping_ = true;
        const bool finished = playParts();
        pumping_ = false;
        if (!finished)
            return;
        if (reply_.isChunked() && !headOnly_)
            socket_->write("0\r\n\r\n");
        // Cleared before takeRequest, which may start the next reply at once and call pump again
        // from here.
        replying_ = false;
        if (closeAfter_)
            socket_->disconnectFromHost();
        else
            takeRequest();
    }

    // Plays parts until the reply is done (true) or must wait for the client, a timer or nothing.
    bool playParts()
    {
        const QList<LoopbackHttpReply::Part>& parts = reply_.parts();
        while (partIndex_ < parts.size()) {
            const LoopbackHttpReply::Part& part = parts[partIndex_];
            switch (part.kind) {
            case LoopbackHttpReply::Part::Bytes:
                writeBody(part.bytes);
                ++partIndex_;
                break;
            case LoopbackHttpReply::Part::Delay:
                // The index moves on only when the timer fires, and waiting_ keeps pump from
                // starting the same delay twice meanwhile.
                waiting_ = true;
                QTimer::singleShot(static_cast<int>(part.size), Qt::PreciseTimer, this, [this] {
                    waiting_ = false;
                    ++partIndex_;
                    pump();
                });
                return false;
            case LoopbackHttpReply::Part::Streamed:
            case LoopbackHttpReply::Part::Repeated:
            case LoopbackHttpReply::Part::File: {
                // Leaves the part and resets what the next sized part starts from. Closing file_
                // here makes a following File part open its own path.
                if (headOnly_ || partSent_ >= part.size) {
                    ++partIndex_;
                    partSent_ = 0;
                    file_.close();
                    break;
                }
                if (buffered() >= kOutputHighWaterBytes)
                    return false; // bytesWritten brings us back
                // A part of 150000 bytes goes out as 65536, 65536 and 18928. The mark is checked
                // before each piece, so about one piece beyond it can be waiting.
                const qint64 piece = std::min(kStreamPieceBytes, part.size - partSent_);
                QByteArray bytes;
                if (part.kind == LoopbackHttpReply::Part::Streamed) {
                    bytes = LoopbackHttpReply::streamedBytes(partSent_, piece);
                } else if (part.kind == LoopbackHttpReply::Part::Repeated) {
                    bytes.resize(piece);
                    // partSent_ carries the pattern's phase over from one piece to the next, so
                    // piece boundaries do not show in the body.
                    for (qint64 i = 0; i < piece; ++i)
                        bytes[i] = part.bytes[(partSent_ + i) % part.bytes.size()];
                } else {
                    // The file stays open between pieces, and reading on from its current position
                    // keeps it in step with partSent_.
                    if (!file_.isOpen()) {
                        file_.setFileName(part.path);
                        if (!file_.open(QIODevice::ReadOnly)) {
                            stop();
                            return false;
                        }
                    }
                    bytes = file_.read(piece);
                    if (bytes.size() != piece) {
                        // The announced length can no longer be met, so the connection is aborted
                        // and the client sees a broken transfer.
                        stop(); // the file changed under the reply
                        return false;
                    }
                }
                writeBody(bytes);
                partSent_ += piece;
                break;
            }
            case LoopbackHttpReply::Part::Stall:
                stopped_ = true;
                return false;
            case LoopbackHttpReply::Part::Close:
                // Unlike stop(), this lets bytes already written go out before the connection
                // closes, so the client gets the body up to this point.
                stopped_ = true;
                socket_->disconnectFromHost();
                return false;
            }
        }
        return true;
    }

    void stop()
    {
        stopped_ = true;
        socket_->abort();
    }

    QTcpSocket* socket_;
    const bool tls_;
    const int number_;
    LoopbackHttpServer::State& state_;
    QByteArray input_;
    LoopbackHttpReply reply_;
    qsizetype partIndex_ = 0;
    qint64 partSent_ = 0;
    QFile file_;
    bool replying_ = false;
    bool waiting_ = false;
    bool pumping_ = false;
    bool stopped_ = false; // stalled or closed: the script goes no further
    bool closeAfter_ = false;
    bool headOnly_ = false;
};

// A connection that took h2: logs the first request and answers it with a header block that does
// not end until kHttp2FloodBytes have gone, written as the client takes it.
class Http2FloodConnection : public QObject
{
public:
    Http2FloodConnection(QSslSocket* socket, int number, LoopbackHttpServer::State& state, QObject* parent)
        : QObject(parent)
        , socket_(socket)
        , number_(number)
        , state_(state)
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Http2FloodConnection::onReadyRead);
        connect(socket_, &QTcpSocket::bytesWritten, this, &Http2FloodConnection::pump);
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, &Http2FloodConnection::pump);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        onReadyRead();
    }
    ~Http2FloodConnection() override { state_.connectionEnded(); }

private:
    enum FrameType : quint8 { Headers = 0x1, Settings = 0x4, Continuation = 0x9 };
    static constexpr quint8 kAck = 0x1;
    static constexpr qsizetype kFramePayloadBytes = 16384; // the least maximum frame size a peer allows

    // Builds a frame: three bytes of length, one of type, one of flags and four of stream number
    // with the top bit clear, all big-endian, then the payload. A payload of 16384 bytes has the
    // length bytes 00 40 00.
    static QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray& payload)
    {
        QByteArray bytes(9, Qt::Uninitialized);
        bytes[0] = static_cast<char>(payload.size() >> 16);
        bytes[1] = static_cast<char>(payload.size() >> 8);
        bytes[2] = static_cast<char>(payload.size());
        bytes[3] = static_cast<char>(type);
        bytes[4] = static_cast<char>(flags);
        qToBigEndian<quint32>(stream & 0x7FFFFFFFu, bytes.data() + 5);
        return bytes + payload;
    }

    // An HPACK integer of a 7-bit prefix, without Huffman coding.
    static QByteArray hpackLength(qint64 value)
    {
        QByteArray bytes;
        // Values below 127 fit the prefix. Larger ones fill it with 7F and send the rest in groups
        // of seven bits, lowest first, with the top bit set on all but the last. So 300 leaves 173
        // and becomes 7F AD 01.
        if (value < 127)
            return QByteArray(1, static_cast<char>(value));
        bytes += char(0x7F);
        for (value -= 127; value >= 128; value >>= 7)
            bytes += static_cast<char>((value & 0x7F) | 0x80);
        return bytes + static_cast<char>(value);
    }

    void onReadyRead()
    {
        static const QByteArray preface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        input_ += socket_->readAll();
        if (input_.size() > kMaximumHeadBytes) {
            socket_->abort();
            return;
        }
        if (!prefaceSeen_) {
            if (input_.size() < preface.size())
                return;
            if (!input_.startsWith(preface)) {
                socket_->abort();
                return;
            }
            input_.remove(0, preface.size());
            prefaceSeen_ = true;
            // The server's own preface is a SETTINGS frame, here an empty one, and it must come
            // before any other frame it sends.
            socket_->write(frame(Settings, 0, 0, {}));
        }
        while (input_.size() >= 9) {
            // The casts through quint8 keep a byte of 0x80 or more from turning negative where
            // char is signed. The bytes 00 01 00 give 256.
            const qint64 length = (qint64(quint8(input_[0])) << 16) | (quint8(input_[1]) << 8) | quint8(input_[2]);
            if (input_.size() < 9 + length)
                return;
            const quint8 type = quint8(input_[3]);
            const quint8 flags = quint8(input_[4]);
            const quint32 stream = qFromBigEndian<quint32>(input_.constData() + 5) & 0x7FFFFFFFu;
            input_.remove(0, 9 + length);
            // Every SETTINGS frame from the client needs an acknowledgement, but an
            // acknowledgement must not be answered.
            if (type == Settings && !(flags & kAck))
                socket_->write(frame(Settings, kAck, 0, {}));
            if (type == Headers && stream_ == 0)
                answer(stream);
        }
    }

    // Logs the request and opens the reply's header block. The request's own header block is not
    // decoded, so the log entry is given only its TLS flag, connection number and version. The
    // HEADERS frame goes out without END_HEADERS, which obliges the client to read CONTINUATION
    // frames.
    void answer(quint32 stream)
    {
        stream_ = stream;
        LoopbackHttpRequest request;
        request.tls = true;
        request.connection = number_;
        request.version = "HTTP/2";
        state_.log(request);
        // ":status: 200" from the static table, then a literal header whose value the
        // CONTINUATION frames carry.
        socket_->write(frame(Headers, 0, stream_, QByteArrayLiteral("\x88\x00\x09" "x-padding") + hpackLength(kHttp2FloodBytes)));
        pump();
    }

    void pump()
    {
        if (stream_ == 0)
            return;
        static const QByteArray padding(kFramePayloadBytes, 'a');
        // Each turn sends 16384 bytes of the value, so the full 256 MiB take 16384 frames. None of
        // them carries END_HEADERS. The loop stops at the high-water mark, and the sockets'
        // written signals bring it back.
        while (sent_ < kHttp2FloodBytes && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < kOutputHighWaterBytes) {
            socket_->write(frame(Continuation, 0, stream_, padding));
            sent_ += padding.size();
        }
    }

    QSslSocket* socket_;
    const int number_;
    LoopbackHttpServer::State& state_;
    QByteArray input_;
    bool prefaceSeen_ = false;
    // Zero means no request yet, as HTTP/2 keeps stream 0 for the connection itself. Later HEADERS
    // frames are ignored once it is set.
    quint32 stream_ = 0; // of the request answered, once there is one
    qint64 sent_ = 0;
};

// Owns the two listeners and every connection, on the server's thread.
class ServerCore : public QObject
{
public:
    explicit ServerCore(LoopbackHttpServer::State& state)
        : state_(state)
    {
    }

    // Has to run on the server's thread, because the listeners and the sockets they accept belong
    // to the thread that makes them. A failure leaves listening false and a text in error.
    void listen()
    {
        const TestPki& pki = testPki();
        if (!pki.error.isEmpty()) {
            state_.error = pki.error;
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(pki.server);
        configuration.setPrivateKey(pki.serverKey);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Offering h2 beside HTTP/1.1 lets the client choose: one that asks for h2 ends up in the
        // flood, any other in the scripted replies.
        configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
        auto* tls = new QSslServer(this);
        tls->setSslConfiguration(configuration);
        auto* plain = new QTcpServer(this);
        // Port 0 has the system pick a free port. If the TLS listener is up when this fails, the
        // error is the plain one's.
        if (!tls->listen(QHostAddress::LocalHost, 0) || !plain->listen(QHostAddress::LocalHost, 0)) {
            state_.error = tls->isListening() ? plain->errorString() : tls->errorString();
            return;
        }
        connect(tls, &QTcpServer::pendingConnectionAvailable, this, [this, tls] { accept(tls, true); });
        connect(plain, &QTcpServer::pendingConnectionAvailable, this, [this, plain] { accept(plain, false); });
        state_.tlsPort = tls->serverPort();
        state_.plainPort = plain->serverPort();
        state_.listening = true;
    }

private:
    void accept(QTcpServer* server, bool tls)
    {
        // Takes all the connections waiting, as more than one may be ready by the time the signal
        // is handled.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            int number = 0;
            {
                QMutexLocker lock(&state_.mutex);
                number = ++state_.connections;
                ++state_.openConnections;
            }
            auto* secure = qobject_cast<QSslSocket*>(socket);
            // QSslServer offers a connection only after its handshake, so the negotiated protocol
            // is already known here.
            if (secure != nullptr
                && secure->sslConfiguration().nextNegotiatedProtocol() == QSslConfiguration::ALPNProtocolHTTP2)
                new Http2FloodConnection(secure, number, state_, this);
            else
                new Connection(socket, tls, number, state_, this);
        }
    }

    LoopbackHttpServer::State& state_;
};

// Adds the test CA to each request as it is made, on top of the TLS settings the request brings,
// so code that builds its own requests can reach the server unchanged.
class TrustingNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        QNetworkRequest trusting(request);
        QSslConfiguration configuration = trusting.sslConfiguration();
        configuration.addCaCertificates(LoopbackHttpServer::caCertificates());
        trusting.setSslConfiguration(configuration);
        return QNetworkAccessManager::createRequest(operation, trusting, data);
    }
};

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
    : state_(std::make_shared<State>())
{
    state_->thread.setObjectName(QStringLiteral("LoopbackHttpServer"));
    // Made without a parent, since an object with one cannot be moved to another thread. It moves
    // before the thread starts, and listen then runs over there.
    auto* core = new ServerCore(*state_);
    core->moveToThread(&state_->thread);
    state_->core = core;
    state_->thread.start();
    testsupport::runOnThreadOf(core, [core] { core->listen(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    QObject* core = state_->core;
    // The core takes its listeners, connections, sockets and timers with it, so it must be deleted
    // on their thread while that thread still runs its event loop. Connection destructors still
    // use State, which outlives them. Only then may the thread quit.
    testsupport::runOnThreadOf(core, [core] { delete core; });
    state_->thread.quit();
    state_->thread.wait();
}

bool LoopbackHttpServer::isListening() const
{
    // ServerCore::listen is the one place that writes this flag, the error and the ports, and they
    // are read without the mutex.
    return state_->listening;
}

QString LoopbackHttpServer::errorString() const
{
    return state_->error;
}

quint16 LoopbackHttpServer::tlsPort() const
{
    return state_->tlsPort;
}

quint16 LoopbackHttpServer::plainPort() const
{
    return state_->plainPort;
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    // The path is put in last, so an escape in it such as "%20" is not taken for a placeholder.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(state_->tlsPort).arg(path));
}

QUrl LoopbackHttpServer::plainUrl(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(state_->plainPort).arg(path));
}

quint16 LoopbackHttpServer::closedPort()
{
    return refusedLoopbackPort();
}

QUrl LoopbackHttpServer::closedUrl(const QString& path)
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(closedPort()).arg(path));
}

// Replaces an earlier standing reply for the path. The path must come without a query, since
// lookups drop it and a key with "?" would never match.
void LoopbackHttpServer::setReply(const QString& path, LoopbackHttpReply reply)
{
    QMutexLocker lock(&state_->mutex);
    state_->standing.insert(path.toUtf8(), std::move(reply));
}

void LoopbackHttpServer::queueReply(const QString& path, LoopbackHttpReply reply)
{
    QMutexLocker lock(&state_->mutex);
    state_->queued[path.toUtf8()].append(std::move(reply));
}

// While a handler is set, queued and standing replies are left untouched; an empty function brings
// them back into use. The handler runs on the server's thread, so whatever it shares with the test
// needs its own protection.
void LoopbackHttpServer::setHandler(std::function<LoopbackHttpReply(const LoopbackHttpRequest&)> handler)
{
    QMutexLocker lock(&state_->mutex);
    state_->handler = std::move(handler);
}

QList<LoopbackHttpRequest> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->requests;
}

int LoopbackHttpServer::requestCount() const
{
    QMutexLocker lock(&state_->mutex);
    return static_cast<int>(state_->requests.size());
}

void LoopbackHttpServer::clearRequests()
{
    QMutexLocker lock(&state_->mutex);
    state_->requests.clear();
}

// Waits with the caller's events still being processed, so a client living on the test's thread
// can go on sending. The count is the log's current size, so clearRequests starts it again from
// zero. Returns false when the time runs out.
bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([this, count] { return requestCount() >= count; }, timeoutMs);
}

int LoopbackHttpServer::openConnectionCount() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->openConnections;
}

// Works without a server object and makes the certificates if none exist yet. When that failed,
// the list is empty and holds no null certificate.
QList<QSslCertificate> LoopbackHttpServer::caCertificates()
{
    const TestPki& pki = testPki();
    return pki.ca.isNull() ? QList<QSslCertificate>() : QList<QSslCertificate>{pki.ca};
}

QSslConfiguration LoopbackHttpServer::trustingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(caCertificates());
    return configuration;
}

std::function<QNetworkAccessManager*(QObject* parent)> LoopbackHttpServer::trustingNetworkAccessManagerFactory()
{
    // The function captures nothing, so it may outlive the server it was taken from.
    return [](QObject* parent) -> QNetworkAccessManager* { return new TrustingNetworkAccessManager(parent); };
}

} // namespace testsupport
