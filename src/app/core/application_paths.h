#pragma once

// The per-user data folder and its sub-folders by kind. Every failure comes back as a sentence
// for the user; nothing here throws or logs. Stateless: callable from any thread once the
// application name is set.

#include <QString>

namespace ApplicationPaths {

enum class FolderKind : int
{
    State = 0,
    Profiles = 2,
    Db = 3,
    Logs = 4,
    Crashes = 5,
    Cache = 6,
    Recordings = 7,
};

// path: absolute, cleaned, forward slashes (may be empty). error: empty on success, else a
// translated sentence; a failed folder may still be named in path.
struct PathResult
{
    QString path;
    QString error;
};

// The application name names the per-user data folder; no organisation name is set.
void applyApplicationName();

QString subfolderName(FolderKind kind);

// The folder of a kind under baseFolder, or under the default per-user location when it is empty.
PathResult folderPath(FolderKind kind, bool create, const QString& baseFolder = QString());

// Cleans an absolute path and, with create, makes it with all missing parents.
PathResult ensureFolder(const QString& path, bool create);

// The folder of a kind, created, as the start folder of a file dialog.
PathResult dialogFolder(FolderKind kind, const QString& baseFolder = QString());

// A start folder for a file dialog from a remembered path (Documents when it is empty).
PathResult browseStartFolder(const QString& path);

// The path itself or its closest ancestor that is a folder one may enter; empty when none.
QString nearestExistingFolder(const QString& path);

} // namespace ApplicationPaths
