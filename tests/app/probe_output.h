#pragma once

// How the programs that the app tests start (the probes and peers) report: one line on stdout
// per event, flushed at once so that the test reads it while the program runs.

#include "app/core/logger.h"

#include <QString>

#include <cstdio>

namespace testsupport {

inline void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Every Logger line waiting, as "log <level> <message>".
inline void sayLogs()
{
    for (const LogEntry& entry : Logger::instance().drain(100000).entries)
        say(QStringLiteral("log %1 %2").arg(entry.level).arg(entry.message));
}

} // namespace testsupport
