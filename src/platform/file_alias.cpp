#include "platform/file_alias.h"

#include "platform/checked_file_writer.h"
#include "platform/file_move.h"
#include "platform/retry_on_interrupt.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kAliasNameAttempts = 100;

// The file system keeps no second name for a file (links refused or unsupported there).
bool linksUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// A link to path under a fresh hidden name; empty when none could be made. copyWhenNoLinks
// stands a copy in where the file system has no links.
QString linkUnderFreshName(const QString& path, bool copyWhenNoLinks)
{
    const QFileInfo info(path);
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < kAliasNameAttempts; ++attempt) {
        const QString alias = info.path() + QLatin1Char('/') + detail::hiddenTemporaryName(info.fileName());
        const QByteArray nativeAlias = QFile::encodeName(alias);
        if (retryOnInterrupt([&] { return ::link(native.constData(), nativeAlias.constData()); }) == 0)
            return alias;
        if (errno == EEXIST)
            continue;
        if (!copyWhenNoLinks || !linksUnsupported(errno))
            return QString();
        QFile original(path);
        if (!original.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = original.readAll();
        if (original.error() != QFileDevice::NoError
            || writeWholeFile(alias, bytes, FileMoveMode::CreateNew).has_value())
            return QString();
        return alias;
    }
    return QString();
}

} // namespace

std::unique_ptr<FileAlias> FileAlias::make(const QString& path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    QString alias = linkUnderFreshName(path, true);
    if (alias.isEmpty())
        return nullptr;
    return std::unique_ptr<FileAlias>(new FileAlias(path, std::move(alias)));
}

FileAlias::FileAlias(QString originalPath, QString aliasPath)
    : originalPath_(std::move(originalPath))
    , aliasPath_(std::move(aliasPath))
{
}

FileAlias::~FileAlias()
{
    if (!aliasPath_.isEmpty())
        ::unlink(QFile::encodeName(aliasPath_).constData());
}

bool FileAlias::restore()
{
    if (aliasPath_.isEmpty())
        return false;
    // A second link first, so the rename that puts the bytes back leaves the alias in place.
    const QString spare = linkUnderFreshName(aliasPath_, false);
    const QString moving = spare.isEmpty() ? aliasPath_ : spare;
    if (moveFileWriteThroughErrno(moving, originalPath_, FileMoveMode::ReplaceExisting) != 0) {
        if (!spare.isEmpty())
            ::unlink(QFile::encodeName(spare).constData());
        return false;
    }
    if (spare.isEmpty())
        aliasPath_.clear();
    else
        ::unlink(QFile::encodeName(spare).constData()); // still there when the file was never replaced
    return true;
}

} // namespace platform
