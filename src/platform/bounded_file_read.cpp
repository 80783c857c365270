#include "platform/bounded_file_read.h"

#include "platform/retry_on_interrupt.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileEntryStatus fileEntryStatus(const QString& path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileEntryKind::Missing : FileEntryKind::Unknown, 0, 0};
    FileEntryStatus result;
    result.kind = S_ISREG(status.st_mode)   ? FileEntryKind::Regular
                  : S_ISLNK(status.st_mode) ? FileEntryKind::SymbolicLink
                                            : FileEntryKind::Other;
    result.size = qint64(status.st_size);
    result.modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return result;
}

BoundedRead readRegularFile(const QString& path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = retryOnInterrupt(
        [&] { return ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT)
            return {BoundedReadStatus::Missing, {}};
        // ELOOP is O_NOFOLLOW meeting a link.
        return {errno == ELOOP ? BoundedReadStatus::NotRegular : BoundedReadStatus::Failed, {}};
    }
    BoundedRead result;
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        result.status = BoundedReadStatus::Failed;
    } else if (!S_ISREG(status.st_mode)) {
        result.status = BoundedReadStatus::NotRegular;
    } else if (qint64(status.st_size) > maxBytes) {
        result.status = BoundedReadStatus::TooLarge;
    } else {
        result.bytes.resize(maxBytes + 1);
        qint64 filled = 0;
        result.status = BoundedReadStatus::Read;
        while (filled < result.bytes.size()) {
            const ssize_t got = retryOnInterrupt(
                [&] { return ::read(fd, result.bytes.data() + filled, size_t(result.bytes.size() - filled)); });
            if (got < 0) {
                result.status = BoundedReadStatus::Failed;
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        result.bytes.truncate(filled);
        if (result.status == BoundedReadStatus::Read && filled > maxBytes)
            result.status = BoundedReadStatus::TooLarge;
    }
    ::close(fd);
    if (result.status != BoundedReadStatus::Read)
        result.bytes.clear();
    return result;
}

} // namespace platform
