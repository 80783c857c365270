#include "platform/access_acl.h"

#include "platform/retry_on_interrupt.h"
#include "platform/windows_error.h"

#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace platform {

namespace {

constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr quint32 kAclValueVersion = 2;
constexpr qsizetype kAclHeaderBytes = 4;
constexpr qsizetype kAclEntryBytes = 8;
// The largest value an extended attribute can hold, so one read always suffices.
constexpr qsizetype kMaxAttributeBytes = 65536;

} // namespace

bool isAccessAclValue(const QByteArray& value)
{
    if (value.size() < kAclHeaderBytes || (value.size() - kAclHeaderBytes) % kAclEntryBytes != 0)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.constData());
    const quint32 version = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (quint32(bytes[3]) << 24);
    return version == kAclValueVersion;
}

std::optional<AclCopyFailure> copyAccessAcl(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    QByteArray value(kMaxAttributeBytes, Qt::Uninitialized);
    const ssize_t size = retryOnInterrupt(
        [&] { return ::lgetxattr(source.constData(), kAccessAclName, value.data(), value.size()); });
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return std::nullopt; // nothing beyond the mode bits, which the caller carries over
        return AclCopyFailure{AclCopyStep::Read, windowsErrorFromErrno(errno)};
    }
    value.truncate(size);
    if (!isAccessAclValue(value))
        return AclCopyFailure{AclCopyStep::Inspect, windowsErrorFromErrno(EINVAL)};

    const QByteArray target = QFile::encodeName(to);
    if (retryOnInterrupt(
            [&] { return ::lsetxattr(target.constData(), kAccessAclName, value.constData(), value.size(), 0); })
        != 0) {
        return AclCopyFailure{AclCopyStep::Write, windowsErrorFromErrno(errno)};
    }
    return std::nullopt;
}

} // namespace platform
