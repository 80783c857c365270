/*
 * Resolves a path to its final form even where its last parts do not exist yet, and tests whether
 * one path lies below another. The second test works on the text of the paths, so both must be
 * resolved first.
 */
#include "presets/preset_paths.h"

#include "app/core/path_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace vantorel::presets {

QString canonicalPathAllowingMissing(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    // Climbs to the nearest existing ancestor: for /u/custom/a.json with only /u present, missing
    // becomes custom, a.json and is joined on again after /u is resolved.
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists())
            break;
        if (info.isSymLink())
            return QString(); // dangling: where it would lead is unknown
        const QString parent = info.absolutePath();
        if (parent == existing)
            return QString();
        missing.prepend(info.fileName());
        existing = parent;
    }
    if (!missing.isEmpty() && !QFileInfo(existing).isDir())
        return QString();
    const QString resolved = finalPathName(existing);
    if (resolved.isEmpty() || missing.isEmpty())
        return resolved;
    // A root such as "/" already ends in a slash.
    return resolved.endsWith(QLatin1Char('/')) ? resolved + missing.join(QLatin1Char('/'))
                                               : resolved + QLatin1Char('/') + missing.join(QLatin1Char('/'));
}

bool isPathInside(const QString& base, const QString& path)
{
    // From /u/lib, /u/library is "../library", so a shared beginning does not count as inside.
    const QString relative = QDir(base).relativeFilePath(path);
    return QDir::isRelativePath(relative) && relative != QLatin1String("..")
           && !relative.startsWith(QLatin1String("../"));
}

} // namespace vantorel::presets
