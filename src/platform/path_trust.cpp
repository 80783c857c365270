#include "platform/path_trust.h"

#include "platform/access_acl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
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

// Debian gives each user a group of their own (a user private group); under umask 002 their
// files are group-writable, and still nobody else can write them while that group has no other
// member. As OpenSSH's Debian packaging does, such a group counts as its owner's alone: no other
// user names it as their primary group or is listed in it.
bool isOwnersOwnGroup(gid_t group, uint32_t owner)
{
    std::vector<char> buffer(64 * 1024);
    struct passwd ownerEntry{};
    struct passwd* ownerFound = nullptr;
    if (::getpwuid_r(owner, &ownerEntry, buffer.data(), buffer.size(), &ownerFound) != 0 || ownerFound == nullptr)
        return false;
    const std::string ownerName = ownerEntry.pw_name;
    struct group groupEntry{};
    struct group* groupFound = nullptr;
    if (::getgrgid_r(group, &groupEntry, buffer.data(), buffer.size(), &groupFound) != 0 || groupFound == nullptr)
        return false;
    for (char** member = groupEntry.gr_mem; *member != nullptr; ++member) {
        if (ownerName != *member)
            return false;
    }
    // The scan of all users shares one position in the user database: one scan at a time.
    static std::mutex scan;
    const std::lock_guard lock(scan);
    bool alone = true;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        if (user->pw_gid == group && user->pw_uid != owner) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Why someone besides root and the entry's owner may write it; empty when nobody may.
QString writeProblem(const QString& entry, const struct stat& info, uint32_t owner)
{
    if ((info.st_mode & S_IWOTH) != 0)
        return QStringLiteral("%1 can be written by other users").arg(entry);
    // With an access ACL the group bits are its mask: without write there, no entry grants it.
    if ((info.st_mode & S_IWGRP) == 0)
        return QString();
    const std::optional<QByteArray> acl = readAccessAcl(entry);
    if (!acl)
        return QStringLiteral("%1 cannot be examined").arg(entry);
    if (acl->isEmpty()) {
        return isOwnersOwnGroup(info.st_gid, owner) ? QString()
                                                    : QStringLiteral("%1 can be written by other users").arg(entry);
    }
    const bool othersWrite = aclLetsOthersWrite(*acl, owner, static_cast<uint32_t>(info.st_gid),
                                                [owner](uint32_t group) { return isOwnersOwnGroup(group, owner); });
    return othersWrite ? QStringLiteral("%1 can be written by other users through its ACL").arg(entry) : QString();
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
        // Above an entry of root or this user, a sticky folder keeps that entry where it is.
        const bool stickyAbove = !first && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        if (!stickyAbove) {
            if (QString problem = writeProblem(entry, info, owner); !problem.isEmpty())
                return refused(std::move(problem));
        }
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
