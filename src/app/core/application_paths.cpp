/*
 * Works out where data of each kind belongs and reports failures as text beside the path.
 * folderPath picks a base, adds the sub-folder and hands the result to ensureFolder, which
 * validates, cleans and optionally creates it. dialogFolder runs that same chain with creation on,
 * then uses nearestExistingFolder to test that the folder can be entered, while browseStartFolder
 * uses that climb to find a usable ancestor. The default locations depend on the application name,
 * so applyApplicationName must run before they are asked for.
 */
#include "app/core/application_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ApplicationPaths {

namespace {

QString cannotResolveText()
{
    return QCoreApplication::translate("ApplicationPaths", "Cannot resolve an absolute application data folder.");
}

QString cannotCreateText(const QString& path)
{
    return QCoreApplication::translate("ApplicationPaths", "Cannot create application data folder: %1").arg(path);
}

QString cannotResolveDocumentsText()
{
    return QCoreApplication::translate("ApplicationPaths",
                                       "Cannot resolve Documents. Retry when a user folder is available.");
}

QString cannotBrowseText(const QString& path)
{
    return QCoreApplication::translate("ApplicationPaths", "Cannot browse application data folder: %1").arg(path);
}

} // namespace

void applyApplicationName()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantorel"));
}

QString subfolderName(FolderKind kind)
{
    switch (kind) {
    case FolderKind::State:
        return QStringLiteral("state");
    case FolderKind::Profiles:
        return QStringLiteral("profiles");
    case FolderKind::Db:
        return QStringLiteral("db");
    case FolderKind::Logs:
        return QStringLiteral("logs");
    case FolderKind::Crashes:
        return QStringLiteral("crashes");
    case FolderKind::Cache:
        return QStringLiteral("cache");
    case FolderKind::Recordings:
        return QStringLiteral("recordings");
    }
    // Reached only by a value without an enumerator, such as 1.
    return QString();
}

PathResult ensureFolder(const QString& path, bool create)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {QString(), cannotResolveText()};
    const QString cleaned = QDir::cleanPath(path);
    // Without create the disk is not touched, so an empty error then says nothing about whether
    // the folder exists.
    if (create && (!QDir().mkpath(cleaned) || !QFileInfo(cleaned).isDir()))
        return {cleaned, cannotCreateText(cleaned)};
    return {cleaned, QString()};
}

PathResult folderPath(FolderKind kind, bool create, const QString& baseFolder)
{
    // Remembered because only an explicit base gets a cache sub-folder: /data gives /data/cache.
    const bool defaultBase = baseFolder.isEmpty();
    QString base = baseFolder;
    if (defaultBase) {
        base = QStandardPaths::writableLocation(kind == FolderKind::Cache ? QStandardPaths::CacheLocation
                                                                          : QStandardPaths::AppLocalDataLocation);
    }
    // Tested before the join: an empty base plus "/state" would give "/state", which is absolute
    // on Unix and would pass ensureFolder.
    if (base.isEmpty() || QDir::isRelativePath(base))
        return {QString(), cannotResolveText()};
    // The default cache location is already private to the program.
    const QString folder = (kind == FolderKind::Cache && defaultBase)
                               ? base
                               : base + QLatin1Char('/') + subfolderName(kind);
    return ensureFolder(folder, create);
}

QString nearestExistingFolder(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    QString candidate = QDir::cleanPath(path);
    for (;;) {
        const QFileInfo info(candidate);
        // On Unix a folder needs execute permission to be entered, so existence alone is not
        // enough.
        if (info.isDir() && info.isReadable() && info.isExecutable())
            return candidate;
        const QString parent = info.absolutePath();
        // A root is its own parent; without this test the climb would never end.
        if (parent.isEmpty() || parent == candidate)
            return QString();
        candidate = parent;
    }
}

PathResult browseStartFolder(const QString& path)
{
    const QString start = path.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : path;
    const QString folder = nearestExistingFolder(start);
    if (folder.isEmpty())
        return {QString(), cannotResolveDocumentsText()};
    return {folder, QString()};
}

PathResult dialogFolder(FolderKind kind, const QString& baseFolder)
{
    PathResult result = folderPath(kind, true, baseFolder);
    // The path is already cleaned, so the climb returns the identical string exactly when the
    // folder itself can be entered; an ancestor or an empty result means it cannot.
    if (result.error.isEmpty() && nearestExistingFolder(result.path) != result.path)
        result.error = cannotBrowseText(result.path);
    return result;
}

} // namespace ApplicationPaths
