#pragma once

// On Windows, Qt answers "is this readable?" from a folder's access list only while its NTFS
// permission lookup is switched on, which it is not by default because the lookup is slow. The
// preset library wants the real answer while it indexes a folder, so it holds this scope for the
// duration. Other systems always answer from the real permissions: here the scope does nothing.

namespace platform {

class NtfsPermissionLookupScope
{
public:
    // User-provided so that a scope held only for its lifetime is not reported as unused.
    NtfsPermissionLookupScope() {}
    ~NtfsPermissionLookupScope() {}

    NtfsPermissionLookupScope(const NtfsPermissionLookupScope&) = delete;
    NtfsPermissionLookupScope& operator=(const NtfsPermissionLookupScope&) = delete;
};

} // namespace platform
