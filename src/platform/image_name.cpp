/*
 * Re-executes the running program with a different argv[0].
 */
#include "platform/image_name.h"

#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

namespace platform {

int runUnderImageName(std::string_view imageName, int argc, char** argv)
{
    // Ends the cycle: the restarted program arrives here with the matching name and goes on.
    if (argc > 0 && argv[0] != nullptr && imageName == argv[0])
        return 0;
    std::string name(imageName);
    std::vector<char*> arguments;
    arguments.push_back(name.data());
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    // Reached only when execv failed, since success replaces the process.
    return errno;
}

} // namespace platform
