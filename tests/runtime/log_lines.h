/*
 * Moves the entries waiting in the process-wide logger into plain level and text pairs, which the
 * counting helpers then search without touching the logger again.
 */
#pragma once

// Reads what the code under test logged.

#include <algorithm>
#include <string>
#include <vector>

#include "app/logger.h"

struct LogLine
{
    int level;
    std::string text;
};

inline std::vector<LogLine> takeLogLines()
{
    std::vector<LogLine> lines;
    // Asks for at most 1,048,576 entries in one call.
    for (const LogEntry& entry : Logger::instance().drain(1 << 20).entries)
        lines.push_back({entry.level, entry.message.toStdString()});
    return lines;
}

// Level and whole text must both match; a substring does not count.
inline long countLines(const std::vector<LogLine>& lines, int level, const std::string& text)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LogLine& line) { return line.level == level && line.text == text; });
}

inline long countLevel(const std::vector<LogLine>& lines, int level)
{
    return std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) { return line.level == level; });
}
