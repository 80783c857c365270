#pragma once

// The link-free name of an existing file or folder, as the operating system resolves it.

#include <QString>

namespace platform {

// Absolute path with every symbolic link, "." and ".." resolved; empty when the path does not
// exist or cannot be resolved.
QString finalPathName(const QString& absolutePath);

// How final paths compare: two that differ only by case name different files on this system's
// file systems, so a folder swapped for a case-variant is a different folder.
inline constexpr Qt::CaseSensitivity kFinalPathCaseSensitivity = Qt::CaseSensitive;

} // namespace platform
