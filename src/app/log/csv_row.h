#pragma once

// One log row as the view shows it, for copying and CSV export.

#include <QString>

#include <cstdint>

struct CsvRow
{
    uint64_t seqId = 0;
    QString time;
    QString level;   // level name
    QString message; // as displayed, with the repeat suffix
};
