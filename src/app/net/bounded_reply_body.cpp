#include "app/net/bounded_reply_body.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vantorel::net {

void prepareServiceRequest(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
}

bool isStoredBody(const QNetworkReply& reply)
{
    const QByteArray encoding = reply.rawHeader(QByteArrayLiteral("Content-Encoding")).trimmed().toLower();
    return encoding.isEmpty() || encoding == "identity";
}

bool replyHeadersWithinBounds(const QNetworkReply& reply)
{
    const QList<QNetworkReply::RawHeaderPair>& headers = reply.rawHeaderPairs();
    if (headers.isEmpty() || headers.size() > kMaxReplyHeaderLines)
        return false;
    qsizetype bytes = 0;
    for (const auto& [name, value] : headers)
        bytes += name.size() + value.size() + 4; // ": " and the line's end
    return bytes <= kMaxReplyHeaderBytes;
}

void armReplyHeadersCheck(QNetworkReply& reply, int timeoutMs, QObject* context, std::function<void()> refuse)
{
    auto* timer = new QTimer(&reply);
    timer->setSingleShot(true);
    timer->setInterval(std::max(timeoutMs, 1));
    // Sent again when Qt resends the request on a fresh connection: the wait starts over.
    QObject::connect(&reply, &QNetworkReply::requestSent, timer, qOverload<>(&QTimer::start));
    const auto disarm = [timer, reply = &reply] {
        QObject::disconnect(reply, &QNetworkReply::requestSent, timer, nullptr);
        timer->stop();
    };
    auto shared = std::make_shared<std::function<void()>>(std::move(refuse));
    const auto refuseUnlessFinished = [reply = QPointer<QNetworkReply>(&reply), shared] {
        if (reply && !reply->isFinished())
            (*shared)();
    };
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, timer, disarm);
    QObject::connect(&reply, &QNetworkReply::finished, timer, disarm);
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, context, [reply = &reply, refuseUnlessFinished] {
        if (!replyHeadersWithinBounds(*reply))
            refuseUnlessFinished();
    });
    QObject::connect(timer, &QTimer::timeout, context, refuseUnlessFinished);
}

void BoundedReplyBody::attach(QNetworkReply& reply)
{
    clear();
    reply.setReadBufferSize(limitBytes_ + 1);
}

bool BoundedReplyBody::take(QNetworkReply& reply)
{
    // Judged on the headers alone, before a byte of the body is read.
    if (encoded_ || !isStoredBody(reply)) {
        encoded_ = true;
        return false;
    }
    const qint64 room = limitBytes_ + 1 - bytes_.size();
    if (room > 0 && reply.isOpen() && reply.bytesAvailable() > 0)
        bytes_ += reply.read(room);
    return !exceeded();
}

} // namespace vantorel::net
