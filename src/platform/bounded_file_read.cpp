/*
 * Classifies what stands at a path and reads regular files up to a size limit. fileEntryStatus()
 * looks at the name itself, while fileTarget() follows links and looks at the name again only to
 * explain a failure. readRegularFile() relies on neither: it opens first and then checks the
 * descriptor, so swapping the name afterwards cannot change which file is judged and read.
 */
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
    // ENOTDIR means a parent in the path is not a folder, so nothing can have the name. Other
    // errors, such as EACCES, give Unknown, which entryExists() counts as existing.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileEntryKind::Missing : FileEntryKind::Unknown, 0, 0};
    FileEntryStatus result;
    result.kind = S_ISREG(status.st_mode)   ? FileEntryKind::Regular
                  : S_ISLNK(status.st_mode) ? FileEntryKind::SymbolicLink
                                            : FileEntryKind::Other;
    result.size = qint64(status.st_size);
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    result.modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return result;
}

FileTarget fileTarget(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(native.constData(), &status) == 0) {
        if (S_ISREG(status.st_mode))
            return {FileTargetKind::Regular, {}};
        if (S_ISDIR(status.st_mode))
            return {FileTargetKind::Folder, {}};
        if (S_ISFIFO(status.st_mode))
            return {FileTargetKind::Pipe, {}};
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            return {FileTargetKind::Device, {}};
        if (S_ISSOCK(status.st_mode))
            return {FileTargetKind::Socket, {}};
        return {FileTargetKind::Unknown, QStringLiteral("Not a regular file")};
    }
    // Saved now because the lstat() below may overwrite errno.
    const int error = errno;
    struct stat own = {};
    // A loop or a missing target above the name itself is no fault of the name's.
    const bool isLink = ::lstat(native.constData(), &own) == 0 && S_ISLNK(own.st_mode);
    // ELOOP from a link higher up in the path falls through to Unknown with the system's text.
    if (error == ELOOP && isLink)
        return {FileTargetKind::LinkLoop, {}};
    if (error == ENOENT || error == ENOTDIR)
        return {isLink ? FileTargetKind::BrokenLink : FileTargetKind::Missing, {}};
    return {FileTargetKind::Unknown, qt_error_string(error)};
}

BoundedRead readRegularFile(const QString& path, qint64 maxBytes, FileLinks links)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a pipe without a writer return at once; the S_ISREG check then
    // turns it away.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == FileLinks::Refuse ? O_NOFOLLOW : 0);
    const int fd = retryOnInterrupt([&] { return ::open(native.constData(), flags); });
    if (fd < 0) {
        const int error = errno;
        // With links followed, a dangling link also ends here as Missing.
        if (error == ENOENT)
            return {BoundedReadStatus::Missing, {}, false, qt_error_string(error)};
        // ELOOP is O_NOFOLLOW meeting a link.
        if (error == ELOOP && links == FileLinks::Refuse)
            return {BoundedReadStatus::NotRegular, {}, false, QStringLiteral("Is a symbolic link")};
        return {BoundedReadStatus::Failed, {}, false, qt_error_string(error)};
    }
    BoundedRead result;
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        result.status = BoundedReadStatus::Failed;
        result.errorText = qt_error_string(errno);
    } else if (!S_ISREG(status.st_mode)) {
        result.status = BoundedReadStatus::NotRegular;
        result.errorText = S_ISDIR(status.st_mode) ? qt_error_string(EISDIR) : QStringLiteral("Not a regular file");
    } else if (qint64(status.st_size) > maxBytes) {
        result.status = BoundedReadStatus::TooLarge;
        result.errorText = qt_error_string(EFBIG);
    } else {
        // The extra byte reveals growth: with maxBytes 100 the buffer holds 101, and filling it
        // proves the file is now too large. A negative maxBytes does not get here, since even an
        // empty file is larger.
        result.bytes.resize(maxBytes + 1);
        qint64 filled = 0;
        result.status = BoundedReadStatus::Read;
        result.readStarted = true;
        while (filled < result.bytes.size()) {
            // One read may return less than asked, so the loop runs until end of file, an error or
            // a full buffer.
            const ssize_t got = retryOnInterrupt(
                [&] { return ::read(fd, result.bytes.data() + filled, size_t(result.bytes.size() - filled)); });
            if (got < 0) {
                result.status = BoundedReadStatus::Failed;
                result.errorText = qt_error_string(errno);
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        // Cuts the buffer from the limit's size down to what was read.
        result.bytes.truncate(filled);
        if (result.status == BoundedReadStatus::Read && filled > maxBytes) {
            result.status = BoundedReadStatus::TooLarge;
            result.errorText = qt_error_string(EFBIG);
        }
    }
    ::close(fd);
    // Partial content is dropped, so bytes is filled only together with the status Read.
    if (result.status != BoundedReadStatus::Read)
        result.bytes.clear();
    return result;
}

} // namespace platform
