#include "platform/file_move.h"

#include "platform/retry_on_interrupt.h"
#include "platform/windows_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool syncFolderOfNative(const QByteArray& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).path());
    const int fd = retryOnInterrupt([&] { return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    const bool synced = retryOnInterrupt([fd] { return ::fsync(fd); }) == 0;
    ::close(fd);
    return synced;
}

// errno of a call that failed; never 0, which would read as success.
int lastFailure()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

int moveFileWriteThroughErrno(const QString& from, const QString& to, FileMoveMode mode)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (mode == FileMoveMode::ReplaceExisting) {
        if (retryOnInterrupt([&] { return ::rename(source.constData(), target.constData()); }) != 0)
            return lastFailure();
    } else {
        const int result = retryOnInterrupt([&] {
            return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        });
        if (result != 0) {
            // Some file systems (and older kernels) do not know the flag.
            if (errno == EINVAL || errno == ENOSYS)
                return detail::createNewByLinkErrno(source, target);
            return lastFailure();
        }
    }
    // The rename is durable only once its folder is. A failure here is not reported: the new
    // name is already what every reader sees, so calling the move failed would be the greater lie.
    syncFolderOfNative(target);
    return 0;
}

quint32 moveFileWriteThrough(const QString& from, const QString& to, FileMoveMode mode)
{
    const int error = moveFileWriteThroughErrno(from, to, mode);
    return error == 0 ? 0 : windowsErrorFromErrno(error);
}

bool syncFolderOf(const QString& path)
{
    return syncFolderOfNative(QFile::encodeName(path));
}

namespace detail {

int createNewByLinkErrno(const QByteArray& from, const QByteArray& to)
{
    if (retryOnInterrupt([&] { return ::link(from.constData(), to.constData()); }) != 0)
        return lastFailure();
    // The file is published under its new name now; a staged name that stays behind is the
    // caller's to clean up with its staging folder.
    ::unlink(from.constData());
    syncFolderOfNative(to);
    return 0;
}

quint32 createNewByLink(const QByteArray& from, const QByteArray& to)
{
    const int error = createNewByLinkErrno(from, to);
    return error == 0 ? 0 : windowsErrorFromErrno(error);
}

} // namespace detail

} // namespace platform
