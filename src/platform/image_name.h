#pragma once

// Lets a program run under an image name of its choice, the way a game's process is known by the
// name of its executable (process_snapshot.h reads a process's image path from its argv[0]).

#include <string_view>

namespace platform {

// When argv[0] is not already imageName, starts this same executable again in place of the
// current process with argv[0] replaced; the rest of argv is kept. Returns only when that is not
// needed (0) or failed (errno).
int runUnderImageName(std::string_view imageName, int argc, char** argv);

} // namespace platform
