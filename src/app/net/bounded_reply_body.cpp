#include "app/net/bounded_reply_body.h"

#include <QNetworkReply>

namespace vantorel::net {

void BoundedReplyBody::attach(QNetworkReply& reply)
{
    bytes_.clear();
    reply.setReadBufferSize(limitBytes_ + 1);
}

bool BoundedReplyBody::take(QNetworkReply& reply)
{
    const qint64 room = limitBytes_ + 1 - bytes_.size();
    if (room > 0 && reply.isOpen() && reply.bytesAvailable() > 0)
        bytes_ += reply.read(room);
    return !exceeded();
}

} // namespace vantorel::net
