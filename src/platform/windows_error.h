#pragma once

// Windows error numbers for failures of the POSIX calls that stand in for Windows file calls.
// Callers written against the Windows calls decide on these numbers and quote them to the user,
// so one table keeps a quoted number meaning the same on every system.

#include <QtGlobal>

namespace platform {

inline constexpr quint32 kWindowsErrorAccessDenied = 5;
inline constexpr quint32 kWindowsErrorNotSameDevice = 17;
inline constexpr quint32 kWindowsErrorFileExists = 80;
inline constexpr quint32 kWindowsErrorAlreadyExists = 183;
// The number for an errno without a Windows error of the same meaning: "a device attached to
// the system is not functioning".
inline constexpr quint32 kWindowsErrorFallback = 31;

// Never 0: even errno 0 is a failure the caller is reporting.
quint32 windowsErrorFromErrno(int error);

} // namespace platform
