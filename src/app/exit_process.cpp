/*
 * Chooses between a full exit and an immediate one by whether file operations are still alive.
 */
#include "app/exit_process.h"

#include "app/core/file_operation_lifetime.h"

#include <cstdio>
#include <cstdlib>

namespace vantorel::fileio {

void exitProcess(int status)
{
    if (liveFileOperationCount() == 0)
        std::exit(status);
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace vantorel::fileio
