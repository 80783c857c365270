/*
 * Resolves relative paths inside an installation folder and converts absolute ones to the Windows
 * extended-length form. resolveAgainstBaseDirs takes the first base for which resolveInBaseDir
 * gives a result. That method first refuses unsuitable text, then resolves the links in base and
 * target through finalPathName, then tests containment on the resolved names and asks about trust
 * last. The order matters, because a link inside the base can lead out of it although its text
 * looks harmless. Refusals come back as an empty string.
 */
#include "app/core/path_helpers.h"

#include "app/core/logger.h"
#include "platform/final_path_name.h"
#include "platform/path_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace {

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// Drops "." and empty segments and folds ".." into its parent, never above the root.
QString cleanSegments(const QString& root, QStringView rest)
{
    QStringList kept;
    for (QStringView segment : rest.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            // At the root nothing is left to remove, so C:/a/../../b becomes C:/b.
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment.toString());
    }
    return root + kept.join(QLatin1Char('/'));
}

bool escapesBase(const QString& relative)
{
    // The slash belongs to the test: a folder named "..data" is no climb.
    return relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"));
}

// Installation data that another user could have written is not used: a database of theirs could
// turn the wheel's force around. Each refused path is logged once per run.
bool isTrustedInstallationData(const QString& target)
{
    const platform::PathTrust trust = platform::checkPathTrust(target);
    if (trust.trusted)
        return true;
    static std::mutex mutex;
    static QSet<QString> logged;
    // Guards the shared set, which callers on several threads may reach at once.
    const std::lock_guard lock(mutex);
    if (!logged.contains(target)) {
        logged.insert(target);
        logWarning("Ignored installation data {}: {}, so another user could have changed it", target, trust.problem);
    }
    return false;
}

} // namespace

QString finalPathName(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    return QDir::fromNativeSeparators(platform::finalPathName(path));
}

// Windows does not fold "." or ".." behind the extended prefix, so the path is cleaned before the
// prefix is added.
QString toExtendedLengthPath(const QString& path)
{
    static const QString kPrefix = QStringLiteral("\\\\?\\");
    static const QString kUncPrefix = QStringLiteral("\\\\?\\UNC\\");

    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString cleaned;
    if (slashed.startsWith(QLatin1String("//"))) {
        // UNC or already prefixed: the leading pair is the root and stays.
        cleaned = cleanSegments(QStringLiteral("//"), QStringView(slashed).mid(2));
    } else if (slashed.size() >= 3 && isDriveLetter(slashed[0]) && slashed[1] == QLatin1Char(':')
               && slashed[2] == QLatin1Char('/')) {
        cleaned = cleanSegments(slashed.left(3), QStringView(slashed).mid(3));
    } else {
        // Relative paths and drive-relative ones such as C:a have no fixed root to prefix, so they
        // give an empty string.
        return QString();
    }
    cleaned.replace(QLatin1Char('/'), QLatin1Char('\\'));

    if (cleaned.startsWith(kPrefix))
        return cleaned;
    // The leading pair gives way to the UNC prefix: \\server\share\a becomes
    // \\?\UNC\server\share\a.
    if (cleaned.startsWith(QLatin1String("\\\\")))
        return kUncPrefix + cleaned.mid(2);
    return kPrefix + cleaned;
}

namespace detail {

QString installationBaseDir(const QString& executableFolder)
{
    if (executableFolder.isEmpty())
        return QString();
    const QString folder = QDir::cleanPath(QDir(executableFolder).absolutePath());
    const QFileInfo info(folder);
    // An executable in C:/App/bin has C:/App as its base; in a folder of another name, that folder
    // is the base.
    if (info.fileName().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0)
        return info.absolutePath();
    return folder;
}

} // namespace detail

QStringList applicationBaseDirs()
{
    // applicationDirPath() needs the application object.
    if (QCoreApplication::instance() == nullptr)
        return {};
    const QString base = detail::installationBaseDir(QCoreApplication::applicationDirPath());
    if (base.isEmpty())
        return {};
    return {base};
}

QString resolveAgainstBaseDirs(const QString& relativePath, const QStringList& baseDirs)
{
    const QStringList bases = baseDirs.isEmpty() ? applicationBaseDirs() : baseDirs;
    for (const QString& base : bases) {
        QString resolved = resolveInBaseDir(relativePath, base);
        if (!resolved.isEmpty())
            return resolved;
    }
    return QString();
}

QString resolveInBaseDir(const QString& relativePath, const QString& baseDir)
{
    if (baseDir.isEmpty() || QDir::isRelativePath(baseDir))
        return QString();
    if (relativePath.trimmed().isEmpty() || QDir::isAbsolutePath(relativePath))
        return QString();

    const QString cleaned = QDir::cleanPath(relativePath);
    // After cleaning, a climb can only stand at the front: a/../../b becomes ../b and is refused,
    // a/../b becomes b and passes. A lone "." would name the base itself.
    if (cleaned == QLatin1String(".") || escapesBase(cleaned))
        return QString();
    if (!QFileInfo(baseDir).isDir())
        return QString();

    // The base is resolved as well; if it were reached through a link, its resolved targets would
    // otherwise seem to lie outside it.
    const QString resolvedBase = finalPathName(baseDir);
    if (resolvedBase.isEmpty())
        return QString();
    const QString target = finalPathName(QDir(resolvedBase).filePath(cleaned));
    if (target.isEmpty())
        return QString();

    // Links are resolved by now, so a target outside the base shows as a climb out of it.
    const QString inside = QDir(resolvedBase).relativeFilePath(target);
    // On Windows a target on another drive comes back as an absolute path, hence the first test.
    // Trust is checked last, so only targets inside the base are looked up and logged.
    if (!QDir::isRelativePath(inside) || escapesBase(inside) || !isTrustedInstallationData(target))
        return QString();
    return target;
}
