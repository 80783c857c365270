#pragma once

// Reading and setting a file's POSIX access ACL in tests, through its extended attribute, with
// one small ACL to give files: its owner reads and writes, user 4242 and the group read.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/xattr.h>

namespace testacl {

inline QByteArray sampleAccessAcl()
{
    // The kernel's attribute form: version 2, then {tag, permissions, id} entries in tag order.
    const auto entry = [](quint16 tag, quint16 permissions, quint32 id) {
        QByteArray bytes;
        for (int i = 0; i < 2; ++i)
            bytes.append(char((tag >> (8 * i)) & 0xff));
        for (int i = 0; i < 2; ++i)
            bytes.append(char((permissions >> (8 * i)) & 0xff));
        for (int i = 0; i < 4; ++i)
            bytes.append(char((id >> (8 * i)) & 0xff));
        return bytes;
    };
    constexpr quint32 kNoId = 0xffffffff;
    return QByteArray("\x02\x00\x00\x00", 4) + entry(0x01, 6, kNoId) // owner: read, write
           + entry(0x02, 4, 4242)                                     // user 4242: read
           + entry(0x04, 4, kNoId)                                    // owning group: read
           + entry(0x10, 4, kNoId)                                    // mask: read
           + entry(0x20, 0, kNoId);                                   // others: nothing
}

// False when the file system keeps no ACLs.
inline bool setAccessAcl(const QString& path, const QByteArray& acl)
{
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl.constData(), acl.size(),
                      0)
           == 0;
}

// Empty when the file has none.
inline QByteArray accessAcl(const QString& path)
{
    QByteArray value(65536, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", value.data(),
                                    value.size());
    return size < 0 ? QByteArray() : value.left(size);
}

} // namespace testacl
