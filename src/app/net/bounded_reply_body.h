#pragma once

// What a service may make a client hold, bounded at each step of a reply: the request speaks
// HTTP/1.1, the body is asked for as stored and refused unread when it comes encoded anyway, the
// headers must end in time, and the body is kept only up to a limit. Every client of the
// program's services goes through these.

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class QNetworkReply;
class QNetworkRequest;
class QObject;

namespace vantorel::net {

// Sets what every request to one of the program's services carries, whichever client makes it,
// so that the bounds below hold for its reply:
// - HTTP/1.1 only. Qt 6.4 offers h2 on every https request, and over HTTP/2 a header block has to
//   be kept whole however long it grows, for the connection's header compression: the connection
//   goes on reading it after the request is given up, as long as the access manager lives. A
//   service sending CONTINUATION frames without end made a client hold gigabytes. Over HTTP/1.1 a
//   head belongs to its request alone, and aborting a reply Qt is still reading closes its
//   connection.
// - The body as stored. Left to itself Qt offers every encoding it knows and unpacks the body
//   where neither the reply's read buffer nor a caller's limit reaches: a gzip reply of a few
//   hundred megabytes was held whole. A body that comes encoded anyway is never unpacked.
void prepareServiceRequest(QNetworkRequest& request);

// Whether the reply's body comes as stored: Content-Encoding absent or identity. A body encoded
// anyway is not read: the caller treats it as a body it could not take.
bool isStoredBody(const QNetworkReply& reply);

// How long a reply's headers may take once its request is out. Qt 6.4 keeps a head whole however
// long it grows and tells nothing until it ends, so time is the one bound a client can set.
inline constexpr int kReplyHeadersTimeoutMs = 5000;

// Runs late on context's thread when the reply's headers have not all come timeoutMs after its
// request went out, unless the reply finished meanwhile; late fails the request as the client's
// own time-out does. The deadline dies with the reply or the context.
void armReplyHeadersDeadline(QNetworkReply& reply, int timeoutMs, QObject* context, std::function<void()> late);

// The body of an HTTP reply read as it arrives and kept only up to a limit. The reply's own
// buffer is capped at limit + 1 bytes, so Qt stops reading from the socket while that much waits,
// and this keeps at most limit + 1 bytes: a service that sends a gigabyte costs no more memory
// than one that sends the limit, and the extra byte tells that it sent too much. The caller reads
// on every readyRead and once more on finished, and aborts the reply once take() says no more.
class BoundedReplyBody
{
public:
    explicit BoundedReplyBody(qint64 limitBytes = 0)
        : limitBytes_(limitBytes)
    {
    }

    // Caps the reply's read buffer; right after the request is issued, before any data arrives.
    void attach(QNetworkReply& reply);
    // Takes what the reply has, up to limit + 1 bytes in all. False once more than the limit
    // came, or when the body came encoded (nothing of it is read).
    bool take(QNetworkReply& reply);

    bool exceeded() const { return bytes_.size() > limitBytes_; }
    bool encoded() const { return encoded_; }
    // At most limit + 1 bytes; none of an encoded body.
    const QByteArray& bytes() const { return bytes_; }
    qint64 limitBytes() const { return limitBytes_; }
    void clear()
    {
        bytes_.clear();
        encoded_ = false;
    }

private:
    qint64 limitBytes_;
    QByteArray bytes_;
    bool encoded_ = false;
};

} // namespace vantorel::net
