#pragma once

// What a service may make a client hold, bounded at each step of a reply: the request speaks
// HTTP/1.1, the body is asked for as stored and refused unread when it comes encoded anyway, the
// headers must end in time and stay within bounds, and the body is kept only up to a limit. Every
// client of the program's services goes through these.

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
// - No connection kept once no request uses it. Qt reads a small reply to its end before a client
//   sees its headers, and keeps the connection for the next request when the client then refuses
//   it; this way a refused reply's connection closes with the refusal too. The program's requests
//   come minutes or days apart, so keeping connections would spare next to nothing.
// - The body as stored. Left to itself Qt offers every encoding it knows and unpacks the body
//   where neither the reply's read buffer nor a caller's limit reaches: a gzip reply of a few
//   hundred megabytes was held whole. A body that comes encoded anyway is never unpacked.
void prepareServiceRequest(QNetworkRequest& request);

// Whether the reply's body comes as stored: Content-Encoding absent or identity. A body encoded
// anyway is not read: the caller treats it as a body it could not take.
bool isStoredBody(const QNetworkReply& reply);

// How long a reply's headers may take once its request is out.
inline constexpr int kReplyHeadersTimeoutMs = 5000;

// Headers far larger than any the program's services send, which take a few hundred bytes.
inline constexpr qsizetype kMaxReplyHeaderBytes = 16 * 1024; // names and values, 4 bytes a line more
inline constexpr qsizetype kMaxReplyHeaderLines = 100;

// Whether the headers Qt handed on lie within those bounds. Qt 6.4 keeps no field at all of a head
// of more than 100 lines or about 100 KiB, and hands the reply on as if it had no headers: a reply
// without a single header is refused too, unless its status is 204 or 304, which take no body and
// so need no field (a bare "204 No Content" is a service's whole answer).
bool replyHeadersWithinBounds(const QNetworkReply& reply);

// Runs refuse on context's thread when the reply's headers have not all come timeoutMs after its
// request went out, or came beyond replyHeadersWithinBounds, unless the reply finished meanwhile;
// refuse fails the request as the client's own time-out does and aborts the reply, which closes
// its connection. Never before the deadline. The check dies with the reply or the context.
//
// "Went out" is Qt's requestSent, which comes once the socket's buffer has taken the whole body,
// not once the body has left: to a loopback reader taking 1 MiB/s, Qt said a 256 KiB body (an
// upload batch at its largest) was sent 21-22 ms after the post, when 10 KiB of it had been read,
// and 265-274 ms before its last byte was; so a body's time on the wire counts against the deadline.
//
// Qt 6.4 reads a head into one buffer without limit and tells the reply nothing until it ends, so
// until the verdict only time bounds what a head costs: the deadline times the rate it comes at.
// Over the loopback, where Qt's reading a head byte by byte is the limit, that was 5-65 MiB/s: a
// head without end had raised the peak by 24-316 MiB when the 5 s deadline refused it, a head of
// 10^6 lines by its 61 MiB when it ended after 0.8-5 s. Over a link of 100 Mbit/s it is at most
// 12 MiB/s, 60 MiB in 5 s. What Qt kept is freed with the verdict: after it a client held 0-8 MiB
// more than after a reply of 1 KiB, freed memory the allocator keeps for its thread.
void armReplyHeadersCheck(QNetworkReply& reply, int timeoutMs, QObject* context, std::function<void()> refuse);

// The body of an HTTP reply read as it arrives and kept only up to a limit. The reply's own
// buffer is capped at limit + 1 bytes, so Qt stops reading from the socket while that much waits,
// and this keeps at most limit + 1 bytes: a service that sends a gigabyte costs no more memory
// than one that sends the limit, and the extra byte tells that it sent too much. The caller reads
// on every readyRead and once more on finished, and aborts the reply once take() says no more.
// One exception is Qt's: from a plain socket (only a loopback service may be plain) it reads a
// chunked body in one loop while the sender keeps up, past the cap and before an abort can reach
// it; beside two busy loops a loopback sender had a 256 MiB body taken whole 3 times in 100.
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
