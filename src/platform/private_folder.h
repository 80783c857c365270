#pragma once

// Folders that only this user can write, where a local socket name cannot be taken first by
// another user, and the clean-up of a socket file left behind by a process that died.

#include <QString>

namespace platform {

// An existing folder owned by this user that neither group nor others may write.
bool isPrivateFolder(const QString& path);

// $XDG_RUNTIME_DIR when it names a private folder; empty otherwise.
QString userRuntimeFolder();

// Removes path when it is a socket file. True when nothing is left at path; false when
// something else is there (left alone) or the removal failed.
bool removeStaleSocketFile(const QString& path);

} // namespace platform
