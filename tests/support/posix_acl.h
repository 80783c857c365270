#pragma once

// Reading and setting a file's POSIX access ACL in tests, through its extended attribute: ACLs
// built entry by entry, and one small sample to give files (its owner reads and writes, user 4242
// and the group read).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <initializer_list>

#include <sys/xattr.h>

namespace testacl {

// Entry tags and permissions as the kernel stores them.
inline constexpr quint16 kOwner = 0x01;
inline constexpr quint16 kUser = 0x02;
inline constexpr quint16 kOwningGroup = 0x04;
inline constexpr quint16 kGroup = 0x08;
inline constexpr quint16 kMask = 0x10;
inline constexpr quint16 kOthers = 0x20;
inline constexpr quint16 kRead = 4;
inline constexpr quint16 kWrite = 2;
inline constexpr quint16 kExecute = 1;
inline constexpr quint32 kNoId = 0xffffffff;

struct Entry
{
    quint16 tag;
    quint16 permissions;
    quint32 id = kNoId;
};

// The kernel's attribute form: version 2, then {tag, permissions, id} entries, given in tag order.
inline QByteArray accessAclValue(std::initializer_list<Entry> entries)
{
    QByteArray bytes("\x02\x00\x00\x00", 4);
    for (const Entry& entry : entries) {
        for (int i = 0; i < 2; ++i)
            bytes.append(char((entry.tag >> (8 * i)) & 0xff));
        for (int i = 0; i < 2; ++i)
            bytes.append(char((entry.permissions >> (8 * i)) & 0xff));
        for (int i = 0; i < 4; ++i)
            bytes.append(char((entry.id >> (8 * i)) & 0xff));
    }
    return bytes;
}

inline QByteArray sampleAccessAcl()
{
    return accessAclValue({{kOwner, kRead | kWrite}, {kUser, kRead, 4242}, {kOwningGroup, kRead}, {kMask, kRead},
                           {kOthers, 0}});
}

// False when the file system keeps no ACLs.
inline bool setAccessAcl(const QString& path, const QByteArray& acl)
{
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl.constData(), acl.size(),
                      0)
           == 0;
}

// Takes the ACL away again; the mode's group bits stay as its mask left them.
inline void removeAccessAcl(const QString& path)
{
    ::removexattr(QFile::encodeName(path).constData(), "system.posix_acl_access");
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
