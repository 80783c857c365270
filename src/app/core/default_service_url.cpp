#include "app/core/default_service_url.h"

QUrl defaultServiceBaseUrl()
{
    return QUrl(QString::fromLatin1(kDefaultServiceAddress), QUrl::TolerantMode);
}
