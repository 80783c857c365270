#pragma once

// The address rules of the update service. Pure; any thread.

#include <QUrl>

namespace vantorel::updates {

// Valid, absolute, scheme exactly "https", a host, and no user name or password. Query and
// fragment are not judged here.
bool isSafeHttpsUrl(const QUrl& url);
// isSafeHttpsUrl with neither query nor fragment: where an installer may come from.
bool isSafeHttpsUrlWithoutQuery(const QUrl& url);

// One spelling per service address: "." and ".." resolved, no trailing "/", no lone "/" path and
// no default port. What the update controller stores and keys its release-notes cache on.
QUrl normalizeServiceUrl(const QUrl& url);

} // namespace vantorel::updates
