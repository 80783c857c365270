#pragma once

#include "app/core/logger.h"

namespace benchsupport {

// Empties the Logger's queue, so that what a benchmark logs neither piles up nor is timed later.
inline void dropLog()
{
    while (!Logger::instance().drain(100000).entries.isEmpty()) {
    }
}

} // namespace benchsupport
