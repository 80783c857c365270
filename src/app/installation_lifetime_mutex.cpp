/*
 * Passes the name to the platform layer as UTF-8 and returns its handle.
 */
#include "app/installation_lifetime_mutex.h"

platform::NamedMutexHandle createInstallationLifetimeMutex(const QString& name)
{
    // A named local, because the string_view below only borrows its bytes.
    const QByteArray utf8 = name.toUtf8();
    return platform::createNamedMutex(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
