/*
 * Reads, checks, copies and judges the access ACL of a file as the raw bytes of its extended
 * attribute. Copying passes the value on unchanged after a check of its form, while
 * aclLetsOthersWrite decodes it entry by entry. Both rely on isAccessAclValue, which guarantees
 * whole entries after the header.
 */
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

// Entry tags and the write permission, as the kernel stores them.
constexpr quint16 kAclUser = 0x02;
constexpr quint16 kAclGroupObject = 0x04;
constexpr quint16 kAclGroup = 0x08;
constexpr quint16 kAclMask = 0x10;
constexpr quint16 kAclWrite = 0x02;

// Builds the number from its last byte down: the bytes 10 00 (hex) give 0x10. The caller must keep
// at + bytes within the value, and the cast stops bytes above 0x7f from being sign-extended.
quint32 littleEndianAt(const QByteArray& value, qsizetype at, int bytes)
{
    quint32 number = 0;
    for (int i = bytes - 1; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(value[at + i]);
    return number;
}

} // namespace

bool isAccessAclValue(const QByteArray& value)
{
    if (value.size() < kAclHeaderBytes || (value.size() - kAclHeaderBytes) % kAclEntryBytes != 0)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.constData());
    // The top byte is widened to unsigned first, because a shift by 24 could reach the sign bit of
    // an int.
    const quint32 version = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (quint32(bytes[3]) << 24);
    return version == kAclValueVersion;
}

std::optional<QByteArray> readAccessAcl(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray value(kMaxAttributeBytes, Qt::Uninitialized);
    const ssize_t size = retryOnInterrupt(
        [&] { return ::lgetxattr(native.constData(), kAccessAclName, value.data(), value.size()); });
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return QByteArray(); // nothing beyond the mode bits
        return std::nullopt;
    }
    value.truncate(size);
    return value;
}

bool aclLetsOthersWrite(const QByteArray& value, uint32_t owner, uint32_t owningGroup,
                        const std::function<bool(uint32_t group)>& isOwnersGroup)
{
    if (!isAccessAclValue(value))
        return true;
    // The mask may follow the entries it limits: find it first.
    quint16 mask = 0xffff;
    // Each entry is a 2-byte tag, 2 bytes of permissions and a 4-byte id. Without a mask entry,
    // mask keeps all its bits and limits nothing.
    for (qsizetype at = kAclHeaderBytes; at < value.size(); at += kAclEntryBytes) {
        if (littleEndianAt(value, at, 2) == kAclMask)
            mask = static_cast<quint16>(littleEndianAt(value, at + 2, 2));
    }
    for (qsizetype at = kAclHeaderBytes; at < value.size(); at += kAclEntryBytes) {
        const auto tag = static_cast<quint16>(littleEndianAt(value, at, 2));
        const auto permissions = static_cast<quint16>(littleEndianAt(value, at + 2, 2));
        const quint32 id = littleEndianAt(value, at + 4, 4);
        // An entry of 6 under a mask of 4 leaves 6 & 4 & 2 = 0, so it grants no write.
        if ((permissions & mask & kAclWrite) == 0)
            continue;
        // A named entry for the owner is never consulted: the owner's own entry decides for them.
        if (tag == kAclUser && id != owner)
            return true;
        // The owning group's entry is judged by owningGroup, not by its id field. isOwnersGroup
        // must be callable, as an empty function would throw here.
        if ((tag == kAclGroupObject || tag == kAclGroup)
            && !isOwnersGroup(tag == kAclGroupObject ? owningGroup : id))
            return true;
    }
    return false;
}

std::optional<AclCopyFailure> copyAccessAcl(const QString& from, const QString& to)
{
    const std::optional<QByteArray> read = readAccessAcl(from);
    if (!read)
        return AclCopyFailure{AclCopyStep::Read, windowsErrorFromErrno(errno)};
    const QByteArray& value = *read;
    if (value.isEmpty())
        return std::nullopt; // nothing beyond the mode bits, which the caller carries over
    if (!isAccessAclValue(value))
        return AclCopyFailure{AclCopyStep::Inspect, windowsErrorFromErrno(EINVAL)};

    const QByteArray target = QFile::encodeName(to);
    // Flag 0 creates the attribute or replaces an existing one.
    if (retryOnInterrupt(
            [&] { return ::lsetxattr(target.constData(), kAccessAclName, value.constData(), value.size(), 0); })
        != 0) {
        return AclCopyFailure{AclCopyStep::Write, windowsErrorFromErrno(errno)};
    }
    return std::nullopt;
}

} // namespace platform
