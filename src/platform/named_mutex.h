#pragma once

// A machine-wide named mutex that is only ever held open, standing in for a Windows named mutex
// created without initial ownership: its whole job is to exist while a process holds it, so that
// an installer can tell that a copy of the program is running.
//
// Every holder has a file of its own beside the shared-memory objects (tmpfs, gone at reboot like
// the kernel's names): the escaped name, a random token and ".mutex". The file appears under that
// name already locked (a shared flock taken while it was still private, kept through a descriptor
// that is never closed), so the hold ends exactly with the process, also after a crash. The name
// is held while any such file is locked. Unlike a single file of a fixed name, nothing another
// user plants, locks or leaves behind under the name can refuse or delay a holder.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct NamedMutexHandle
{
    int descriptor = -1; // -1 when creation failed
    int errorCode = 0;   // errno of the failed call; 0 on success

    bool isValid() const { return descriptor >= 0; }
};

// Holds the mutex of that name for the rest of the process; a name that others hold already is
// no error. Removes this user's files of the name that nobody holds any more. Fails only when the
// folder refuses a new file (the errno of that).
NamedMutexHandle createNamedMutex(std::string_view name);

// True while some process holds the mutex of that name.
bool isNamedMutexHeld(std::string_view name);

// The holders' files of that name that are there now, held or left behind.
std::vector<std::string> namedMutexFiles(std::string_view name);

} // namespace platform
