#include "app/core/canonical_api_url.h"

QUrl canonicalApiUrl(const QUrl& url)
{
    QUrl result = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                               | QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    const QString scheme = result.scheme();
    if ((scheme == QLatin1String("https") && result.port() == 443)
        || (scheme == QLatin1String("http") && result.port() == 80))
        result.setPort(-1);
    // StripTrailingSlash keeps a lone root slash, so it is removed here.
    if (result.path(QUrl::FullyDecoded) == QLatin1String("/"))
        result.setPath(QString(), QUrl::DecodedMode);
    return result;
}
