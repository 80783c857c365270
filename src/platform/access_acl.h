#pragma once

// A file's POSIX access ACL, the extended attribute "system.posix_acl_access": carried over to
// another file, standing in for copying a file's discretionary access list on Windows
// (GetNamedSecurityInfoW / SetNamedSecurityInfoW), and read for who besides the owner may write
// the file. Owner, group and the folder's default ACL are left alone. Windows' protected and
// unprotected lists have no POSIX counterpart: a new file takes a folder's default ACL when it is
// created, never later.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

enum class AclCopyStep
{
    Read,    // reading the ACL of `from`
    Inspect, // the value read is not an access ACL in the kernel's form
    Write,   // setting it on `to`
};

struct AclCopyFailure
{
    AclCopyStep step = AclCopyStep::Read;
    quint32 windowsError = 0; // windowsErrorFromErrno of the failed call
};

// Gives `to` the access ACL of `from`. A `from` without one, or on a file system without ACLs,
// is nothing to copy and succeeds. Links are not followed.
std::optional<AclCopyFailure> copyAccessAcl(const QString& from, const QString& to);

// Whether value has the kernel's form of an ACL attribute: the version-2 header followed by
// whole 8-byte entries.
bool isAccessAclValue(const QByteArray& value);

// The access ACL of path, links not followed: empty when it has none or the file system keeps
// none; nothing, with errno set, when it cannot be read.
std::optional<QByteArray> readAccessAcl(const QString& path);

// Whether an access ACL lets anyone besides the file's owner write it through its user and group
// entries: a named user other than the owner, or the owning group or a named group that
// isOwnersGroup does not claim, each with its write permission as the mask leaves it. The others
// entry is the mode's, for the caller to judge. A value not in the kernel's form lets anyone.
// With an ACL the mode's group bits are its mask, which bounds all these entries: a mode without
// group write rules them all out, and only a check that lets some group write needs the ACL.
bool aclLetsOthersWrite(const QByteArray& value, uint32_t owner, uint32_t owningGroup,
                        const std::function<bool(uint32_t group)>& isOwnersGroup);

} // namespace platform
