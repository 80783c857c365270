#pragma once

// What the program's HTTP clients share about time: how long a Retry-After header asks them to
// wait, and a hard limit on one request. No state of their own; they run on the client's thread.

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

class QNetworkReply;

// The wait a Retry-After header asks for, within minMs and maxMs: delay-seconds, or an HTTP date
// (IMF-fixdate, RFC 850, or any RFC 2822 form) measured from nowUtc. An empty or unreadable
// header, a date in the past, or a date with an invalid nowUtc gives minMs; too many seconds give
// maxMs.
int64_t retryAfterDelay(const QByteArray& header, const QDateTime& nowUtc, int64_t minMs, int64_t maxMs);

// Aborts the reply if it still runs after timeoutMs; it then finishes with
// OperationCanceledError through the client's usual handling. The timer dies with the reply.
void armRequestTimeout(QNetworkReply* reply, int64_t timeoutMs);
