#pragma once

// The body of an HTTP reply read as it arrives and kept only up to a limit. The reply's own
// buffer is capped at limit + 1 bytes, so Qt stops reading from the socket while that much waits,
// and this keeps at most limit + 1 bytes: a service that sends a gigabyte costs no more memory
// than one that sends the limit, and the extra byte tells that it sent too much. The caller reads
// on every readyRead and once more on finished, and aborts the reply once the limit is passed.

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;

namespace vantorel::net {

class BoundedReplyBody
{
public:
    explicit BoundedReplyBody(qint64 limitBytes = 0)
        : limitBytes_(limitBytes)
    {
    }

    // Caps the reply's read buffer; right after the request is issued, before any data arrives.
    void attach(QNetworkReply& reply);
    // Takes what the reply has, up to limit + 1 bytes in all. False once more than the limit came.
    bool take(QNetworkReply& reply);

    bool exceeded() const { return bytes_.size() > limitBytes_; }
    // At most limit + 1 bytes.
    const QByteArray& bytes() const { return bytes_; }
    qint64 limitBytes() const { return limitBytes_; }
    void clear() { bytes_.clear(); }

private:
    qint64 limitBytes_;
    QByteArray bytes_;
};

} // namespace vantorel::net
