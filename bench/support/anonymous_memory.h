#pragma once

// The process's anonymous memory (RssAnon of /proc/self/status), for benchmarks that bound it.

#include <fstream>
#include <string>

namespace benchsupport {

// In KiB; -1 when it cannot be read.
inline long anonymousKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    }
    return -1;
}

} // namespace benchsupport
