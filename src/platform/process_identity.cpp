/*
 * Looks up the user, executable and login session afresh on each call, from system calls, /proc
 * and the environment, and keeps nothing in between. A failed lookup yields an empty string or 0,
 * not an error code.
 */
#include "platform/process_identity.h"

#include <QByteArray>
#include <QFile>

#include <climits>

#include <unistd.h>

namespace platform {
namespace {

constexpr uint32_t kAuditSessionUnset = 0xFFFFFFFFu;

uint32_t fnv1a(const QByteArray& bytes)
{
    uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would change the hash
        // where char is signed.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

uint32_t currentUserId()
{
    return static_cast<uint32_t>(::getuid());
}

QString executablePathOf(int64_t processId)
{
    const QByteArray link = "/proc/" + QByteArray::number(static_cast<qlonglong>(processId)) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink() does not report a cut, so a result that fills the buffer counts as unreadable.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return QString();
    QString path = QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
    const QLatin1StringView deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

QString currentExecutablePath()
{
    return executablePathOf(static_cast<int64_t>(::getpid()));
}

uint32_t loginSessionId()
{
    const QByteArray fromEnvironment = qgetenv("XDG_SESSION_ID").trimmed();
    if (!fromEnvironment.isEmpty()) {
        bool numeric = false;
        const uint value = fromEnvironment.toUInt(&numeric);
        // "3" gives 3, while "c2" or a number too big for 32 bits is hashed.
        return numeric ? static_cast<uint32_t>(value) : fnv1a(fromEnvironment);
    }
    QFile audit(QStringLiteral("/proc/self/sessionid"));
    if (!audit.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const uint value = audit.readAll().trimmed().toUInt(&ok);
    return ok && value != kAuditSessionUnset ? static_cast<uint32_t>(value) : 0;
}

} // namespace platform
