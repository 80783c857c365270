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

// A file that stands for the named object, beside the shared-memory objects: the escaped name
// followed by suffix.
std::string objectFilePath(std::string_view name, std::string_view suffix);

} // namespace platform
