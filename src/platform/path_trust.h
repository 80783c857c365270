#pragma once

// Whether a file or folder can be trusted as this user's program data: nobody but root and this
// user can have put it there or change it. It is refused when it, or any folder above it, belongs
// to another user or can be written by others, by a group other than its owner's own (a user
// private group that no other user is in), or, through its access ACL, by another named user or
// such a group. A folder that others may write but that has the sticky bit (the temporary folder)
// lets each user remove and rename only their own entries, so it counts as safe above an entry of
// root or of this user. The rule our objects in shared folders follow, applied to the whole chain.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

struct PathTrust
{
    bool trusted = false;
    // Why not, in a few words with the path that failed: "/opt/x can be written by other users",
    // "/opt/x belongs to user 1001". Empty when trusted.
    QString problem;
};

// path must be absolute and free of links (a final path name); a link in the chain is refused.
PathTrust checkPathTrust(const QString& path);

// Tests only: the owner the check sees for an entry, given the one the file system reports; an
// empty function puts the file system's answer back.
void setPathOwnerForTesting(std::function<uint32_t(const QString& path, uint32_t owner)> owner);

} // namespace platform
