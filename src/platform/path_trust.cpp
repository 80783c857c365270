#include "platform/path_trust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

struct OwnerSeam
{
    std::mutex mutex;
    std::function<uint32_t(const QString&, uint32_t)> owner;
};

OwnerSeam& ownerSeam()
{
    static OwnerSeam seam;
    return seam;
}

uint32_t ownerOf(const QString& path, const struct stat& info)
{
    OwnerSeam& seam = ownerSeam();
    const std::lock_guard lock(seam.mutex);
    const auto owner = static_cast<uint32_t>(info.st_uid);
    return seam.owner ? seam.owner(path, owner) : owner;
}

PathTrust refused(QString problem)
{
    return {false, std::move(problem)};
}

} // namespace

PathTrust checkPathTrust(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return refused(QStringLiteral("%1 is not an absolute path").arg(path));
    const auto user = static_cast<uint32_t>(::getuid());
    QString entry = QDir::cleanPath(path);
    bool first = true;
    for (;;) {
        struct stat info{};
        if (::lstat(QFile::encodeName(entry).constData(), &info) != 0)
            return refused(QStringLiteral("%1 cannot be examined").arg(entry));
        if (S_ISLNK(info.st_mode))
            return refused(QStringLiteral("%1 is a symbolic link").arg(entry));
        const uint32_t owner = ownerOf(entry, info);
        if (owner != 0 && owner != user)
            return refused(QStringLiteral("%1 belongs to user %2").arg(entry).arg(owner));
        const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Above an entry of root or this user, a sticky folder keeps that entry where it is.
        const bool stickyAbove = !first && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        if (othersWrite && !stickyAbove)
            return refused(QStringLiteral("%1 can be written by other users").arg(entry));
        const QString parent = QFileInfo(entry).path();
        if (parent == entry)
            return {true, QString()};
        entry = parent;
        first = false;
    }
}

void setPathOwnerForTesting(std::function<uint32_t(const QString& path, uint32_t owner)> owner)
{
    OwnerSeam& seam = ownerSeam();
    const std::lock_guard lock(seam.mutex);
    seam.owner = std::move(owner);
}

} // namespace platform
