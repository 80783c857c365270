#pragma once

// Path rules the preset library proves its paths safe with. Both work on final paths, with
// every link resolved, so that a folder linked elsewhere shows where it really leads.

#include <QString>

namespace vantorel::presets {

// The path with every link resolved, also when its last parts do not exist yet (a file about to
// be saved). Empty when a dangling link stands in the path, the nearest existing ancestor is no
// folder, or nothing resolves.
QString canonicalPathAllowingMissing(const QString& path);

// Whether path equals base or lies below it.
bool isPathInside(const QString& base, const QString& path);

// Whether two final paths name the same file or folder, with the file system's own rule for
// case: where names that differ by case are different files, so are these paths.
bool sameFinalPath(const QString& a, const QString& b);

} // namespace vantorel::presets
