#include "app/net/tls_preload.h"

#include <QSslSocket>

namespace vantorel::net {

void preloadTlsBackends()
{
    // Asking for the list is what loads them.
    (void)QSslSocket::availableBackends();
}

} // namespace vantorel::net
