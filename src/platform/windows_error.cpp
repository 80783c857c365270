#include "platform/windows_error.h"

#include <cerrno>

namespace platform {

quint32 windowsErrorFromErrno(int error)
{
    switch (error) {
    case EEXIST:
        return kWindowsErrorAlreadyExists;
    case EXDEV:
        return kWindowsErrorNotSameDevice;
    case EACCES:
    case EPERM:
    case EISDIR: // Windows refuses to replace a folder with a file as access denied
        return kWindowsErrorAccessDenied;
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case EMFILE:
    case ENFILE:
        return 4; // ERROR_TOO_MANY_OPEN_FILES
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND
    case EBADF:
        return 6; // ERROR_INVALID_HANDLE
    case ENOMEM:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EROFS:
        return 19; // ERROR_WRITE_PROTECT
    case ETXTBSY:
        return 32; // ERROR_SHARING_VIOLATION
    case ENOSYS:
    case ENOTSUP:
        return 50; // ERROR_NOT_SUPPORTED
    case EINVAL:
        return 87; // ERROR_INVALID_PARAMETER
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case ERANGE:
        return 122; // ERROR_INSUFFICIENT_BUFFER
    case ENOTEMPTY:
        return 145; // ERROR_DIR_NOT_EMPTY
    case EBUSY:
        return 170; // ERROR_BUSY
    case ENAMETOOLONG:
        return 206; // ERROR_FILENAME_EXCED_RANGE
    case EFAULT:
        return 487; // ERROR_INVALID_ADDRESS
    case EIO:
        return 1117; // ERROR_IO_DEVICE
    case EMLINK:
        return 1142; // ERROR_TOO_MANY_LINKS
    case EDQUOT:
        return 1295; // ERROR_DISK_QUOTA_EXCEEDED
    case ELOOP:
        return 1921; // ERROR_CANT_RESOLVE_FILENAME
    default:
        return kWindowsErrorFallback;
    }
}

} // namespace platform
