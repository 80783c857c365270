/*
 * Drains the process-wide Logger into plain level and message pairs that a test can count or
 * compare. Taking lines uses them up: takeLogMessages is built on takeLogLines, so whichever runs
 * first leaves the other only what was logged afterwards.
 */
#pragma once

// Reads what code under test logged, one message per line, through the process-wide Logger.

#include "app/core/logger.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine
{
    int level = 0;
    std::string message;
};

inline std::vector<LogLine> takeLogLines()
{
    std::vector<LogLine> lines;
    // One drain need not return everything, so only an empty result ends the loop.
    for (;;) {
        const Logger::DrainResult result = Logger::instance().drain(10000);
        if (result.entries.isEmpty())
            return lines;
        for (const LogEntry& entry : result.entries)
            lines.push_back({entry.level, entry.message.toStdString()});
    }
}

inline std::vector<std::string> takeLogMessages()
{
    std::vector<std::string> messages;
    for (const LogLine& line : takeLogLines())
        messages.push_back(line.message);
    return messages;
}

// Both level and whole message text must match exactly.
inline long countLines(const std::vector<LogLine>& lines, int level, const std::string& message)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LogLine& line) { return line.level == level && line.message == message; });
}

inline long countLevel(const std::vector<LogLine>& lines, int level)
{
    return std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) { return line.level == level; });
}

} // namespace testsupport
