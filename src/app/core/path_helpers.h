#pragma once

// Turning user-supplied or relative paths into safe absolute ones. Every helper returns an empty
// text on failure; callers treat that as "not found". Stateless: callable from any thread.

#include <QString>
#include <QStringList>

// The link-free absolute name of an existing file or folder (forward slashes); empty for an
// empty, relative or missing path.
QString finalPathName(const QString& path);

// The Windows extended-length form ("\\?\C:\..." or "\\?\UNC\server\...") of an absolute Windows
// path; empty for an empty or relative one. A pure text function, whatever the host.
QString toExtendedLengthPath(const QString& path);

// The installation's base folder: the executable's folder, or its parent when that folder is
// named "bin". Empty without an application object.
QStringList applicationBaseDirs();

// The first base folder (applicationBaseDirs when none are given) inside which the relative path
// resolves to an existing target.
QString resolveAgainstBaseDirs(const QString& relativePath, const QStringList& baseDirs = QStringList());

// The link-free absolute target of relativePath inside baseDir, or empty when the path is absolute,
// climbs out of the base, does not exist, or reaches outside the base through a link. Empty too
// (with a warning, once per path) when another user could have put the target there or change it
// (platform::checkPathTrust): installation data is trusted only when it is root's or this user's.
QString resolveInBaseDir(const QString& relativePath, const QString& baseDir);

namespace detail {
// The base folder for an executable living in executableFolder.
QString installationBaseDir(const QString& executableFolder);
} // namespace detail
