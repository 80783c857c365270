#pragma once

// Folders that only this user can write, where a local socket name cannot be taken first by
// another user, and the clean-up of a socket file left behind by a process that died.

#include <QString>

namespace platform {

// An existing folder owned by this user that neither group nor others may write.
bool isPrivateFolder(const QString& path);

// Makes path a folder that only this user may enter (0700), its missing parents as usual. A
// folder of this user that is already there is tightened to 0700 (an old umask may have made it
// 0755); anything else in its place (a link, a file, another user's folder) is refused. 0, or an
// errno: ENOTDIR for something other than a folder, EACCES for another user's folder.
int makePrivateFolder(const QString& path);

// $XDG_RUNTIME_DIR when it names a private folder; empty otherwise.
QString userRuntimeFolder();

// The user's own state folder: $XDG_STATE_HOME when it is absolute, else ~/.local/state; empty
// without a home. Not created here.
QString userStateFolder();

// Removes path when it is a socket file. True when nothing is left at path; false when
// something else is there (left alone) or the removal failed.
bool removeStaleSocketFile(const QString& path);

} // namespace platform
