#include "platform/private_folder.h"

#include <QByteArray>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info{};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString userRuntimeFolder()
{
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!folder.startsWith(QLatin1Char('/')) || !isPrivateFolder(folder))
        return QString();
    return folder;
}

bool removeStaleSocketFile(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode))
        return false;
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

} // namespace platform
