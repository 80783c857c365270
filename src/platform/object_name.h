#pragma once

// Windows kernel objects live in one flat namespace of names that may hold any character but
// NUL. POSIX shared-memory names are single path components, so '/', '\' and '%' are escaped
// ("%2F", "%5C", "%25"); everything else passes through, so "LMU_Data" stays readable in
// /dev/shm.

#include <string>
#include <string_view>

namespace platform {

// The name as a single path component, escaped as above.
std::string escapedObjectName(std::string_view name);

// "/" followed by the escaped name: the name of the POSIX shared-memory object.
std::string sharedMemoryObjectName(std::string_view name);

// The FIFO through which waiters of the named event are woken, beside the shared-memory objects.
std::string eventWakePath(std::string_view name);

} // namespace platform
