#pragma once

// The link-free name of an existing file or folder, as the operating system resolves it.

#include <QString>

namespace platform {

// Absolute path with every symbolic link, "." and ".." resolved; empty when the path does not
// exist or cannot be resolved.
QString finalPathName(const QString& absolutePath);

} // namespace platform
