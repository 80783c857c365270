#pragma once

// The warnings logged since the last call, taken out of the process-wide Logger; tests call it
// first to start clean.

#include "app/core/logger.h"

#include <QStringList>

namespace settingstest {

inline QStringList drainLoggedWarnings()
{
    QStringList warnings;
    for (const LogEntry& entry : Logger::instance().drain(100000).entries) {
        if (entry.level == kLogWarning)
            warnings.append(entry.message);
    }
    return warnings;
}

} // namespace settingstest
