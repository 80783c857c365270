#pragma once

// Names the calling thread for debuggers and system tools (SetThreadDescription). Linux keeps
// at most 15 bytes; longer names are cut.

#include <cstdint>
#include <string_view>

namespace platform {

// Returns 0 or the error code.
uint32_t setCurrentThreadDescription(std::string_view name);

} // namespace platform
