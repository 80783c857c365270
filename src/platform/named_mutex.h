#pragma once

// A machine-wide named mutex that is only ever held open, standing in for a Windows named mutex
// created without initial ownership: its whole job is to exist while a process holds it, so that
// an installer can tell that a copy of the program is running.
//
// The mutex is a file beside the shared-memory objects (tmpfs, gone at reboot like the kernel's
// names), readable by every user as the mutex may be opened by everyone, writable only by its
// creator. Every holder keeps a shared flock on it through a descriptor that is never closed, so
// the hold ends exactly with the process, also after a crash. Asking whether the name is held is
// trying for an exclusive lock without waiting.

#include <string>
#include <string_view>

namespace platform {

struct NamedMutexHandle
{
    int descriptor = -1; // -1 when creation failed
    int errorCode = 0;   // errno of the failed call; 0 on success

    bool isValid() const { return descriptor >= 0; }
};

// Creates the mutex or opens the existing one of that name (not an error) and holds it for the
// rest of the process. Fails with EACCES when someone else's file of that name may not be read,
// with EINVAL when the name is taken by something other than a regular file, and with
// EWOULDBLOCK when something keeps the file locked exclusively for two seconds.
NamedMutexHandle createNamedMutex(std::string_view name);

// True while some process holds the mutex of that name.
bool isNamedMutexHeld(std::string_view name);

// Where the mutex of that name lives.
std::string namedMutexPath(std::string_view name);

} // namespace platform
