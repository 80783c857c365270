/*
 * Answers with a function-local override while that is non-empty, otherwise with a URL parsed anew
 * from the constant address.
 */
#include "app/core/default_service_url.h"

namespace {

QUrl& testServiceBaseUrl()
{
    static QUrl url;
    return url;
}

} // namespace

QUrl defaultServiceBaseUrl()
{
    if (!testServiceBaseUrl().isEmpty())
        return testServiceBaseUrl();
    return QUrl(QString::fromLatin1(kDefaultServiceAddress), QUrl::TolerantMode);
}

void setDefaultServiceBaseUrlForTesting(const QUrl& url)
{
    testServiceBaseUrl() = url;
}
