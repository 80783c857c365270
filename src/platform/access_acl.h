#pragma once

// Carrying a file's POSIX access ACL over to another file, standing in for copying a file's
// discretionary access list on Windows (GetNamedSecurityInfoW / SetNamedSecurityInfoW). The ACL
// is the extended attribute "system.posix_acl_access"; owner, group and the folder's default
// ACL are left alone. Windows' protected and unprotected lists have no POSIX counterpart: a new
// file takes a folder's default ACL when it is created, never later.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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

} // namespace platform
