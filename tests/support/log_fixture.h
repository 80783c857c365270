#pragma once

// Builders of log entries shared by the log model and log view tests.

#include "app/core/logger.h"

#include <QList>
#include <QString>

inline LogEntry makeLogEntry(int level, const QString& message, uint64_t seq, const QString& category = QString(),
                             quintptr threadId = 1, const QString& time = QString())
{
    LogEntry entry;
    entry.level = level;
    entry.time = time.isEmpty() ? QStringLiteral("12:00:00.%1").arg(seq % 1000, 3, 10, QLatin1Char('0')) : time;
    entry.message = message;
    entry.category = category;
    entry.monotonicNs = static_cast<int64_t>(seq) * 1000;
    entry.threadId = threadId;
    entry.seq = seq;
    return entry;
}

// Empties the process-wide Logger and restores its default bound.
inline void resetLogger()
{
    Logger::instance().setMaxPending(50000);
    while (!Logger::instance().drain(100000).entries.isEmpty()) {
    }
    Logger::instance().drain(0);
}
