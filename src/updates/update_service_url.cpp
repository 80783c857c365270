/*
 * Tests addresses against the https rules and reduces a service address to one spelling;
 * normalising does not apply those tests.
 */
#include "updates/update_service_url.h"

namespace vantorel::updates {

bool isSafeHttpsUrl(const QUrl& url)
{
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https")
        && !url.host(QUrl::FullyDecoded).isEmpty() && !url.authority().contains(QLatin1Char('@'));
}

bool isSafeHttpsUrlWithoutQuery(const QUrl& url)
{
    return isSafeHttpsUrl(url) && !url.hasQuery() && !url.hasFragment();
}

QUrl normalizeServiceUrl(const QUrl& url)
{
    QUrl normalized = url.adjusted(QUrl::NormalizePathSegments);
    QString path = normalized.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        path.clear();
    // The path is read encoded and set in TolerantMode, so "%20" stays an escape instead of having
    // its percent sign encoded again.
    normalized.setPath(path, QUrl::TolerantMode);
    const QString scheme = normalized.scheme();
    const int port = normalized.port();
    if ((scheme == QLatin1String("https") && port == 443) || (scheme == QLatin1String("http") && port == 80))
        normalized.setPort(-1);
    return normalized;
}

} // namespace vantorel::updates
