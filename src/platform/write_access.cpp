/*
 * Combines the mode bits from stat() with an access() test, which asks for the process's real
 * user; readOnly stays untouched when stat() fails.
 */
#include "platform/write_access.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int readOnlyForWriting(const QString& path, bool& readOnly)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0)
        return errno;
    readOnly = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(encoded.constData(), W_OK) != 0;
    return 0;
}

} // namespace platform
