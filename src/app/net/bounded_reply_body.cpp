#include "app/net/bounded_reply_body.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

namespace vantorel::net {

namespace {

constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();
constexpr qint64 kPassed = std::numeric_limits<qint64>::min();

qint64 steadyNowNs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
}

} // namespace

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
    if (headers.isEmpty()) {
        // Qt hands on the status of a head whose fields it dropped; a status that takes no body
        // needs none of them to be read as it says.
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status == 204 || status == 304;
    }
    if (headers.size() > kMaxReplyHeaderLines)
        return false;
    qsizetype bytes = 0;
    for (const auto& [name, value] : headers)
        bytes += name.size() + value.size() + 4; // ": " and the line's end
    return bytes <= kMaxReplyHeaderBytes;
}

void armReplyHeadersCheck(QNetworkReply& reply, int timeoutMs, QObject* context, std::function<void()> refuse)
{
    const std::chrono::milliseconds timeout(std::max(timeoutMs, 1));
    auto* timer = new QTimer(&reply);
    timer->setSingleShot(true);
    // A coarse timer may wake 5% early: at 4.75 s of 5 s it refused heads that came in time.
    timer->setTimerType(Qt::PreciseTimer);
    // The deadline on the steady clock in ns, written on the reply's thread only: none until the
    // request is out and once the head came, kPassed once the timer found it passed.
    auto deadlineNs = std::make_shared<std::atomic<qint64>>(kNoDeadline);
    const auto start = [timer, deadlineNs, timeout] {
        deadlineNs->store(QDeadlineTimer(timeout, Qt::PreciseTimer).deadlineNSecs());
        timer->start(timeout);
    };
    // Sent again when Qt resends the request on a fresh connection: the wait starts over.
    QObject::connect(&reply, &QNetworkReply::requestSent, timer, start);
    const auto disarm = [timer, deadlineNs, reply = &reply] {
        QObject::disconnect(reply, &QNetworkReply::requestSent, timer, nullptr);
        deadlineNs->store(kNoDeadline);
        timer->stop();
    };
    // Never before the deadline, whatever the platform's timer does: an early wake waits out
    // the rest.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadlineNs] {
        const qint64 deadline = deadlineNs->load();
        if (deadline == kNoDeadline || deadline == kPassed)
            return;
        const qint64 leftNs = deadline - steadyNowNs();
        if (leftNs > 0)
            timer->start(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(leftNs)));
        else
            deadlineNs->store(kPassed);
    });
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
    // Connected after the wake above, which has decided by the time this runs.
    QObject::connect(timer, &QTimer::timeout, context, [deadlineNs, refuseUnlessFinished] {
        if (deadlineNs->load() == kPassed)
            refuseUnlessFinished();
    });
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
