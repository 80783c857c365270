/*
 * Finds, checks and creates the current user's own folders, judging them by owner and mode bits,
 * and clears leftover socket files. The two lookups read the environment afresh on each call and
 * create nothing; makePrivateFolder does the creating and reports an errno.
 */
#include "platform/private_folder.h"

#include "platform/retry_on_interrupt.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info{};
    // stat follows links, so a link to a private folder passes here, while makePrivateFolder
    // refuses one.
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int makePrivateFolder(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return ENOENT;
    // Cleaning drops a trailing slash; otherwise the parent of "/a/b/" would come out as "/a/b"
    // itself.
    const QString cleaned = QDir::cleanPath(path);
    if (!QDir().mkpath(QFileInfo(cleaned).path()))
        return errno != 0 ? errno : EACCES;
    const QByteArray native = QFile::encodeName(cleaned);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    // Judged and tightened through one descriptor, so that nothing put in its place meanwhile is.
    const int fd = retryOnInterrupt(
        [&] { return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    // The mode test below covers the special bits too: 02700 is reset to 0700 just as 0755 is.
    struct stat info{};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISDIR(info.st_mode))
        error = ENOTDIR;
    else if (info.st_uid != ::getuid())
        error = EACCES; // nobody else's folder is used, nor changed
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        error = errno;
    ::close(fd);
    return error;
}

QString userRuntimeFolder()
{
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!folder.startsWith(QLatin1Char('/')) || !isPrivateFolder(folder))
        return QString();
    return folder;
}

QString userStateFolder()
{
    const QString configured = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // A relative value is ignored, and HOME decides instead.
    if (configured.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(configured);
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    if (!home.startsWith(QLatin1Char('/')))
        return QString();
    return QDir::cleanPath(home + QStringLiteral("/.local/state"));
}

bool removeStaleSocketFile(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat info{};
    // lstat judges a link itself, so a link to a socket is left alone.
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode))
        return false;
    // ENOENT here means that someone else removed it after the check, which is just as good.
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

} // namespace platform
